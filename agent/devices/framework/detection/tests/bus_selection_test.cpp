// A process with CADRO_DEVICE_BUS set takes its devices from the emulator named there and from
// no other place. Its own executable: the choice is made once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "detection/bluetooth_detector.hpp"
#include "detection/device_detection.hpp"
#include "emulator_process.hpp"
#include "manual_scheduler.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

TEST(BusSelection, DetectionOnTheProcessLayersUsesTheBusNamedByTheEnvironment) {
  hvx::testing::emulator_process emulator(nlohmann::json{
      {"devices", {{{"id", "chip"}, {"kind", "usb"}, {"vendor_id", 0x46d}, {"product_id", 0x0a66}, {"ports", {2}}}}}});
  ASSERT_TRUE(emulator.ready());
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  ASSERT_EQ(hvx::platform::chosen_device_backend(), hvx::platform::device_backend::bus);
  testing::manual_scheduler sched;
  bluetooth_detector::create(sched, hvx::platform::bluetooth::shared_bluetooth_system()->classic());
  testing::recording_receiver receiver;
  auto config = receiver.config();
  config.usb.filter.add(0x46d, 0);
  auto owner = make_device_detection(config, platform_detection_services(sched));
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"+usb 01200000046d0a66"}));
  EXPECT_EQ(emulator.command({{"cmd", "clients"}})["clients"], 1);
  owner.reset();
  bluetooth_detector::release();
}

}  // namespace
}  // namespace device_detection
