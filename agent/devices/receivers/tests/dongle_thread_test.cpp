// The receiver thread and manager: one receiver's interfaces collected under one id, refused
// arrivals and removals, firmware-update mode with held and replayed arrivals, hub changes of
// complete receivers only, idleness, and the receiver ids of both modes.
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/receivers/dongle_manager.h"
#include "common/util/thread_start.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::worker_testing::fake_fw_setup;
using hvx::worker_testing::make_request;
using hvx::worker_testing::message_log;

// "arrival <page>/<usage>", "dfu <pid>", "removal <page>/<usage>", "hub <id>", "request <path>",
// "enter <id>", "exit <0|1>"; tasks run unrecorded.
class recording_item : public dongle_item {
 public:
  explicit recording_item(std::shared_ptr<message_log> log) : m_log(std::move(log)) {}
  void operator()(const dongle_arrival_message& m) override {
    m_log->add("arrival " + hex(m.hid.usage_page) + "/" + hex(m.hid.usage));
  }
  void operator()(const dongle_removal_message& m) override {
    m_log->add("removal " + hex(m.usage_page) + "/" + hex(m.usage));
  }
  void operator()(const dfu_arrival_message& m) override { m_log->add("dfu " + hex(m.product_id)); }
  void operator()(const request_message& m) override {
    m_log->add("request " + m.request->path());
    m.handler(m.request);
  }
  void operator()(const primary_hub_message& m) override { m_log->add("hub " + m.hub_id); }
  void operator()(const task_message& m) override { m.task(); }
  void operator()(const enter_fwu_message& m) override { m_log->add("enter " + m.device_id); }
  void operator()(const exit_fwu_message& m) override { m_log->add(std::string("exit ") + (m.result ? "1" : "0")); }

 private:
  static std::string hex(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
    return text;
  }
  std::shared_ptr<message_log> m_log;
};

dongle_arrival_message interface(int usage, int pid = 0xA301) {
  dongle_arrival_message m;
  m.hid.vendor_id = 0x2B9A;
  m.hid.product_id = pid;
  m.hid.usage_page = 0xFF00;
  m.hid.usage = usage;
  m.topology = device_topology("hub-1");
  return m;
}

dfu_arrival_message bootloader(int pid = 0xA311) {
  device_detection::hid_info hid;
  hid.vendor_id = 0x2B9A;
  hid.product_id = pid;
  hid.usage_page = 0xFF00;
  hid.usage = 2;
  return dfu_arrival_message(hid, device_topology("hub-1"), {});
}

class DongleThread : public hvx::framework_testing::logged_test {
 protected:
  void TearDown() override {
    thread.reset();
    logged_test::TearDown();
  }
  void start(fw_update_setup* setup = nullptr) {
    thread = std::make_unique<dongle_thread>("2B9A_A301_SN1", setup, [this](dongle_thread&) {
      return std::make_unique<recording_item>(log);
    });
  }
  void drain() { ASSERT_TRUE(hvx::worker_testing::drained(*thread)); }
  static action_fifo::route_handler answer() {
    return [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); };
  }

  fake_fw_setup setup;
  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  std::unique_ptr<dongle_thread> thread;
};

TEST_F(DongleThread, CollectsTwoInterfacesAndRefusesAThird) {
  start();
  thread->on_interface_arrival(interface(1));
  thread->on_interface_arrival(interface(1));  // the same usage again
  thread->on_interface_arrival(interface(2));
  thread->on_interface_arrival(interface(3));
  thread->on_dfu_arrival(bootloader());
  drain();
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"arrival FF00/0001", "arrival FF00/0002"}));
  EXPECT_EQ(count_log("arrival of existing usage page FF00, usage 0001 for device [2B9A_A301_SN1] (old pid A301, new pid A301)"), 1);
  EXPECT_EQ(count_log("arrival of existing device [2B9A_A301_SN1]; message contains usage page FF00, usage 0003 (pid A301)"), 1);
  EXPECT_EQ(count_log("arrival of existing device [2B9A_A301_SN1]"), 1);
  EXPECT_EQ(count_log("arrival of usage page FF00, usage 0002 for device [2B9A_A301_SN1] (pid A301)"), 1);
}

TEST_F(DongleThread, BootloaderAfterOneInterfaceIsRefused) {
  start();
  thread->on_interface_arrival(interface(1));
  thread->on_dfu_arrival(bootloader());
  drain();
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"arrival FF00/0001"}));
  EXPECT_EQ(count_log("arrival of dfu_arrival_message when only a subset of required dongle_arrival_message's has "
                      "been received [2B9A_A301_SN1]"),
            1);
  // Once the interface has gone the bootloader is taken, and its removal must name its own pair.
  thread->on_interface_removal(0xFF00, 1);
  thread->on_dfu_arrival(bootloader());
  thread->on_interface_removal(0xFF00, 1);
  thread->on_interface_removal(0xFF00, 2);
  thread->on_interface_removal(0xFF00, 2);
  drain();
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"arrival FF00/0001", "removal FF00/0001", "dfu A311",
                                                       "removal FF00/0002"}));
  EXPECT_EQ(count_log("removal of non-existing usage for device [2B9A_A301_SN1] in DFU mode"), 1);
  EXPECT_EQ(count_log("removal of usage page FF00, usage 0002 for device [2B9A_A301_SN1] in DFU mode"), 1);
  EXPECT_EQ(count_log("removal of non-existing device [2B9A_A301_SN1]"), 1);
}

TEST_F(DongleThread, HeldArrivalWaitsForTheUpdateAndRequestsAreAnsweredAtOnce) {
  setup.hold(0x2B9A, 0xA301);
  start(&setup);
  thread->on_interface_arrival(interface(1));
  thread->on_interface_arrival(interface(2));
  drain();
  EXPECT_TRUE(log->entries().empty());
  auto refused = make_request(Message::SET, "/devices/2B9A_A301_SN1/dongle/enter_pairing");
  thread->post_request(refused.request, answer(), 1);
  ASSERT_EQ(refused.received().size(), 1u);
  EXPECT_EQ(refused.received()[0].result().code(), Result::NOT_READY);
  EXPECT_EQ(refused.received()[0].result().what(), "requests are not possible in FWU mode");
  thread->on_primary_hub_changed("hub-2", 0);
  EXPECT_FALSE(thread->is_idle());

  thread->exit_fwu(true, true);
  drain();
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"exit 1", "arrival FF00/0001", "arrival FF00/0002"}));
  thread->exit_fwu(true, true);
  EXPECT_EQ(count_log("not in FWU mode [2B9A_A301_SN1]"), 1);
}

TEST_F(DongleThread, EnterFwuRefusedWhileARemovalWaits) {
  start();
  thread->on_interface_arrival(interface(1));
  drain();
  auto gate = hvx::worker_testing::block_worker(*thread);
  thread->on_interface_removal(0xFF00, 1);
  enter_fwu_message update;
  update.device_id = "r1";
  EXPECT_FALSE(thread->enter_fwu(update));
  EXPECT_EQ(count_log("pending message prevents entering FWU mode [2]"), 1);
  gate->set_value();
  drain();
  EXPECT_TRUE(thread->enter_fwu(update));
  EXPECT_FALSE(thread->enter_fwu(update));
  EXPECT_EQ(count_log("already in FWU mode [2B9A_A301_SN1]"), 1);
  // In update mode arrivals are only stored; the exit replays them after its message.
  thread->on_dfu_arrival(bootloader());
  thread->exit_fwu(false, true);
  drain();
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"arrival FF00/0001", "removal FF00/0001", "enter r1",
                                                       "exit 0", "dfu A311"}));
}

TEST_F(DongleThread, HubChangesReachCompleteReceiversOnly) {
  start();
  thread->on_interface_arrival(interface(1));
  thread->on_primary_hub_changed("hub-2", 0);
  thread->on_interface_arrival(interface(2));
  thread->on_primary_hub_changed("hub-3", 0);
  drain();
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"arrival FF00/0001", "arrival FF00/0002", "hub hub-3"}));
}

TEST_F(DongleThread, IdleOnlyWhenEmptyQuietAndNoReappearanceExpected) {
  start();
  thread->on_interface_arrival(interface(1));
  drain();
  EXPECT_FALSE(thread->is_idle());
  thread->expect_reappearance(true);
  thread->on_interface_removal(0xFF00, 1);
  drain();
  EXPECT_TRUE(hvx::testing::eventually([&] { return log->entries().size() == 2; }));
  EXPECT_FALSE(thread->is_idle());
  thread->set_keep_alive(0);
  EXPECT_TRUE(hvx::testing::eventually([&] { return thread->is_idle(); }));
  auto gate = hvx::worker_testing::block_worker(*thread);
  EXPECT_FALSE(thread->is_idle());  // busy
  gate->set_value();
}

class DongleManager : public hvx::framework_testing::logged_test {
 protected:
  DongleManager()
      : catalog(std::function<std::vector<receiver_device_entry>()>{}),
        hubs([](const device_topology::hub_info&) {}),
        manager(catalog, hubs, nullptr,
                [this](dongle_thread&, const device_detection::hid_info& first) {
                  firsts.push_back(first.product_id);
                  return std::make_unique<recording_item>(log);
                },
                [](const device_detection::hid_info&) { return nullptr; }) {}
  void TearDown() override {
    manager.release_all_threads();
    logged_test::TearDown();
  }
  static device_detection::hid_info hid(int pid, int page, int usage, std::string serial) {
    device_detection::hid_info info;
    info.vendor_id = 0x2B9A;
    info.product_id = pid;
    info.usage_page = page;
    info.usage = usage;
    info.serial_number = std::move(serial);
    info.path = "/dev/hidraw-" + std::to_string(pid) + "-" + std::to_string(usage);
    return info;
  }

  dongle_catalog catalog;
  hub_registry hubs;
  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  std::vector<int> firsts;
  dongle_manager manager;
};

TEST_F(DongleManager, ReceiverIds) {
  struct row {
    device_detection::hid_info info;
    bool bootloader;
    std::string id;
  };
  const std::string s20 = "PLK0123456789ABCDEFG";
  for (const auto& c : std::vector<row>{{hid(0xA301, 0xFF00, 1, "ZN01"), false, "2B9A_A301_ZN01"},
                                        {hid(0xA311, 0xFF00, 2, "ZN01"), true, "2B9A_A301_ZN01"},
                                        {hid(0xA202, 0xFFA0, 1, s20), false, "2B9A_A201_PLK0123456789ABC"},
                                        {hid(0xA201, 0xFFA0, 1, s20.substr(0, 16)), false, "2B9A_A201_PLK0123456789ABC"},
                                        {hid(0xA301, 0xFF00, 1, ""), false, "/dev/hidraw-41729-1"},
                                        {hid(0xA311, 0xFF00, 2, ""), true, "2B9A_A301_"}}) {
    EXPECT_EQ(c.bootloader ? manager.bootloader_id(c.info) : manager.normal_mode_id(c.info), c.id);
  }
}

TEST_F(DongleManager, OneThreadPerReceiverThroughItsBootloader) {
  manager.on_hid_arrival(5, hid(0xA301, 0xFF00, 1, "ZN01"));
  manager.on_hid_arrival(5, hid(0xA301, 0xFF00, 2, "ZN01"));
  manager.on_hid_arrival(13, hid(0xA301, 0xFF00, 2, "ZN02"));  // not a receiver kind
  ASSERT_NE(manager.find_thread("2B9A_A301_ZN01"), nullptr);
  EXPECT_EQ(manager.find_thread("2B9A_A301_ZN02"), nullptr);
  manager.on_hid_removal(5, hid(0xA301, 0xFF00, 1, "ZN01"));
  manager.on_hid_removal(5, hid(0xA301, 0xFF00, 2, "ZN01"));
  manager.on_hid_arrival(6, hid(0xA311, 0xFF00, 2, "ZN01"));
  manager.on_hid_removal(6, hid(0xA311, 0xFF00, 2, "ZN01"));
  manager.on_hid_removal(5, hid(0xA301, 0xFF00, 1, "ZN09"));
  EXPECT_EQ(count_log("attempt to remove an untracked receiver [2B9A_A301_ZN09]"), 1);
  ASSERT_TRUE(hvx::worker_testing::drained(*manager.find_thread("2B9A_A301_ZN01")));
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"arrival FF00/0001", "arrival FF00/0002", "removal FF00/0001",
                                                       "removal FF00/0002", "dfu A311", "removal FF00/0002"}));
  EXPECT_EQ(firsts, (std::vector<int>{0xA301}));
  EXPECT_TRUE(hvx::testing::eventually([&] { return manager.release_unused_threads().size() == 1; }));
  EXPECT_EQ(manager.find_thread("2B9A_A301_ZN01"), nullptr);
}

}  // namespace
}  // namespace hvx::devices

namespace hvx::devices {
namespace {

// A worker destroyed while the system still refuses its thread: the start tried again gives up,
// the request that waited is answered, and nothing runs after the destruction.
TEST_F(DongleThread, AWorkerDestroyedBeforeItsThreadCouldBeHadAnswersWhatWaited) {
  hvx::util::refuse_thread_starts_for_testing(true);
  start();
  thread->on_interface_arrival(interface(1));
  auto waiting = make_request(Message::GET, "/devices/2B9A_A301_SN1/dongle/pairing_slots");
  thread->post_request(waiting.request, answer(), 1);
  EXPECT_FALSE(thread->is_idle());
  thread.reset();
  hvx::util::refuse_thread_starts_for_testing(false);
  ASSERT_EQ(waiting.received().size(), 1u);
  EXPECT_EQ(waiting.received()[0].result().code(), Result::CANCELLED);
  EXPECT_EQ(waiting.received()[0].result().what(), "device worker stopped");
  EXPECT_TRUE(log->entries().empty());
  EXPECT_EQ(count_log("No thread for the dongle worker [2B9A_A301_SN1] (thread constructor failed: Resource "
                      "temporarily unavailable): its arrival and requests wait for one"),
            1);
}

// A request whose handler throws before it answers is answered FAULTED; the worker goes on.
TEST_F(DongleThread, ARequestWhoseHandlerThrowsIsAnsweredFaulted) {
  start();
  auto failing = make_request(Message::GET, "/devices/2B9A_A301_SN1/dongle/pairing_slots");
  thread->post_request(
      failing.request, [](std::shared_ptr<hvx::router::request>) -> hvx::router::request::status {
        throw std::runtime_error("no thread");
      },
      1);
  auto next = make_request(Message::GET, "/devices/2B9A_A301_SN1/dongle/pairing_slots");
  thread->post_request(next.request, answer(), 1);
  drain();
  ASSERT_EQ(failing.received().size(), 1u);
  EXPECT_EQ(failing.received()[0].result().code(), Result::FAULTED);
  EXPECT_EQ(failing.received()[0].result().what(), "the device could not handle the request");
  ASSERT_EQ(next.received().size(), 1u);
  EXPECT_EQ(next.received()[0].result().code(), Result::SUCCESS);
}

}  // namespace
}  // namespace hvx::devices
