// The setup queue: one update at a time, held arrivals released with the task's outcome,
// auxiliary chips readied before the updater is made, and the owner told of every end.
#include <gtest/gtest.h>

#include <future>

#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/updates/firmware/fw_update_queue.h"
#include "agent/updates/firmware/fw_updater_elevated.h"
#include "agent/updates/firmware/tests/firmware_test_support.h"
#include "agent/updates/networking/downloader.h"
#include "agent/updates/pipelines/firmware_pipeline.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace hvx::devices {
namespace {

using hvx::fw_testing::recording_provider;
using hvx::fw_testing::worker_fifo;
using hvx::testing::eventually;

constexpr std::uint64_t no_request = static_cast<std::uint64_t>(-1);

// An updater that only records that it lived.
struct recorded_updater : hvx::updates::fw_updater_base {
  explicit recorded_updater(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~recorded_updater() override { --alive_; }
  std::atomic<int>& alive_;
};

// A family's background transfer that only counts its calls.
struct counting_silent : silent_fw_update {
  void init(std::function<void()>) override {}
  void stop() override {}
  void start(const std::filesystem::path&) override { ++started; }
  void abort() override { ++aborted; }
  std::atomic<int> started{0};
  std::atomic<int> aborted{0};
};

// A pipeline whose downloads fail at once.
struct failing_pipeline : hvx::pipeline::FirmwarePipeline {
  void download_manifest(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&, done_function, bool, bool) override {}
  bool download_binary(const std::vector<hvx::pipeline::FirmwareComponent>&) override { return false; }
  bool process_manifest(const hvx::pipeline::memory_download&, hvx::pipeline::FirmwareUpdateInfo*) override {
    return false;
  }
  hvx::pipeline::memory_download manifest_download() override { return {}; }
};

fwu_task task_of(std::string name, bool silent = false, std::int64_t request = -1, std::string owner = "owner-1",
                 std::vector<std::pair<std::int32_t, std::int32_t>> held = {}) {
  fwu_task t;
  t.name = std::move(name);
  t.owner_id = std::move(owner);
  t.silent = silent;
  t.held_ids = std::move(held);
  t.request_id = request;
  return t;
}

class fw_update_queue_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    // The background updater's own pipeline reads packages, of which there are none.
    hvx::testing::write_file(hvx::util::paths::admin_policy_file(), R"({"ota_fw_update": false})");
    hvx::admin_settings::create();
    hvx::networking::setup::create();
    made = std::make_shared<std::vector<enter_fwu_message>>();
    queue = std::make_unique<fw_update_queue>(owner, [this](const enter_fwu_message& m) {
      made->push_back(m);
      return std::make_unique<recorded_updater>(alive);
    });
  }
  void TearDown() override {
    queue.reset();
    hvx::networking::setup::release();
    hvx::admin_settings::release();
    router_test::TearDown();
  }
  // Starts a silent task through the real background updater, whose download fails.
  bool run_silent(const fwu_task& task) { return queue->run_silent_task(task, {}, pipeline, silent); }
  bool blocks(int vid, int pid, action_fifo* thread) {
    auto held = queue->lock();
    return !queue->block_arrival(held, vid, pid, thread);
  }

  recording_provider owner;
  std::atomic<int> alive{0};
  std::shared_ptr<std::vector<enter_fwu_message>> made;
  failing_pipeline pipeline;
  counting_silent silent;
  std::unique_ptr<fw_update_queue> queue;
};

TEST_F(fw_update_queue_test, one_user_task_runs_at_a_time_and_its_end_reaches_the_owner) {
  EXPECT_TRUE(queue->run_task(task_of("CAM1", false, 41)));
  EXPECT_FALSE(queue->run_task(task_of("CAM2", false, 42)));
  EXPECT_FALSE(run_silent(task_of("CAM3", true)));
  EXPECT_EQ(queue->running_task(), "CAM1");
  queue->end_task("CAM1", true, "", false);
  EXPECT_EQ(owner.finished(), (std::vector<std::pair<std::uint64_t, bool>>{{41, true}}));
  EXPECT_EQ(queue->running_task(), "");
  EXPECT_TRUE(queue->run_task(task_of("CAM2", false, 42)));
}

TEST_F(fw_update_queue_test, a_user_task_interrupts_a_silent_one_which_releases_what_it_held) {
  worker_fifo restarted;
  ASSERT_TRUE(run_silent(task_of("HEADSET", true, -1, "owner-9", {{0x046D, 0x0AB5}})));
  ASSERT_TRUE(blocks(0x046D, 0x0AB5, &restarted));
  EXPECT_TRUE(queue->run_task(task_of("CAM1", false, 7)));
  EXPECT_EQ(silent.aborted.load(), 1) << "the background updater is destroyed";
  EXPECT_EQ(silent.started.load(), 0) << "a failed download hands nothing over";
  EXPECT_EQ(restarted.exits(), (std::vector<std::pair<bool, bool>>{{false, false}}));
  EXPECT_EQ(owner.finished(), (std::vector<std::pair<std::uint64_t, bool>>{{no_request, false}}));
  EXPECT_EQ(queue->running_task(), "CAM1");
  EXPECT_FALSE(blocks(0x046D, 0x0AB5, &restarted)) << "the new task holds nothing back";
}

TEST_F(fw_update_queue_test, end_task_ends_only_the_matching_task) {
  struct attempt {
    const char* name;
    const char* owner;
    bool only_if_silent;
    bool ends;
  };
  const attempt attempts[] = {
      {"CAM2", "", false, false},           // another device
      {"CAM1", "owner-2", false, false},    // another controller of the device
      {"CAM1", "owner-1", true, false},     // a user task when only a silent one may go
      {"CAM1", "", false, true},            // any owner
  };
  queue->end_task("CAM1", false, "", false);
  EXPECT_TRUE(owner.finished().empty()) << "nothing runs";
  ASSERT_TRUE(queue->run_task(task_of("CAM1", false, 5)));
  for (const auto& a : attempts) {
    queue->end_task(a.name, false, a.owner, a.only_if_silent);
    EXPECT_EQ(queue->running_task().empty(), a.ends) << a.name << " " << a.owner;
  }
}

TEST_F(fw_update_queue_test, held_arrivals_match_on_the_low_16_bits_and_come_back_with_the_outcome) {
  worker_fifo bootloader;
  worker_fifo other;
  EXPECT_FALSE(blocks(0x046D, 0xC52B, &bootloader)) << "no task holds anything";
  ASSERT_TRUE(queue->run_task(task_of("CAM1", false, 3, "o", {{0x1234, 0x5678}, {0x046D, 0xC52B}})));
  EXPECT_TRUE(blocks(0x1046D, 0x1C52B, &bootloader));
  EXPECT_FALSE(blocks(0x046D, 0xC52C, &other));
  queue->end_task("CAM1", true, "", false);
  EXPECT_EQ(bootloader.exits(), (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_TRUE(other.exits().empty());
  ASSERT_TRUE(queue->run_task(task_of("CAM2")));
  queue->end_task("CAM2", false, "", false);
  EXPECT_EQ(bootloader.exits().size(), 1u) << "a released thread is not held any more";
}

TEST_F(fw_update_queue_test, prepare_for_fwu_waits_for_every_notified_chip_and_then_makes_the_updater) {
  worker_fifo camera;
  worker_fifo receiver;
  worker_fifo refusing;
  refusing.refuse_fwu(true);
  queue->register_aux_chip("receiver", &receiver);
  queue->register_aux_chip("refusing", &refusing);
  queue->register_aux_chip("receiver", &refusing);  // a second registration of a name is not kept
  ASSERT_TRUE(queue->run_task(task_of("DOCK")));
  enter_fwu_message message;
  message.device_id = "DOCK";
  message.mode = enter_fwu_message::agent_update;
  std::vector<usb_auxiliary_chip> chips(3);
  chips[0].name = "unregistered";
  chips[1].name = "refusing";
  chips[2].name = "receiver";
  auto preparing = std::async(std::launch::async, [&] { queue->prepare_for_fwu(message, chips); });
  ASSERT_TRUE(eventually([&] { return receiver.entered().size() == 1; }));
  EXPECT_EQ(refusing.entered().size(), 1u);
  EXPECT_EQ(receiver.entered()[0].device_id, "") << "chips get an empty message";
  EXPECT_EQ(receiver.entered()[0].mode, 0);
  EXPECT_TRUE(made->empty()) << "no updater while a notified chip has not granted";
  queue->grant_permission(&receiver);
  ASSERT_EQ(preparing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ(made->front().device_id, "DOCK");
  EXPECT_EQ(alive.load(), 1);
  queue->end_task("DOCK", true, "", false);
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(receiver.exits(), (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_TRUE(refusing.exits().empty());
  EXPECT_TRUE(camera.exits().empty());
  EXPECT_EQ(count_log("[FWU setup] aux failed to enter FWU mode [refusing]"), 1);
}

TEST_F(fw_update_queue_test, a_chip_that_goes_away_before_granting_no_longer_holds_the_update) {
  worker_fifo receiver;
  queue->register_aux_chip("receiver", &receiver);
  ASSERT_TRUE(queue->run_task(task_of("DOCK")));
  std::vector<usb_auxiliary_chip> chips(1);
  chips[0].name = "receiver";
  auto preparing = std::async(std::launch::async, [&] { queue->prepare_for_fwu(enter_fwu_message{}, chips); });
  ASSERT_TRUE(eventually([&] { return receiver.entered().size() == 1; }));
  queue->forget_device(&receiver);
  ASSERT_EQ(preparing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(made->size(), 1u);
}

TEST_F(fw_update_queue_test, without_auxiliary_chips_the_updater_is_made_at_once_replacing_the_last) {
  ASSERT_TRUE(queue->run_task(task_of("CAM1")));
  queue->prepare_for_fwu(enter_fwu_message{}, {});
  queue->prepare_for_fwu(enter_fwu_message{}, {});
  EXPECT_EQ(made->size(), 2u);
  EXPECT_EQ(alive.load(), 1);
}

TEST_F(fw_update_queue_test, mode_3_runs_through_the_privileged_updater_every_other_mode_in_the_agent) {
  for (int mode : {0, 1, 2, 3, 4}) {
    enter_fwu_message message;
    message.mode = mode;
    auto updater = fw_update_queue::make_updater(message);
    const bool elevated = dynamic_cast<hvx::updates::fw_updater_elevated*>(updater.get()) != nullptr;
    const bool external = dynamic_cast<hvx::updates::fw_updater_external*>(updater.get()) != nullptr;
    EXPECT_EQ(elevated, mode == 3) << mode;
    EXPECT_EQ(external, mode != 3) << mode;
  }
}

}  // namespace
}  // namespace hvx::devices
