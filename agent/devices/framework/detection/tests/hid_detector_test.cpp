// The HID detector against the emulator process, on a manual clock.
#include <gtest/gtest.h>

#include "detection/hid_detector.hpp"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "manual_scheduler.hpp"
#include "platform/bus/client.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

using hvx::testing::emulator_process;
using testing::manual_scheduler;
using testing::recording_receiver;
using namespace std::chrono_literals;

// Checks which HID collections are reported, when, and how they are withdrawn. An arriving device
// gets one timer for each of its usage pairs that the filter lists; the report goes out when the
// timer expires, and a departure either cancels the timer or withdraws the report. The scenario
// covers a receiver behind a hub, a product listed only with usage page 0, a device that is
// plugged in later and one from an unlisted vendor. Expected ids start with the location, which
// carries the port path: ports 2, 1 give 01210000.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "hub"}, {"kind", "usb"}, {"vendor_id", 0x2109}, {"product_id", 0x2817}, {"ports", {2}}},
            {{"id", "usbdev"}, {"kind", "usb"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {2, 1}}},
            {{"id", "rx"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {2, 1}},
             {"usages", {{0xff00, 1}, {1, 6}, {1, 2}}}, {"serial", "R1"}},
            {{"id", "zero"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc600}, {"ports", {3}}, {"usages", {{0xff00, 1}}}},
            {{"id", "late"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {4}},
             {"usages", {{0xff00, 1}, {1, 2}}}, {"present", false}},
            {{"id", "foreign"}, {"kind", "hid"}, {"vendor_id", 0x1234}, {"product_id", 1}, {"ports", {5}}, {"usages", {{1, 2}}}}}}};
}

struct HidDetection : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::hid::hid_service> hid =
      hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));
  manual_scheduler sched;
  recording_receiver receiver;
  detection_config config = receiver.config();
  hvx::testing::log_watch log;

  HidDetection() {
    // The receiver exposes three pairs, FF00|1, 1|6 and 1|2. Only the first and last are listed,
    // which is why the tests wait for two timers and two reports.
    config.hid.filter.add(0x46d, 0xc52b, 0xff00, 1);
    config.hid.filter.add(0x46d, 0xc52b, 1, 2);
    config.hid.filter.add(0x46d, 0xc600, 0, 1);  // usage page 0 never makes a collection reportable
  }
};

TEST_F(HidDetection, ListedCollectionsAreReportedOneSecondAfterArrivalAndWithdrawnInReverse) {
  auto detector = HidClassDetector::create(config.hid, sched, hid);
  ASSERT_TRUE(detector);
  EXPECT_EQ(receiver.size(), 0u);
  // Exactly two timers: the C600 device and the unlisted vendor must not have started one.
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() == 2; }));
  EXPECT_EQ(log.count("HID 46D C52B FF00|1 1|6 1|2 "), 1u);
  EXPECT_EQ(log.count("HID 46D C600 FF00|1 "), 1u);  // seen, logged, never reported
  // 999 ms plus 1 ms pins the delay to exactly one second: nothing is reported before the boundary
  // and both collections are reported on it.
  sched.advance(999ms);
  EXPECT_EQ(receiver.size(), 0u);
  sched.advance(1ms);
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"+hid 01210000046dc52bff000001", "+hid 01210000046dc52b00010002"}));
  auto records = receiver.hid();
  EXPECT_EQ(records[0].serial_number, "R1");
  // The location in hex without leading zeros, unlike the native id, which pads 1210000 to
  // 01210000.
  EXPECT_EQ(records[0].container_id, "1210000");
  ASSERT_EQ(records[0].parents.size(), 1u);  // its own USB device shares its location and is not listed
  EXPECT_EQ(records[0].parents[0].native_id, "0120000021092817");
  // Both collections come from the same device node, so their records carry an equal service
  // handle.
  EXPECT_EQ(records[0].service, records[1].service);
  emulator.command({{"cmd", "unplug"}, {"device", "rx"}});
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 4; }));
  // The collection reported last is withdrawn first: 1|2, then FF00|1.
  EXPECT_EQ(receiver.whats()[2], "-hid 01210000046dc52b00010002");
  EXPECT_EQ(receiver.whats()[3], "-hid 01210000046dc52bff000001");
}

TEST_F(HidDetection, DeviceLeavingBeforeItsReportIsDueIsNeverReported) {
  auto detector = HidClassDetector::create(config.hid, sched, hid);
  sched.advance(1000ms);
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 2; }));
  // Drops the two reports of the receiver that was present from the start, so the final zero
  // speaks for the late device alone.
  receiver.clear();
  emulator.command({{"cmd", "plug"}, {"device", "late"}});
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() == 2; }));
  // Half of the one-second delay, so both timers are still pending when the device leaves.
  sched.advance(500ms);
  emulator.command({{"cmd", "unplug"}, {"device", "late"}});
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() == 0; }));
  EXPECT_EQ(log.count("cancelling timer [01400000046dc52bff000001]"), 1u);
  EXPECT_EQ(log.count("cancelling timer [01400000046dc52b00010002]"), 1u);
  // Goes well past the 500 ms that were left, so a timer that had been missed would fire here.
  sched.advance(2000ms);
  EXPECT_EQ(receiver.size(), 0u);
}

TEST_F(HidDetection, AfterStopNoTimerOrNotificationReports) {
  auto detector = HidClassDetector::create(config.hid, sched, hid);
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() == 2; }));
  // Stopping cancels the timers already started, which the zero on the next line confirms.
  detector->deinit();
  EXPECT_EQ(sched.pending_timers(), 0u);
  emulator.command({{"cmd", "plug"}, {"device", "late"}});
  // The condition is never true, so this runs the scheduler for the full 100 ms and gives the plug
  // notification time to arrive.
  sched.run_until([] { return false; }, 100ms);
  sched.advance(5000ms);
  EXPECT_EQ(receiver.size(), 0u);
}

TEST_F(HidDetection, LostBusConnectionWithdrawsEveryReportedCollection) {
  auto detector = HidClassDetector::create(config.hid, sched, hid);
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() == 2; }));
  sched.advance(1000ms);
  emulator.command({{"cmd", "drop_clients"}});
  // Two arrivals plus two withdrawals. No clock advance is needed, as withdrawals are not delayed.
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 4; }));
  EXPECT_EQ(receiver.whats()[3], "-hid 01210000046dc52bff000001");
}

}  // namespace
}  // namespace device_detection
