// hvx::hid on the device bus: one entry per collection, reports both ways, shared opens, and a
// device that goes away ending the interrupt thread through the retry ladder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "hvx/hid/hid_device.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::hid {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::eventually;
using namespace std::chrono_literals;

// Runs the HID classes against an emulator process that plays three devices on the device bus. The
// scenario describes the devices, and the fixture starts the emulator and points the HID layer at
// its bus before each test body. The tests then compare what the library lists and reads with the
// scenario, what it writes with the requests the emulator recorded, and what the callbacks receive
// with the commands sent to it.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "cam_hid"}, {"kind", "hid"}, {"vendor_id", 0x2b9a}, {"product_id", 0x0170}, {"ports", {2}},
             {"serial", "SN0001"}, {"product", "Fennrick Cam"},
             {"usages", {{0xFF01, 1}, {0xFF00, 1}, {0xFF00, 4}}}, {"input_reports", {{"66", "420201"}}}},
            {{"id", "other_hid"}, {"kind", "hid"}, {"vendor_id", 0x2b9a}, {"product_id", 0x0172}, {"ports", {3}},
             {"serial", "SN0002"}, {"usages", {{0xFF00, 1}}}},
            {{"id", "stranger"}, {"kind", "hid"}, {"vendor_id", 0x1234}, {"product_id", 0x0001}, {"ports", {4}},
             {"usages", {{0xFF00, 1}}}}}}};
}

struct HidOnTheBus : ::testing::Test {
  hvx::testing::emulator_process emulator{scenario()};
  void SetUp() override {
    ASSERT_TRUE(emulator.ready());
    // Has to come before the first enumerator or device of the test, which connects through this
    // variable.
    setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  }
};

TEST_F(HidOnTheBus, ListsOneEntryPerCollectionFilteredByIdAndUsage) {
  DeviceEnumerator vendor(UsbId{0x2b9a, 0});
  // Three collections of cam_hid and one of other_hid; product id 0 lets both products through,
  // and the stranger has another vendor id.
  ASSERT_EQ(vendor.size(), 4u);
  DeviceEnumerator cam(UsbId{0x2b9a, 0x0170}, 0xFF00, 0);
  // The page filter drops the 0xFF01 collection and leaves usages 1 and 4.
  ASSERT_EQ(cam.size(), 2u);
  EXPECT_EQ(cam[0].usage_id(), 1);
  EXPECT_EQ(cam[1].usage_id(), 4);
  EXPECT_EQ(cam[0].serial_number(), L"SN0001");
  EXPECT_EQ(cam[0].friendly_name(), L"Fennrick Cam");
  EXPECT_EQ(std::string(cam[0].path()), "bus:hid/cam_hid");
  DeviceEnumerator exact(UsbId{0x2b9a, 0x0170}, 0xFF00, 1);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact.Get(0).usage_page(), 0xFF00);
  EXPECT_EQ(ErrorOf<std::out_of_range>([&] { cam.Get(3); }), "HID: Device info index is out of device list range: 3 of 2");
  // Without filters the stranger's single collection is added: 3 + 1 + 1.
  EXPECT_EQ(DeviceEnumerator().size(), 5u);
}

TEST_F(HidOnTheBus, SharedOpensReportsBothWaysAndTheEndOfADeviceThatWentAway) {
  EXPECT_EQ(ErrorOf<std::invalid_argument>([] { Device d(nullptr); }), "HID: Cannot open NULL path to HID device");
  auto first = std::make_unique<Device>("bus:hid/cam_hid");
  Device second("bus:hid/cam_hid");
  auto status = second.ReadInputReport(0x42);
  // 0x42 is 66, the key of the scenario's input report "420201".
  EXPECT_EQ(std::vector<std::uint8_t>(status.begin(), status.end()), (std::vector<std::uint8_t>{0x42, 0x02, 0x01}));
  const std::uint8_t request[] = {0x41, 0x01, 0x00};
  EXPECT_EQ(first->WriteOutputReport(request), 3);
  first.reset();
  // Closing one of two opens must leave the other able to send.
  EXPECT_EQ(second.WriteOutputReport(request), 3);
  auto outputs = emulator.wait_requests("hid_output", 2);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1]["report_id"], 65);
  EXPECT_EQ(outputs[1]["data"], "410100");
  EXPECT_EQ(emulator.requests("hid_get_input").at(0)["report_id"], 66);

  // The callbacks run on the interrupt thread while the test polls these vectors, so both sides
  // lock.
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> reports;
  std::vector<std::string> errors;
  second.SetInterruptReportCallback(
      [&](std::span<const std::uint8_t> r) {
        std::lock_guard lock(mutex);
        reports.emplace_back(r.begin(), r.end());
      },
      [&](std::string_view e) {
        std::lock_guard lock(mutex);
        errors.emplace_back(e);
      });
  emulator.command({{"cmd", "input_report"}, {"device", "cam_hid"}, {"data", "4010"}});
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return reports.size() == 1; }));
  EXPECT_EQ(reports[0], (std::vector<std::uint8_t>{0x40, 0x10}));
  emulator.command({{"cmd", "unplug"}, {"device", "cam_hid"}});
  // The error callback comes only after five failed reads with 1 s pauses between them, hence the
  // long limit.
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return !errors.empty(); }, 20s));
  EXPECT_EQ(errors, std::vector<std::string>{"the device is gone"});
  // The unplugged device is no longer listed, so the open fails at the path lookup.
  EXPECT_EQ(ErrorOf([&] { Device gone("bus:hid/cam_hid"); }),
            "HID: Failed to open HID devicebus:hid/cam_hid: no HID device at this path");
}

}  // namespace
}  // namespace hvx::hid
