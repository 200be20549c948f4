// The detection owner with every detector on one emulator process.
#include <gtest/gtest.h>

#include <algorithm>

#include "detection/bluetooth_detector.hpp"
#include "detection/device_detection.hpp"
#include "emulator_process.hpp"
#include "every_kind.hpp"
#include "log_watch.hpp"
#include "manual_scheduler.hpp"
#include "platform/audio/audio_system.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"
#include "platform/usb/usb_service.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

using hvx::testing::emulator_process;
using testing::manual_scheduler;
using testing::recording_receiver;
using namespace std::chrono_literals;

// Starts an emulator holding a device of every kind, builds a detection owner over it, and
// compares the reports a recording receiver collects with an expected list. The members initialise
// in declaration order and lean on each other: the client needs the emulator's bus path, and the
// services need the client, the scheduler and the Bluetooth detector. The tests move time by hand
// through the manual scheduler, so delayed reports come due when a test advances the clock.
struct Owner : ::testing::Test {
  emulator_process emulator{testing::every_kind_scenario()};
  std::shared_ptr<hvx::platform::bus::client> client = hvx::platform::bus::client::connect(emulator.bus_path());
  manual_scheduler sched;
  // Belongs to the fixture and reaches the owner as a pointer, so it and its cache outlive any
  // owner a test destroys.
  bluetooth_detector bluetooth{sched, hvx::platform::bluetooth::make_bus_bluetooth_system(client)->classic()};
  detection_services services{&sched, hvx::platform::hid::make_bus_hid_service(client), hvx::platform::usb::make_bus_usb_service(client),
                              hvx::platform::audio::make_bus_audio_system(client), &bluetooth};
  recording_receiver receiver;
  detection_config config = receiver.config();
  hvx::testing::log_watch log;

  Owner() { testing::take_every_kind(config); }
  std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Compared as it stands with sorted reports, so every_kind_reports() has to return its texts in
  // sorted order.
  const std::vector<std::string> everything = testing::every_kind_reports();
};

TEST_F(Owner, EveryDetectorReportsAndDestructionReportsNoRemovals) {
  auto owner = make_device_detection(config, services);
  EXPECT_EQ(log.count("[Device Detection] Create..."), 1u);
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() >= 2; }));  // presence check and the HID report
  sched.advance(1000ms);
  EXPECT_EQ(sorted(receiver.whats()), everything);
  owner.reset();
  EXPECT_EQ(log.count("[Device Detection] Destroy..."), 1u);
  // Ten seconds is far past the one-second HID delay, so a timer that survived the owner would
  // show up as an extra report.
  sched.advance(10000ms);
  EXPECT_EQ(receiver.size(), everything.size());
}

TEST_F(Owner, RecreatedOwnerReportsTheBluetoothDeviceFromItsCache) {
  auto owner = make_device_detection(config, services);
  owner.reset();
  // Baseline taken after the first owner is gone; an equal count at the end shows the second owner
  // caused no new service record read.
  std::size_t reads = emulator.requests("bt_sdp_record").size();
  recording_receiver second;
  auto config2 = second.config();
  config2.bluetooth.filter = config.bluetooth.filter;
  owner = make_device_detection(config2, services);
  // Read without running the scheduler, so the cached device has to be replayed while the owner is
  // being created.
  auto whats = second.whats();
  EXPECT_EQ(std::count(whats.begin(), whats.end(), "+bt 00-1B-66-AA-BB-CC"), 1);
  EXPECT_EQ(log.count("Device found in notifier's cache [00-1B-66-AA-BB-CC]"), 1u);
  EXPECT_EQ(emulator.requests("bt_sdp_record").size(), reads);
}

TEST_F(Owner, AMissingDetectorLeavesTheOthersWorking) {
  // A null service makes only the HID detector fail to start; the failure is logged once and the
  // one HID report drops out of the expected list.
  services.hid = nullptr;
  auto owner = make_device_detection(config, services);
  sched.advance(1000ms);
  EXPECT_EQ(log.count("IOHIDManagerCreate failure"), 1u);
  auto expected = everything;
  std::erase(expected, "+hid 01300000046dc52bff000001");
  EXPECT_EQ(sorted(receiver.whats()), expected);
}

TEST_F(Owner, DroppedBusConnectionRemovesEveryEmulatedDevice) {
  auto owner = make_device_detection(config, services);
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() >= 2; }));
  sched.advance(1000ms);
  receiver.clear();
  emulator.command({{"cmd", "drop_clients"}});
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == everything.size(); }));
  std::vector<std::string> removals;
  // Swaps the leading sign only: "+bt 00-1B-66-AA-BB-CC" becomes "-bt 00-1B-66-AA-BB-CC".
  for (auto w : everything) removals.push_back("-" + w.substr(1));
  EXPECT_EQ(sorted(receiver.whats()), sorted(removals));
}

}  // namespace
}  // namespace device_detection
