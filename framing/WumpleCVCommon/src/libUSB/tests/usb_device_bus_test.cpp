// hvx::usb on the device bus: the process's USB layer takes its devices from the emulator, and
// the bus's stalls and errors read as libusb's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "emulator_process.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/usb/usb_device.hpp"

namespace hvx::usb {
namespace {

using hvx::testing::ErrorOf;

// Only "cam" has an interface of class 255, the third, with bulk IN 0x81; "other" is there to be
// passed over. Vendor request 0x81 succeeds with index 1 and stalls with index 2.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "cam"}, {"kind", "usb"}, {"vendor_id", 0x2b9a}, {"product_id", 0x0170}, {"ports", {2}},
             {"serial", "SN0001"}, {"product", "Fennrick Cam"}, {"manufacturer", "Harvenix"},
             {"interfaces",
              {{{"class", 14}, {"subclass", 1}}, {{"class", 14}, {"subclass", 2}}, {{"class", 255}, {"endpoints", {0x81}}}}},
             {"control_responses",
              {{{"request_type", 0x40}, {"request", 0x81}, {"index", 1}},
               {{"request_type", 0x40}, {"request", 0x81}, {"index", 2}, {"stall", true}}}}},
            {{"id", "other"}, {"kind", "usb"}, {"vendor_id", 0x2b9a}, {"product_id", 0x0171}, {"ports", {3}},
             {"interfaces", {{{"class", 14}, {"subclass", 1}}}}}}}};
}

// Each test gets an emulator of its own, as gtest builds a new fixture for every test.
struct UsbOnTheBus : ::testing::Test {
  hvx::testing::emulator_process emulator{scenario()};
  void SetUp() override {
    ASSERT_TRUE(emulator.ready());
    // The tests use the process's USB layer and cannot pass one in, so the variable must name the
    // bus before the first call into hvx::usb. If the emulator is not ready, the assertion above
    // keeps the test body from running.
    setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  }
};

TEST_F(UsbOnTheBus, EnumeratesOpensAndWordsFailuresAsLibusb) {
  DeviceEnumerator devices(UsbId{}, 255);
  ASSERT_EQ(devices.size(), 1u);
  const auto& info = devices[0];
  EXPECT_EQ(info.serial_number(), "SN0001");
  EXPECT_EQ(info.product_name(), "Fennrick Cam");
  EXPECT_EQ(info.manufacturer_name(), "Harvenix");
  EXPECT_EQ(info.usb_id(), (UsbId{0x2b9a, 0x0170}));
  EXPECT_EQ(info.interface_number(), 2);
  EXPECT_EQ(std::vector<std::uint8_t>(info.endpoints().begin(), info.endpoints().end()), std::vector<std::uint8_t>{0x81});

  Device device(info);
  device.ControlTransfer(0x40, 0x81, 0, 1, std::nullopt);
  std::vector<std::uint8_t> answer(32, 0xab);
  EXPECT_EQ(ErrorOf([&] { device.ControlTransfer(0x40, 0x81, 0, 2, std::span(answer)); }),
            "Failed to request BULK data: LIBUSB_ERROR_PIPE - Pipe error");
  // The request repeated below succeeded before, so its failure comes from the injected fault
  // alone.
  emulator.command({{"cmd", "fault"}, {"device", "cam"}, {"fault", "error_next_control"}});
  EXPECT_EQ(ErrorOf([&] { device.ControlTransfer(0x40, 0x81, 0, 1, std::nullopt); }),
            "Failed to request BULK data: LIBUSB_ERROR_IO - Input/Output Error");
  // The generic device has nothing to send on its bulk IN endpoint: an error of the bus.
  EXPECT_EQ(ErrorOf([&] { device.BulkReadFixedSize(1, 72); }),
            "Failed to receive BULK data, err: LIBUSB_ERROR_IO - Input/Output Error");

  // Failed requests are recorded too: the success, the stall and the injected error make three.
  auto controls = emulator.requests("usb_control");
  ASSERT_EQ(controls.size(), 3u);
  // Request type 0x40 sends from host to device, so the 32 bytes of 0xab show up as 64 hex digits.
  EXPECT_EQ(controls[1]["data"], "abababababababababababababababababababababababababababababababab");
  EXPECT_EQ(controls[1]["length"], 32);
  auto bulk = emulator.requests("usb_bulk");
  // An I/O error is not repeated, unlike a time-out. Endpoint 1 arrives as 129, which is 1 | 0x80.
  ASSERT_EQ(bulk.size(), 1u);
  EXPECT_EQ(bulk[0]["endpoint"], 129);
  EXPECT_EQ(bulk[0]["length"], 72);
}

TEST_F(UsbOnTheBus, WrappingASystemDeviceIsNotSupportedAndGivesTheDeviceBack) {
  std::vector<long> closed;
  EXPECT_EQ(ErrorOf([&] { Device::WrapSysDevice(42, [&](long d) { closed.push_back(d); }, 255); }),
            "Failed to Wrap System USB Device, err: LIBUSB_ERROR_NOT_SUPPORTED - Operation not supported or "
            "unimplemented on this platform");
  // One entry shows that the callback ran exactly once, with the value passed in.
  EXPECT_EQ(closed, std::vector<long>{42});
}

}  // namespace
}  // namespace hvx::usb
