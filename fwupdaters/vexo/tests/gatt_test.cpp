// The updaters' GATT transport against an emulated Bluetooth LE peripheral in the emulator
// process: the identifier names a connected peripheral, a value is at most 512 bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "emulator_process.hpp"
#include "fwupdaters/device_layer/tests/recording_logger.hpp"
#include "hardware_device/gatt_device.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;

nlohmann::json scenario() {
  const std::string service = "00010000-0000-1000-8000-0000000018D1";
  const std::string characteristic = "00010001-0000-1000-8000-0000000018D1";
  return {{"bluetooth", {{"state", 5}, {"authorization", 3}}},
          {"devices",
           {{{"id", "pad"}, {"kind", "ble"}, {"identifier", "5c1f0b2e-0001-4000-8000-00000000a001"},
             {"personality", "generic"},
             {"services", {{{"uuid", service}, {"characteristics", {characteristic}}}}}}}}};
}

TEST(VexoGatt, ValuesUpToFiveHundredTwelveBytesAndOnlyConnectedPeripherals) {
  emulator_process emulator{scenario()};
  ASSERT_TRUE(emulator.ready());
  // The process's Bluetooth layer is the emulator's bus from its first use on.
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  testing::attached_log log;

  GattDevice stranger("5C1F0B2E-0001-4000-8000-00000000B002", "");
  EXPECT_FALSE(stranger.init());
  EXPECT_EQ(log.lines->count("I:[Gatt Service] unrecognized peripheral identifier!\n"), 1u);

  // Upper case names the same peripheral.
  GattDevice pad("5C1F0B2E-0001-4000-8000-00000000A001", "");
  ASSERT_TRUE(pad.init());
  EXPECT_EQ(log.lines->count("I:[Gatt Device] Connection established\n"), 1u);
  pad.start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_TRUE(pad.write(std::vector<std::uint8_t>(512, 0x5A)));
  EXPECT_FALSE(pad.write(std::vector<std::uint8_t>(513, 0x5A)));
  EXPECT_EQ(log.lines->count("I:[Gatt Service] writeBuffer parameters error!\n"), 1u);
  const auto writes = emulator.wait_requests("gatt_write", 1);
  ASSERT_EQ(writes.size(), 1u);
  std::string expected;
  for (int i = 0; i < 512; ++i) expected += "5a";
  EXPECT_EQ(writes[0]["data"].get<std::string>(), expected);  // one value of 512 bytes
  pad.deinit();
  EXPECT_EQ(log.lines->count("I:[Gatt Device] Connection dropped\n"), 1u);
}

}  // namespace
}  // namespace hardware_device
