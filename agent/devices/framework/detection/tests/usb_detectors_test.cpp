// USB and camera detectors against the emulator process.
#include <gtest/gtest.h>

#include "detection/usb_detectors.hpp"
#include "emulator_process.hpp"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "log_watch.hpp"
#include "manual_scheduler.hpp"
#include "platform/bus/client.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

using hvx::testing::emulator_process;
using testing::manual_scheduler;
using testing::recording_receiver;

// Runs the USB and camera detectors side by side over one emulated device tree. The USB detector
// reports whole devices that its filter lists, while the camera detector works from video-control
// interfaces and decides by camera list, exclusion list and feature flags. Devices already present
// are reported during create(); later plugs, unplugs and a lost connection reach the receiver only
// while the scheduler runs. Both detectors write to the same receiver, so the order in which a
// test creates them shows in the expected lists.
constexpr int maker = 0x46d;
constexpr int other_firm = 0x0c45;

// Class 14 is USB video; subclass 1 is its control interface and subclass 2 its streaming
// interface. The result has count control interfaces followed by one streaming interface, so
// vc_interfaces(2) has three entries. A camera is reported once per control interface, not per
// streaming interface.
nlohmann::json vc_interfaces(int count = 1) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"class", 14}, {"subclass", 1}});
  list.push_back({{"class", 14}, {"subclass", 2}});
  return list;
}

// Each port takes one hex digit of the location after the leading 01: ports 1, 4, 2 give
// 0x01142000. The camera therefore hangs below hub2 (0x01140000), which hangs below hub1
// (0x01100000). The chip has the listed vendor but no video interface, and the twin stays absent
// until a test plugs it in.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "hub1"}, {"kind", "usb"}, {"vendor_id", 0x2109}, {"product_id", 0x2817}, {"ports", {1}}, {"bcd_device", 0x0490}},
            {{"id", "hub2"}, {"kind", "usb"}, {"vendor_id", 0x2109}, {"product_id", 0x0817}, {"ports", {1, 4}}},
            {{"id", "cam"}, {"kind", "usb"}, {"vendor_id", maker}, {"product_id", 0x085e}, {"ports", {1, 4, 2}},
             {"serial", "0x00ab12"}, {"product", "Cadro Cam"}, {"bcd_device", 0x0110}, {"interfaces", vc_interfaces()}},
            {{"id", "generic"}, {"kind", "usb"}, {"vendor_id", 0x1bcf}, {"product_id", 0x2284}, {"ports", {2}},
             {"interfaces", vc_interfaces()}},
            {{"id", "excluded"}, {"kind", "usb"}, {"vendor_id", other_firm}, {"product_id", 0x6366}, {"ports", {3}},
             {"interfaces", vc_interfaces()}},
            {{"id", "chip"}, {"kind", "usb"}, {"vendor_id", maker}, {"product_id", 0x0a66}, {"ports", {1, 4, 3}},
             {"interfaces", {{{"class", 3}}}}},
            {{"id", "twin"}, {"kind", "usb"}, {"vendor_id", maker}, {"product_id", 0x0893}, {"ports", {5}},
             {"interfaces", vc_interfaces(2)}, {"present", false}}}}};
}

struct UsbDetection : hvx::testing::cadro_root_test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::usb::usb_service> usb =
      hvx::platform::usb::make_bus_usb_service(hvx::platform::bus::client::connect(emulator.bus_path()));
  manual_scheduler sched;
  recording_receiver receiver;
  detection_config config = receiver.config();
  hvx::testing::log_watch log;

  UsbDetection() {
    config.usb.filter.add(maker, 0);  // every product of the maker, chips included
    // The generic camera is in neither camera list, so its fate depends on the feature flag alone.
    config.camera.filter.add(maker, 0x085e);
    config.camera.filter.add(maker, 0x0893);
    config.camera.excluded.add(other_firm, 0);
  }
};

TEST_F(UsbDetection, PresentDevicesAreReportedBeforeStartReturnsWithTheirRecordFields) {
  auto usb_detector = UsbClassDetector::create(config.usb, sched, usb);
  auto camera_detector = CameraDetector::create(config.camera, sched, usb);
  ASSERT_TRUE(usb_detector && camera_detector);
  auto cameras = receiver.usb();
  // Three records without running the scheduler: the maker's two devices and two cameras... in arrival order.
  std::vector<std::string> whats = receiver.whats();
  // The chip appears only as a USB device because it has no video interface. The hubs are missing
  // because their vendor is not in the filter.
  EXPECT_EQ(whats, (std::vector<std::string>{"+usb 01142000046d085e", "+usb 01143000046d0a66", "+camera 01142000046d085e",
                                             "+camera 012000001bcf2284"}));
  // The list holds USB and camera records together. Index 2 is the first camera record, after the
  // two from the USB detector.
  const usb_info& cam = cameras.at(2);
  EXPECT_EQ(cam.vendor_id, maker);
  EXPECT_EQ(cam.location_id, 0x01142000);
  EXPECT_EQ(cam.serial_number, "00AB12");
  EXPECT_EQ(cam.bcd_device, "01.10");
  EXPECT_EQ(cam.product_name, "Cadro Cam");
  ASSERT_EQ(cam.parents.size(), 2u);
  EXPECT_EQ(cam.parents[0].native_id, "0114000021090817");  // nearest first
  EXPECT_EQ(cam.parents[1].native_id, "0110000021092817");
  EXPECT_EQ(cam.parents[1].bcd_device, "04.90");
  ASSERT_TRUE(cam.service);
  // The camera's handle refers to its video-control interface, not to the whole device.
  EXPECT_EQ(cam.service.node()->properties["bInterfaceSubClass"], 1);
  EXPECT_FALSE(cameras.at(0).service);  // a plain USB device has none
  EXPECT_EQ(log.count("Camera with vid: 0x0c45, pid: 0x6366 is blacklisted"), 1u);
}

TEST_F(UsbDetection, HotPlugIsReportedOnTheSchedulerAndRemovalUsesTheArrivalRecord) {
  auto camera_detector = CameraDetector::create(config.camera, sched, usb);
  // The cameras present at the start were reported during create(); clearing them lets the counts
  // below refer to the twin alone.
  receiver.clear();
  emulator.command({{"cmd", "plug"}, {"device", "twin"}});
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 2; }));
  // Two video-control interfaces: the same native id twice, the second with its own interface.
  EXPECT_EQ(log.count("Device already present in cache [01500000046d0893]"), 1u);
  auto records = receiver.usb();
  EXPECT_NE(records[0].service.service(), records[1].service.service());
  emulator.command({{"cmd", "unplug"}, {"device", "twin"}});
  // Two arrivals but one removal, because both interfaces share one cache entry.
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 3; }));
  EXPECT_EQ(receiver.whats().back(), "-camera 01500000046d0893");
  // The removal carries the second interface, as the later arrival replaced the record of the
  // first.
  EXPECT_EQ(receiver.usb().back().service.service(), records[1].service.service());
  // Callbacks have to run on the thread that drives the scheduler, which here is the test's own.
  for (const auto& r : receiver.reports()) EXPECT_EQ(r.thread, std::this_thread::get_id());
}

TEST_F(UsbDetection, FeatureFlagsDecideGenericAndExcludedCameras) {
  struct row { bool generic, blacklist; std::vector<std::string> cameras; };
  const std::vector<row> rows = {
      {false, false, {"+camera 01142000046d085e"}},  // listed cameras always
      {true, true, {"+camera 01142000046d085e", "+camera 012000001bcf2284"}},
      {true, false, {"+camera 01142000046d085e", "+camera 013000000c456366", "+camera 012000001bcf2284"}},
  };
  for (const auto& r : rows) {
    hvx::testing::write_file(hvx::util::paths::features_file(),
                             std::string("generic_cameras_enabled = ") + (r.generic ? "true" : "false") +
                                 "\ncamera_blacklist_enabled = " + (r.blacklist ? "true" : "false") + "\n");
    // Has to follow the write and precede the detector: the flags are loaded here and are needed
    // while create() judges the cameras present.
    hvx::features::create();
    receiver.clear();
    auto detector = CameraDetector::create(config.camera, sched, usb);
    hvx::features::release();
    EXPECT_EQ(receiver.whats(), r.cameras);
  }
}

TEST_F(UsbDetection, StopReportsNoRemovalsAndTheDetectorStaysQuiet) {
  auto usb_detector = UsbClassDetector::create(config.usb, sched, usb);
  // Holds the two arrivals from create(). An equal count at the end shows that neither the stop
  // nor the unplug added a removal.
  std::size_t before = receiver.size();
  usb_detector->deinit();
  emulator.command({{"cmd", "unplug"}, {"device", "chip"}});
  // Keeps the scheduler running for 100 ms so that an unplug notice still under way would have the
  // chance to be reported.
  sched.run_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(receiver.size(), before);
}

TEST_F(UsbDetection, LostBusConnectionRemovesEveryDevice) {
  auto usb_detector = UsbClassDetector::create(config.usb, sched, usb);
  auto camera_detector = CameraDetector::create(config.camera, sched, usb);
  receiver.clear();
  emulator.command({{"cmd", "drop_clients"}});
  // Two USB devices and two cameras; the camera that both detectors reported is removed once by
  // each.
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 4; }));
  for (const auto& w : receiver.whats()) EXPECT_EQ(w[0], '-') << w;
}

// A null service yields a null detector, so callers have to check the result of create(). No
// emulator is needed, hence no fixture.
TEST(UsbDetectionStart, WithoutALayerTheDetectorsAreAbsent) {
  manual_scheduler sched;
  usb_detection_config config;
  EXPECT_EQ(UsbClassDetector::create(config, sched, nullptr), nullptr);
  EXPECT_EQ(CameraDetector::create(config, sched, nullptr), nullptr);
}

}  // namespace
}  // namespace device_detection
