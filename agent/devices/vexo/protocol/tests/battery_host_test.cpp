// The battery features, and the host switching and hosts information features.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/battery_features.h"
#include "agent/devices/vexo/protocol/host_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

TEST(VexoUnifiedBattery, StatusDecodingAndTheCachedLevel) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1004UnifiedBattery battery(device, 3);
  // Without a callback an event touches nothing.
  battery.onEvent(0, {0x64, 0x0F, 0x02, 0x01});
  EXPECT_EQ(device.getBatteryLevel(), 0);
  std::vector<UnifiedBatteryStatus> seen;
  battery.subscribe([&](UnifiedBatteryStatus s) { seen.push_back(s); });
  battery.onEvent(0, {0x64, 0x0F, 0x02, 0x01});
  battery.onEvent(0, {0x32, 0x01, 0x01, 0x00, 0x01});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].stateOfCharge, 100);
  EXPECT_TRUE(seen[0].levelFlag0 && seen[0].levelFlag1 && seen[0].levelFlag2 && seen[0].levelFlag3);
  EXPECT_EQ(seen[0].chargingStatus, 2);
  EXPECT_EQ(seen[0].status3, 1);
  EXPECT_FALSE(seen[0].fastCharging);
  EXPECT_TRUE(seen[1].fastCharging);
  EXPECT_EQ(device.getBatteryLevel(), 0x32);
  battery.onEvent(0, {0x10, 0x00, 0x00});
  EXPECT_EQ(log.count("[VEXO][Feature1004UnifiedBattery::onBatteryStatusChangeEvent] Payload error!"), 1u);
  battery.onEvent(1, {0x10, 0x00, 0x00, 0x00});
  EXPECT_EQ(log.count("[VEXO][Feature1004UnifiedBattery::onEvent] Unknown event with id: 1"), 1u);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(device.getBatteryLevel(), 0x32);

  UnifiedBatteryStatus status;
  device.reply({0x50, 0x00, 0x01});
  EXPECT_FALSE(battery.getStatus(status));
  EXPECT_EQ(device.getBatteryLevel(), 0x32);
  device.reply({0x50, 0x00, 0x01, 0x00});
  ASSERT_TRUE(battery.getStatus(status));
  EXPECT_EQ(device.getBatteryLevel(), 0x50);
  EXPECT_EQ(device.timeouts.back(), 5000);
}

TEST(VexoBatteryLevelStatus, ReadingAndEvents) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1000BatteryUnifiedLevelStatus battery(device, 3);
  BatteryStatus status;
  device.reply({0x2D, 0x19, 0x03});
  ASSERT_TRUE(battery.getBatteryLevelStatus(status));
  EXPECT_EQ(status.level, 45);
  EXPECT_EQ(status.level2, 25);
  EXPECT_EQ(status.status, 3);
  EXPECT_EQ(device.getBatteryLevel(), 45);
  battery.onEvent(0, {0x10, 0x00});  // no callback: no log either
  EXPECT_EQ(log.count("Payload error!"), 0u);
  std::vector<BatteryStatus> seen;
  battery.subscribe([&](BatteryStatus s) { seen.push_back(s); });
  battery.onEvent(0, {0x10, 0x00});
  EXPECT_EQ(log.count("[VEXO][Feature1000BatteryUnifiedLevelStatus::onBatteryLevelChangeEvent] Payload error!"), 1u);
  battery.onEvent(0, {0x11, 0x00, 0x01});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(device.getBatteryLevel(), 0x11);
  battery.onEvent(1, {0x11, 0x00, 0x01});
  EXPECT_EQ(log.count("[VEXO][Feature1000BatteryUnifiedLevelStatus::onEvent] Unknown event with id: 1"), 1u);
  std::uint8_t count = 0;
  bool f0 = false, f1 = true, f2 = false;
  device.reply({0x04, 0x05});
  ASSERT_TRUE(battery.getBatteryCapability(count, f0, f1, f2));
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(f0);
  EXPECT_FALSE(f1);
  EXPECT_TRUE(f2);
  device.reply({});
  EXPECT_TRUE(battery.function2());
  EXPECT_EQ(device.params(2), bytes{0x00});
}

TEST(VexoChangeHost, HostInfoCookiesAndEvents) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1814ChangeHost hosts(device, 7);
  // The cookie list holds as many cookies as the device has hosts.
  std::vector<std::uint8_t> cookies;
  device.reply({3, 1, 0x01});
  device.reply(bytes(16, 0xC0));
  ASSERT_TRUE(hosts.getCookies(cookies, 2000));
  EXPECT_EQ(cookies, bytes(3, 0xC0));
  device.reply({0, 0, 0});
  device.reply({});
  ASSERT_TRUE(hosts.getCookies(cookies, 2000));
  EXPECT_TRUE(cookies.empty());
  EXPECT_EQ(device.function(3), 2);
  device.reply({3, 0});
  EXPECT_FALSE(hosts.getCookies(cookies, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature1814ChangeHost::getCookies] Reading hosts count failed"), 1u);
  device.reply({});
  ASSERT_TRUE(hosts.setCookie(2, 0x5A, 2000));
  EXPECT_EQ(device.params(5), (bytes{2, 0x5A}));

  std::vector<std::pair<int, int>> changes;
  int external = 0;
  hosts.subscribe([&](std::uint8_t from, std::uint8_t to) { changes.emplace_back(from, to); }, [&] { ++external; });
  hosts.onEvent(0, {0x00, 0x02});
  hosts.onEvent(0, {0x00});
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 2}}));
  EXPECT_EQ(log.count("[VEXO][Feature1814ChangeHost::onEvent] Wrong format for change host event"), 1u);
  hosts.onExternalResponse(3);
  hosts.onExternalResponse(2);
  EXPECT_EQ(external, 1);
  hosts.onExternalResponse(5);
  EXPECT_EQ(log.count("[VEXO][Feature1814ChangeHost::onExternalResponse] Response with unknown id: 5"), 1u);
}

TEST(VexoHostsInfo, FriendlyNameInChunks) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1815HostsInfo hosts(device, 8);
  std::string name = "kept";
  // Not paired: empty and no chunk request.
  device.reply({1, 0x00, 0, 0, 20, 0});
  ASSERT_TRUE(hosts.getHostFriendlyName(1, name, 2000));
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(device.requests.size(), 1u);
  // Length 20 in chunks of 14: byte indexes 0 and 14; a control character is dropped but counts.
  device.reply({1, 0x01, 0, 0, 20, 0});
  device.reply({1, 0, 'W', 'o', 'r', 'k', ' ', 'L', 'a', 'p', 0x09, 't', 'o', 'p', ' ', 'X'});
  device.reply({1, 14, '1', ' ', 'C', 'a', 'r', 'b', 'o', 'n'});
  ASSERT_TRUE(hosts.getHostFriendlyName(1, name, 2000));
  EXPECT_EQ(name, "Work Laptop X1 Carb");
  EXPECT_EQ(device.params(2), (bytes{1, 0}));
  EXPECT_EQ(device.params(3), (bytes{1, 14}));
  // Four characters and a 0 end the name though the length says more.
  device.reply({1, 0x01, 0, 0, 20, 0});
  device.reply({1, 0, 'M', 'a', 'c', '1', 0, 'Z'});
  ASSERT_TRUE(hosts.getHostFriendlyName(1, name, 2000));
  EXPECT_EQ(name, "Mac1");

  struct bad {
    bytes chunk;
    const char* text;
  };
  const bad rows[] = {
      {{2, 0, 'A'}, "Response GetHostFriendlyName contains wrong host index: 2"},
      {{1, 3, 'A'}, "Response GetHostFriendlyName contains wrong byte index: 3"},
      {{1, 0, 0x00}, "Response GetHostFriendlyName contains wrong chunk for byte index: 0"},
      {{1, 0}, "Request GetHostFriendlyName failed with error code: 0, response size: 2"},
  };
  for (const auto& r : rows) {
    device.reply({1, 0x01, 0, 0, 20, 0});
    device.reply(r.chunk);
    EXPECT_FALSE(hosts.getHostFriendlyName(1, name, 2000));
    EXPECT_EQ(log.count(r.text), 1u) << r.text;
  }
  EXPECT_EQ(name, "Mac1");
  device.reply({2, 0x01, 0, 0, 20, 0});
  EXPECT_FALSE(hosts.getHostFriendlyName(1, name, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature1815HostsInfo::getHostInfo] Response contains wrong host index: 2"), 1u);
  EXPECT_EQ(log.count("[VEXO][Feature1815HostsInfo::getHostFriendlyName] Get name length error"), 1u);
}

TEST(VexoHostsInfo, FeatureInfoAndOperatingSystem) {
  scripted_device device;
  Feature1815HostsInfo hosts(device, 8);
  std::uint8_t current = 0, count = 0;
  Feature1815HostsInfo::Capabilities caps{};
  device.reply({0x11, 0x08, 3, 1});
  ASSERT_TRUE(hosts.getFeatureInfo(current, count, caps, 2000));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(caps[0]);  // names
  EXPECT_TRUE(caps[4]);  // operating system
  EXPECT_TRUE(caps[8]);  // bit 3 of byte 1
  EXPECT_FALSE(caps[1]);
  std::uint8_t type = 0, version = 0;
  std::uint16_t revision = 0, build = 0;
  device.reply({2, 6, 14, 0x01, 0x02, 0x00, 0x2A});
  ASSERT_TRUE(hosts.getHostOsVersion(2, type, version, revision, build, 2000));
  EXPECT_EQ(type, 6);
  EXPECT_EQ(version, 14);
  EXPECT_EQ(revision, 0x0102);
  EXPECT_EQ(build, 42);
  EXPECT_EQ(device.function(1), 7);
  device.reply({3, 6, 14, 0x01, 0x02, 0x00, 0x2A});
  EXPECT_FALSE(hosts.getHostOsVersion(2, type, version, revision, build, 2000));
}

}  // namespace
}  // namespace vexo
