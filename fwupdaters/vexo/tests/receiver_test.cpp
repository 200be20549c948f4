// The receiver object, the tunnel and the DFU switch against emulated devices in the emulator
// process, on the bus's HID layer.
#include <gtest/gtest.h>

#include <thread>

#include "emulator_process.hpp"
#include "fwupdaters/device_layer/tests/recording_logger.hpp"
#include "fwupdaters/vexo/adapter.h"
#include "fwupdaters/vexo/dongle.h"
#include "platform/bus/client.hpp"

namespace hvx::vexo_updater {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;
using bytes = std::vector<std::uint8_t>;

constexpr const char* device_descriptor =
    "0643ff0a0202a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0";

nlohmann::json mouse(const char* id, int pid, nlohmann::json vexo) {
  return {{"id", id},       {"kind", "hid"}, {"vendor_id", 0x2B9A}, {"product_id", pid}, {"ports", {2}},
          {"serial", id}, {"report_descriptor", device_descriptor}, {"personality", "vexo"}, {"vexo", vexo},
          {"reboot_ms", 10}};
}

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "rx"}, {"kind", "hid"}, {"vendor_id", 0x2B9A}, {"product_id", 0xA301}, {"ports", {3}},
             {"usages", {{0xFF00, 2}}}, {"report_size", 20}, {"personality", "generic"}},
            mouse("c2", 0xC0DE, {{"features", {"0003", "00C2"}}}),
            mouse("c3", 0xC1DE, {{"features", {"0003", "00C3"}}, {"dfu_control", {{"timeout", 20}, {"action", 2}}}})}}};
}

struct VexoReceiverParts : ::testing::Test {
  emulator_process emulator{scenario()};
  hardware_device::testing::attached_log log;

  void SetUp() override {
    ASSERT_TRUE(emulator.ready());
    hardware_device::util::set_hid_service(
        hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path())));
  }
  void TearDown() override {
    hardware_device::util::set_hid_service(nullptr);
    ::util::set_macos_13_0_or_greater_for_testing(false);
  }
  std::vector<bytes> written() {
    std::vector<bytes> out;
    for (const auto& r : emulator.requests("hid_output")) {
      const std::string hex = r["data"].get<std::string>();
      bytes data;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      out.push_back(data);
    }
    return out;
  }
};

TEST(VexoReceiver, BcdReadsDecimalDigitsUpToTheFirstAboveNine) {
  const std::pair<std::uint8_t, int> rows[] = {{0x12, 12}, {0x1A, 1}, {0xA1, 0}, {0x00, 0}, {0x99, 99}, {0x56, 56}};
  for (const auto& [byte, value] : rows) EXPECT_EQ(dongle::DongleDevice::bcd(byte), value) << int(byte);
}

TEST_F(VexoReceiverParts, BeforeInitALongRequestAndTheDfuSwitchAreRefused) {
  auto transport = std::make_shared<hardware_device::HIDDevice>(0x2B9A, 0xA301, 0xFF00, 2, "");
  dongle::DongleDevice receiver(transport);
  bytes value;
  EXPECT_FALSE(receiver.getLongRegister(0xF4, value, {0, 1, 2, 3}));  // six bytes
  EXPECT_EQ(log.lines->count("E:[DONGLE] [2b9a:a301:ff00] Unsupported request for internal write!\n"), 1u);
  std::uint8_t timeout = 0, action = 0;
  EXPECT_FALSE(receiver.enterDfuMode(timeout, action));
  EXPECT_EQ(log.lines->count("E:[DONGLE] [2b9a:a301:ff00] Entering to DFU mode for unsupported dongle type!\n"), 1u);
  EXPECT_TRUE(written().empty());
}

TEST_F(VexoReceiverParts, TheTunnelRewritesTheIndexBothWays) {
  dongle::TunnelDevice tunnel(0x2B9A, 0xA301, 0xFF00, 2, "", 2);
  ASSERT_TRUE(tunnel.init());
  std::mutex mutex;
  std::vector<bytes> delivered;
  tunnel.start_reading(
      [&](const bytes& report) {
        std::lock_guard held(mutex);
        delivered.push_back(report);
        return true;
      },
      [] {});
  EXPECT_TRUE(tunnel.write({0x10, 0xFF, 0x01, 0x02}));
  EXPECT_TRUE(tunnel.write({0x10, 0xFF}));
  EXPECT_FALSE(tunnel.write({0x10, 0x01}));
  EXPECT_FALSE(tunnel.write({0x10}));
  EXPECT_FALSE(tunnel.write({}));
  ASSERT_EQ(emulator.wait_requests("hid_output", 2).size(), 2u);
  EXPECT_EQ(written(), (std::vector<bytes>{{0x10, 0x02, 0x01, 0x02}, {0x10, 0x02}}));
  for (const char* report : {"10030000", "10ff0000", "1002", "10020a0b"})
    ASSERT_TRUE(emulator.command({{"cmd", "input_report"}, {"device", "rx"}, {"data", report}})["ok"].get<bool>());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard held(mutex);
    return !delivered.empty();
  }));
  // The reports before it were dropped; only the paired device's arrives, as its own.
  std::lock_guard held(mutex);
  EXPECT_EQ(delivered, (std::vector<bytes>{{0x10, 0xFF, 0x0A, 0x0B}}));
  tunnel.deinit();
}

TEST_F(VexoReceiverParts, OnVenturaTheStartOverUsbWaitsThirtySecondsWithItsPrompt) {
  ::util::set_macos_13_0_or_greater_for_testing(true);
  target_id target;
  ASSERT_TRUE(parse_target_id("2B9A_C0DE_c2", target));
  std::uint8_t timeout = default_detection_s;
  std::shared_ptr<vexo::IHidDevice> device;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(switch_to_dfu(target, timeout, device, [](int) {}), switch_outcome::detect);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(timeout, 30);
  EXPECT_EQ(target.pid, 0xC0DF);
  EXPECT_EQ(out, "> Please make sure that connecting USB accessories is allowed for this Mac\n> Timeout: 30 sec\n");
  EXPECT_EQ(log.lines->count("I:[Adapter] Use extended timeout 30 sec for DFU detection on Ventura+ OS\n"), 1u);
}

TEST_F(VexoReceiverParts, OnVenturaThePowerCyclePathKeepsTheDevicesTimeout) {
  ::util::set_macos_13_0_or_greater_for_testing(true);
  target_id target;
  ASSERT_TRUE(parse_target_id("2B9A_C1DE_c3", target));
  std::uint8_t timeout = default_detection_s;
  std::shared_ptr<vexo::IHidDevice> device;
  std::vector<int> progress;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(switch_to_dfu(target, timeout, device, [&](int p) { progress.push_back(p); }), switch_outcome::detect);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(timeout, 20);
  EXPECT_EQ(target.pid, 0xC1DE);
  EXPECT_EQ(progress, std::vector<int>{-3});
  EXPECT_EQ(out,
            "> Please turn off and turn on the device, with up to three simultaneous standard-keyboard keys pressed.\n"
            "> Timeout: 20 sec\n");
}

}  // namespace
}  // namespace hvx::vexo_updater
