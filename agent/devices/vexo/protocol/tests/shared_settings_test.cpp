// The friendly name and the configuration cookies.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/shared_settings_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

// Runs the friendly name and cookie features against a scripted device and checks the bytes they
// send, the values they return and the messages they log. Replies are queued ahead of the call
// that uses them, so their order must follow the order of its requests. The request list keeps
// growing through a test, which makes the size checks running totals and the indexes of params
// count from the first request of that test.
TEST(VexoFriendlyName, WrittenInChunksOfFifteen) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0007DeviceFriendlyName names(device, 2);
  const std::string name = "Office Mouse 2024 ab";  // 20 bytes
  // The first reply answers the length query: 5 is the current length and 32 the maximum. The two
  // replies after it answer the chunk writes.
  device.reply({5, 32, 0});
  device.reply({1});
  device.reply({1});
  ASSERT_TRUE(names.setFriendlyName(name, 2000));
  ASSERT_EQ(device.requests.size(), 3u);
  bytes first(16, 0);
  first[0] = 0;
  std::copy(name.begin(), name.begin() + 15, first.begin() + 1);
  EXPECT_EQ(device.params(1), first);
  bytes second(16, 0);
  // The second chunk starts at offset 15 and carries the last 5 bytes, "24 ab"; the 10 bytes
  // behind them stay zero.
  second[0] = 15;
  std::copy(name.begin() + 15, name.end(), second.begin() + 1);
  EXPECT_EQ(device.params(2), second);
  EXPECT_EQ(device.getFriendlyName(), name);
  // Empty or too long: nothing written.
  device.reply({5, 32, 0});
  EXPECT_FALSE(names.setFriendlyName("", 2000));
  // The maximum is now 8, so a name of 9 bytes is refused. The length is asked for before either
  // check, hence 3 + 1 + 1 = 5 requests below.
  device.reply({5, 8, 0});
  EXPECT_FALSE(names.setFriendlyName("123456789", 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0007DeviceFriendlyName::setFriendlyName] - Name length error!"), 2u);
  EXPECT_EQ(device.requests.size(), 5u);
  device.reply({5, 32, 0});
  // A chunk answered with 0 instead of 1 fails the write, and the connection keeps the name stored
  // by the last successful one.
  device.reply({0});
  EXPECT_FALSE(names.setFriendlyName("abc", 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0007DeviceFriendlyName::setFriendlyName] - Response error!"), 1u);
  EXPECT_EQ(device.getFriendlyName(), name);
}

TEST(VexoFriendlyName, ReadInChunksAndStoredInTheConnection) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0007DeviceFriendlyName names(device, 2);
  std::string name;
  std::uint8_t maximum = 0;
  device.reply({20, 32, 0});
  // Each chunk reply starts with the offset it belongs to, here 0 and then 15, followed by up to
  // 15 characters.
  device.reply({0, 'O', 'f', 'f', 'i', 'c', 'e', ' ', 'M', 'o', 'u', 's', 'e', ' ', '2', '0'});
  device.reply({15, '2', '4', ' ', 'a', 'b'});
  ASSERT_TRUE(names.getFriendlyName(name, maximum, 2000));
  EXPECT_EQ(name, "Office Mouse 2024 ab");
  EXPECT_EQ(maximum, 32);
  EXPECT_EQ(device.params(2), bytes{15});
  EXPECT_EQ(device.getFriendlyName(), name);
  // Length 0: empty, no chunk request; a chunk for another offset fails.
  device.reply({0, 32, 0});
  ASSERT_TRUE(names.getFriendlyName(name, maximum, 2000));
  EXPECT_TRUE(name.empty());
  device.reply({4, 32, 0});
  device.reply({1, 'a'});
  EXPECT_FALSE(names.getFriendlyName(name, maximum, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0007DeviceFriendlyName::getFriendlyName] - Response for index 0 error!"), 1u);
  // A length of 9 above the maximum of 8 is rejected before a chunk is asked for.
  device.reply({9, 8, 0});
  EXPECT_FALSE(names.getFriendlyName(name, maximum, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0007DeviceFriendlyName::getFriendlyName] - Get name length error!"), 1u);

  int external = 0;
  names.subscribe([&] { ++external; });
  // Two of these ids notify the subscriber, and 7 is logged as unknown.
  for (std::uint8_t f : {0, 1, 2, 3, 4, 7}) names.onExternalResponse(f);
  EXPECT_EQ(external, 2);
  EXPECT_EQ(log.count("[VEXO] Feature0007DeviceFriendlyName::onExternalResponse - Response with unknown id: 7"), 1u);
}

TEST(VexoConfigChange, CookiesMustBeEchoed) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0020ConfigChange config(device, 3);
  device.reply({0x12, 0x34});
  ASSERT_TRUE(config.setConfigurationCookie(0x1234, 2000));
  // The cookie travels high byte first, so this echo reads 0x1235, or 4661, against the 4660 that
  // was sent.
  device.reply({0x12, 0x35});
  EXPECT_FALSE(config.setConfigurationCookie(0x1234, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0020ConfigChange::setConfigurationCookie] Wrong response: 4660:4661"), 1u);
  // Sixteen bytes and an empty cookie are both refused before anything is sent, so the request
  // count stays at 2.
  EXPECT_FALSE(config.setPersistentCookie(1, bytes(16, 0xAA), 2000));
  EXPECT_FALSE(config.setPersistentCookie(1, {}, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0020ConfigChange::setPersistentCookie] Wrong size for persistent cookie: 16"), 1u);
  EXPECT_EQ(device.requests.size(), 2u);
  // The echo holds the cookie index and then the data. Position 2 of the reply should be 0xBB
  // (187) but is 0xAB (171), and the logged index counts the leading byte.
  device.reply({1, 0xAA, 0xAB});
  EXPECT_FALSE(config.setPersistentCookie(1, {0xAA, 0xBB}, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0020ConfigChange::setPersistentCookie] Wrong response: 187:171 at index: 2"), 1u);
  std::vector<std::uint8_t> cookie;
  // The reply names cookie 2 although cookie 1 was asked for, so its data is not accepted.
  device.reply({2, 0xDE, 0xAD});
  EXPECT_FALSE(config.getPersistentCookie(1, cookie, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature0020ConfigChange::getPersistentCookie] Wrong response: 1:2"), 1u);
  device.reply({1, 0xDE, 0xAD});
  ASSERT_TRUE(config.getPersistentCookie(1, cookie, 2000));
  EXPECT_EQ(cookie, (bytes{0xDE, 0xAD}));
  int external = 0;
  config.subscribe([&] { ++external; });
  for (std::uint8_t f : {0, 1, 2, 3, 5}) config.onExternalResponse(f);
  EXPECT_EQ(external, 2);
  EXPECT_EQ(log.count("[VEXO][Feature0020ConfigChange::onExternalResponse] Response with unknown id: 5"), 1u);
}

}  // namespace
}  // namespace vexo
