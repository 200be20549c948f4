// Updates of mode 3: handed to the real CadroUpdater, which runs the scripted updater
// programs itself, broadcasts their progress to this process and announces the end.
#include <gtest/gtest.h>

#include <future>

#include "agent/updates/firmware/fw_updater_elevated.h"
#include "agent/updates/firmware/testing/fake_updaters.h"
#include "agent/updates/testing/update_testing.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/updates.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::updates {
namespace {

using hvx::devices::enter_fwu_message;
using hvx::fw_testing::install_fake_updater;
using hvx::fw_testing::progress_line;
using hvx::fw_testing::result_line;
using hvx::fw_testing::run_of;
using hvx::ipc_testing::broadcast_log;
using hvx::protocol::dfu::DfuStatus;
using hvx::testing::eventually;

class elevated_updates : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    hvx::update_testing::install_deployment();
    link = std::make_unique<hvx::update_testing::updater_link>();
    ASSERT_TRUE(link->connected()) << link->failure();
    log = std::make_unique<broadcast_log>(std::vector<std::string>{fw_paths::dfu_progress});
  }
  void TearDown() override {
    log.reset();
    link.reset();
    router_test::TearDown();
  }
  enter_fwu_message message_of(std::vector<hvx::devices::fwu_file> files) {
    enter_fwu_message m;
    m.device_id = "DOCK1";
    m.mode = enter_fwu_message::elevated_update;
    m.files = std::move(files);
    m.on_done = [this](bool success) {
      std::lock_guard guard(mutex);
      outcomes.push_back(success);
    };
    return m;
  }
  // An image as the verified copy leaves it: root's file in the protected updates folder.
  std::string image(const std::string& name) {
    const auto file = hvx::util::paths::updates_folder() / name;
    hvx::testing::write_file(file, "image " + name);
    return file.string();
  }
  std::vector<bool> done() {
    std::lock_guard guard(mutex);
    return outcomes;
  }
  std::vector<std::pair<int, float>> progress() {
    std::vector<std::pair<int, float>> out;
    for (const auto& s : log->payloads<DfuStatus>(fw_paths::dfu_progress)) out.emplace_back(s.step(), s.percent());
    return out;
  }
  int updater_lines(const std::string& text) {
    int n = 0;
    for (const auto& m : hvx::testing::log_messages(hvx::util::paths::updater_log_folder() / "CadroUpdaterLogs.log")) {
      n += m == text;
    }
    return n;
  }

  std::unique_ptr<hvx::update_testing::updater_link> link;
  std::unique_ptr<broadcast_log> log;
  std::mutex mutex;
  std::vector<bool> outcomes;
};

TEST_F(elevated_updates, the_updater_runs_the_files_and_its_end_notice_reaches_on_done_once) {
  install_fake_updater("VortelUpdater", {{"*", run_of({progress_line(50), result_line(0)})}});
  {
    fw_updater_elevated updater(
        message_of({{image("a.bin"), "T1", "VortelUpdater", 3}, {image("b.bin"), "T2", "VortelUpdater", 1}}));
    ASSERT_TRUE(eventually([&] { return done().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(done(), std::vector<bool>{true});
  }
  // The weights stay in the agent: the updater shares the bar equally.
  EXPECT_EQ(progress(), (std::vector<std::pair<int, float>>{{DfuStatus::OTA_UPLOADING, 25},
                                                            {DfuStatus::OTA_UPLOADING, 75},
                                                            {DfuStatus::DFU_ENDED, 100}}));
  const auto calls = hvx::fw_testing::fake_updater_calls("VortelUpdater");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(hvx::fw_testing::option_value(calls[0], "-t"), "T1");
  EXPECT_EQ(hvx::fw_testing::option_value(calls[1], "-f"), (hvx::util::paths::updates_folder() / "b.bin").string());
  EXPECT_EQ(std::filesystem::path(hvx::fw_testing::option_value(calls[0], "-l")).parent_path(),
            hvx::util::paths::updater_log_folder());
  ASSERT_TRUE(eventually([&] { return updater_lines("Exiting elevated FWU mode") == 1; }));
  EXPECT_EQ(updater_lines("Entering elevated FWU mode"), 1);
  EXPECT_EQ(done().size(), 1u);
}

TEST_F(elevated_updates, an_update_abandoned_before_its_end_is_stopped_in_the_updater) {
  const auto never = root() / "never.flag";
  install_fake_updater("VortelUpdater", {{"*", run_of({progress_line(10), {{"wait_for", never.string()}}})}});
  {
    fw_updater_elevated updater(message_of({{image("a.bin"), "T1", "VortelUpdater", 1}}));
    ASSERT_TRUE(log->wait_for(fw_paths::dfu_progress, 1, std::chrono::seconds(20))) << "the program runs";
  }
  // The exit request stops the run: its program is killed and its failure reported.
  ASSERT_TRUE(eventually([&] { return !progress().empty() && progress().back().first == DfuStatus::DFU_FAILED; },
                         std::chrono::seconds(20)));
  EXPECT_TRUE(done().empty()) << "the abandoned update's family hears nothing more";
}

TEST_F(elevated_updates, an_end_notice_without_a_result_is_refused) {
  const auto never = root() / "never.flag";
  install_fake_updater("VortelUpdater", {{"*", run_of({{{"wait_for", never.string()}}})}});
  fw_updater_elevated updater(message_of({{image("a.bin"), "T1", "VortelUpdater", 1}}));
  hvx::protocol::util::StringValue wrong;
  auto r = routes().push(hvx::ipc_testing::make_message(hvx::protocol::Message::BROADCAST,
                                                        elevated_paths::exit_notification, wrong),
                         nullptr, true);
  ASSERT_TRUE(r);
  r->wait();
  EXPECT_EQ(r->message().result().code(), hvx::protocol::Result::INVALID_ARG);
  EXPECT_EQ(r->message().result().what(), "FwUpdateResult needed");
  EXPECT_TRUE(done().empty());
}

}  // namespace
}  // namespace hvx::updates
