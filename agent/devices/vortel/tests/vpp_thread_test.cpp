// The Vortel worker thread: which transport the device object sees, firmware-update mode with
// held and replayed arrivals, refused and cancelled requests, idleness, destruction and the
// lock order against the firmware-update setup.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "vortel_testing.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::worker_testing::fake_fw_setup;
using hvx::worker_testing::make_request;
using hvx::worker_testing::message_log;
using namespace hvx::vortel_testing;
using namespace std::chrono_literals;

constexpr int usb_vid = 0x2b9a;
constexpr int usb_pid = 0x0a11;

usb_auxiliary_chip chip(const std::string& native_id) {
  usb_auxiliary_chip c;
  c.info.native_id = native_id;
  return c;
}

device_detection::audio_info audio(const std::string& id) { return {id, "loc", 5}; }

class VppThread : public hvx::framework_testing::logged_test {
 protected:
  void TearDown() override {
    thread.reset();
    logged_test::TearDown();
  }
  void start() {
    thread = std::make_unique<vpp_thread>("2B9A_0A11_SN", &fake_setup, chips, audio_devices, [this](vpp_thread&) {
      return std::make_unique<recording_item>(log);
    });
  }
  void drain() { ASSERT_TRUE(hvx::worker_testing::drained(*thread)); }
  // What the item saw, without the tasks the tests use to drain the worker.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (auto& e : log->entries())
      if (e != "task" && e != "created") out.push_back(e);
    return out;
  }
  void clear() { seen_before = log->entries().size(); }
  std::vector<std::string> seen_since() {
    auto all = log->entries();
    std::vector<std::string> out;
    for (std::size_t i = seen_before; i < all.size(); ++i)
      if (all[i] != "task") out.push_back(all[i]);
    return out;
  }
  static action_fifo::route_handler answer() {
    return [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); };
  }

  fake_fw_setup fake_setup;  // outlives the thread
  vpp_thread::auxiliary_chips chips;
  vpp_thread::audio_devices audio_devices;
  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  std::unique_ptr<vpp_thread> thread;
  std::size_t seen_before = 0;
};

TEST_F(VppThread, StartsWithTheKnownAudioDevicesAndBuildsItsItemOnTheWorker) {
  audio_devices = {{"a1", audio("a1")}, {"a2", audio("a2")}};
  start();
  drain();
  EXPECT_EQ(log->entries().front(), "created");
  EXPECT_EQ(seen(), (std::vector<std::string>{"audio a1", "audio a2"}));
  thread.reset();
  EXPECT_EQ(log->entries().back(), "destroyed");
}

TEST_F(VppThread, UsbWinsOverBluetoothAndHandsItBackWithoutARemoval) {
  start();
  thread->on_bt_arrival(bt_arrival("00:1b"));
  thread->on_usb_arrival(usb_arrival("usb-1"));
  thread->on_usb_removal();
  thread->on_bt_removal();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"bt 00:1b", "usb usb-1", "bt 00:1b", "removal"}));
}

TEST_F(VppThread, BridgeWinsOverBluetoothAndUsbOverTheBridge) {
  start();
  thread->on_bt_arrival(bt_arrival("00:1b"));
  thread->on_bridge_arrival(bridge_arrival("dock-2"));
  thread->on_bt_removal();  // the bridge still wins: nothing
  thread->on_bt_arrival(bt_arrival("00:1c"));  // behind the bridge: remembered only
  thread->on_usb_arrival(usb_arrival("usb-1"));
  thread->on_bridge_removal();  // the cable still wins: nothing
  thread->on_usb_removal();     // back to Bluetooth
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"bt 00:1b", "bridge dock-2", "usb usb-1", "bt 00:1c"}));
  clear();
  thread->on_bridge_arrival(bridge_arrival("dock-3"));
  thread->on_bridge_removal();  // back to Bluetooth, again without a removal
  drain();
  EXPECT_EQ(seen_since(), (std::vector<std::string>{"bridge dock-3", "bt 00:1c"}));
}

TEST_F(VppThread, DuplicatesRemovalsOfNothingAndTheBootloaderAreRefused) {
  start();
  thread->on_usb_arrival(usb_arrival("usb-1"));
  thread->on_usb_arrival(usb_arrival("usb-2"));
  thread->on_dfu_arrival(dfu_arrival("dfu-1"));
  thread->on_bt_removal();
  thread->on_bridge_removal();
  thread->on_dfu_removal();
  thread->on_usb_removal();
  thread->on_usb_removal();
  thread->on_dfu_arrival(dfu_arrival("dfu-1"));
  thread->on_usb_arrival(usb_arrival("usb-3"));
  thread->on_bt_arrival(bt_arrival("00:1b"));
  thread->on_bridge_arrival(bridge_arrival("dock-1"));
  thread->on_dfu_arrival(dfu_arrival("dfu-2"));
  thread->on_dfu_removal();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"usb usb-1", "removal", "dfu dfu-1", "removal"}));
  const std::string id = "[2B9A_0A11_SN]";
  for (const char* line : {"usb arrival of existing device ", "Attempt to enter DFU when device is in use ",
                           "bt removal of non-existing device ", "bridged removal of non-existing device ",
                           "DFU removal of non-existing device ", "usb removal of non-existing device ",
                           "usb arrival of device in DFU mode ", "bt arrival of device in DFU mode ",
                           "bridged arrival of device in DFU mode ", "DFU arrival of existing device "})
    EXPECT_EQ(count_log(line + id), 1) << line;
}

TEST_F(VppThread, ABlockedArrivalWaitsInFirmwareUpdateModeAndIsReplayedWithChipsAndAudio) {
  chips = {{"chip-1", chip("chip-1")}};
  audio_devices = {{"a1", audio("a1")}};
  fake_setup.hold(usb_vid, usb_pid);
  start();
  drain();
  clear();
  thread->on_usb_arrival(usb_arrival("usb-1", usb_vid, usb_pid));
  thread->on_audio_arrival(audio("a2"));       // dropped in FWU mode
  thread->on_auxiliary_chip_arrival(chip("chip-2"));
  drain();
  EXPECT_TRUE(seen_since().empty());
  EXPECT_EQ(fake_setup.held_threads(), 1u);
  EXPECT_FALSE(thread->is_releasable());
  auto refused = make_request(Message::GET, "/devices/x/state");
  thread->post_request(refused.request, answer(), 1);
  ASSERT_EQ(refused.received().size(), 1u) << "answered at once";
  EXPECT_EQ(refused.received()[0].result().code(), Result::NOT_READY);
  EXPECT_EQ(refused.received()[0].result().what(), "requests are not possible in FWU mode");
  EXPECT_EQ(count_log("requests are not possible in FWU mode [2B9A_0A11_SN]"), 1);
  fake_setup.finish_task(true);  // exit_fwu (true, false): no exit message
  drain();
  EXPECT_EQ(seen_since(), (std::vector<std::string>{"usb usb-1", "chip chip-1", "audio a1"}));
  // A second exit is refused.
  thread->exit_fwu(true, true);
  EXPECT_EQ(count_log("not in FWU mode [2B9A_0A11_SN]"), 1);
}

TEST_F(VppThread, ABlockedArrivalRemovedAgainLeavesTheThreadInFirmwareUpdateMode) {
  fake_setup.hold(usb_vid, usb_pid);
  start();
  thread->on_dfu_arrival(dfu_arrival("dfu-1", usb_vid, usb_pid));
  thread->on_dfu_removal();
  drain();
  EXPECT_TRUE(seen().empty());
  EXPECT_FALSE(thread->is_releasable()) << "still in FWU mode";
  fake_setup.finish_task(false);
  drain();
  EXPECT_TRUE(seen().empty()) << "the bootloader arrival is never replayed";
  EXPECT_TRUE(hvx::testing::eventually([&] { return thread->is_releasable(); }));
}

TEST_F(VppThread, EnteringFirmwareUpdateModeWaitsForQueuedArrivalsAndRemovals) {
  start();
  thread->on_bt_arrival(bt_arrival("00:1b"));
  drain();
  auto gate = hvx::worker_testing::block_worker(*thread);
  thread->on_bt_removal();
  enter_fwu_message message;
  message.device_id = "box-1";
  EXPECT_FALSE(thread->enter_fwu(message));
  EXPECT_EQ(count_log("pending message prevents entering FWU mode [2]"), 1);
  gate->set_value();
  drain();
  gate = hvx::worker_testing::block_worker(*thread);
  auto queued = make_request(Message::GET, "/devices/x/state");
  thread->post_request(queued.request, answer(), 1);
  EXPECT_TRUE(thread->enter_fwu(message)) << "queued requests do not prevent it";
  EXPECT_FALSE(thread->enter_fwu(message));
  EXPECT_EQ(count_log("already in FWU mode [2B9A_0A11_SN]"), 1);
  gate->set_value();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"bt 00:1b", "removal", "request /devices/x/state", "enter box-1"}));
  thread->exit_fwu(false, true);
  drain();
  EXPECT_EQ(seen().back(), "exit 0");
}

TEST_F(VppThread, ExitReplaysTheWinningArrivalAfterTheExitMessage) {
  chips = {{"c1", chip("c1")}, {"c2", chip("c2")}};
  start();
  thread->on_bt_arrival(bt_arrival("00:1b"));
  thread->on_bridge_arrival(bridge_arrival("dock-1"));
  drain();
  ASSERT_TRUE(thread->enter_fwu(enter_fwu_message{}));
  thread->on_bridge_removal();  // remembered state changes, nothing queued
  drain();
  clear();
  thread->exit_fwu(true, true);
  drain();
  EXPECT_EQ(seen_since(), (std::vector<std::string>{"exit 1", "bt 00:1b", "chip c1", "chip c2"}));
}

TEST_F(VppThread, PrimaryDockChangesUpdateTheRememberedTopology) {
  start();
  thread->on_primary_hub_changed({"dock-9", 12});
  thread->on_usb_arrival(usb_arrival("usb-1"));
  thread->on_primary_hub_changed({"dock-9", 12});
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"usb usb-1", "hub dock-9"}));
  thread->on_auxiliary_chip_removal("c1");
  thread->on_audio_removal(audio("a1"));
  drain();
  EXPECT_EQ(seen().back(), "audio removal a1");
}

TEST_F(VppThread, CancelledRequestsAndDroppedTasks) {
  start();
  auto gate = hvx::worker_testing::block_worker(*thread);
  auto first = make_request(Message::GET, "/a");
  auto second = make_request(Message::GET, "/b");
  thread->post_request(first.request, answer(), 7);
  thread->post_request(second.request, answer(), 8);
  int ran = 0;
  int owner = 0;
  thread->post_task([&ran] { ++ran; }, &owner);
  thread->cancel_requests(7);
  thread->drop_tasks(&owner);
  ASSERT_EQ(first.received().size(), 1u);
  EXPECT_EQ(first.received()[0].result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(first.received()[0].result().what(), "path has been unregistered");
  gate->set_value();
  drain();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(second.received().at(0).result().code(), Result::SUCCESS);
}

TEST_F(VppThread, ReleasableOnlyWhenNothingIsRememberedQueuedOrRunning) {
  start();
  // The worker clears its busy flag once it is back at its queue.
  ASSERT_TRUE(hvx::testing::eventually([&] { return thread->is_releasable(); }));
  auto gate = hvx::worker_testing::block_worker(*thread);
  EXPECT_FALSE(thread->is_releasable()) << "busy";
  gate->set_value();
  ASSERT_TRUE(hvx::testing::eventually([&] { return thread->is_releasable(); }));
  thread->on_bt_arrival(bt_arrival("00:1b"));
  EXPECT_FALSE(thread->is_releasable());
  thread->on_bt_removal();
  ASSERT_TRUE(hvx::testing::eventually([&] { return thread->is_releasable(); }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"bt 00:1b", "removal"}));
}

TEST_F(VppThread, DestructionDiscardsTheQueueAndAnswersItsRequests) {
  start();
  auto gate = hvx::worker_testing::block_worker(*thread);
  thread->on_usb_arrival(usb_arrival("usb-1"));
  auto waiting = make_request(Message::GET, "/c");
  thread->post_request(waiting.request, answer(), 1);
  thread->stop();  // the worker ends once the task it runs returns
  gate->set_value();
  thread.reset();
  EXPECT_EQ(seen(), std::vector<std::string>{"destroyed"});
  ASSERT_EQ(waiting.received().size(), 1u);
  EXPECT_EQ(waiting.received()[0].result().code(), Result::CANCELLED);
  const auto events = fake_setup.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "forget"), events.end());
}

// The setup calls exit_fwu with its lock held while arrivals come in on other threads: with
// the setup's lock taken before the thread's mutex on both roads, neither waits for the other.
TEST_F(VppThread, ArrivalsBesideTheSetupEndingUpdatesDoNotDeadlock) {
  start();
  std::atomic<bool> done{false};
  std::thread updates([&] {
    while (!done) {
      fake_setup.hold(usb_vid, usb_pid);
      fake_setup.finish_task(true);
    }
  });
  auto finished = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      thread->on_usb_arrival(usb_arrival("usb", usb_vid, usb_pid));
      thread->on_usb_removal();
      thread->on_dfu_arrival(dfu_arrival("dfu", usb_vid, usb_pid));
      thread->on_dfu_removal();
    }
  });
  const bool in_time = finished.wait_for(60s) == std::future_status::ready;
  done = true;
  updates.join();
  ASSERT_TRUE(in_time);
}

}  // namespace
}  // namespace hvx::devices
