#include <gtest/gtest.h>

#include "platform/devices/hex.hpp"
#include "platform/devices/location.hpp"

namespace hvx::platform {
namespace {

TEST(LocationId, BusInTopByteOneNibblePerPort) {
  struct row { int bus; std::vector<int> ports; std::uint32_t expected; };
  const row rows[] = {
      {1, {}, 0x01000000},
      {1, {2}, 0x01200000},
      {3, {2, 4, 1}, 0x03241000},
      {0x14, {1, 2, 3, 4, 5, 6, 7}, 0x14123456},  // a seventh port does not fit
      {2, {0x1a}, 0x02a00000},                     // only the low nibble of a wide port
  };
  for (const auto& r : rows) EXPECT_EQ(make_location_id(r.bus, r.ports), r.expected);
}

TEST(Hex, RoundTripAndRejectsBadText) {
  std::vector<std::uint8_t> bytes{0x00, 0x11, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "0011abff");
  EXPECT_EQ(from_hex("00 11 AB ff"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(from_hex("abc").has_value());
  EXPECT_FALSE(from_hex("zz").has_value());
  EXPECT_FALSE(from_hex("a b").has_value());
  EXPECT_EQ(from_hex(" 00  11 "), (std::vector<std::uint8_t>{0x00, 0x11}));  // blanks before, between and after bytes
}

}  // namespace
}  // namespace hvx::platform
