/*
 * Feeds hand-written descriptor bytes to parse_configuration and for_each_descriptor and checks
 * what comes out. A well-formed camera configuration must give one entry per interface setting,
 * with class-specific descriptors attached to the interface they follow. Malformed blocks must be
 * refused with a reason, which the tests match as a substring. A walk that meets a bad length must
 * fail after delivering the descriptors before it.
 */
#include <gtest/gtest.h>

#include "platform/devices/hex.hpp"
#include "platform/usb/descriptors.hpp"

namespace hvx::platform::usb {
namespace {

std::vector<std::uint8_t> bytes(const char* hex) { return from_hex(hex).value(); }

// Configuration with a video-control interface (0e/01) carrying one class-specific
// descriptor, and a video-streaming interface (0e/02) with an alternate setting.
const char* camera = "09022d00020100801e"
                     "0904000000 0e010000"
                     "0d2401000100000000000000 00"
                     "0904010000 0e020000"
                     "0904010100 0e020000";

TEST(UsbDescriptors, ConfigurationGivesInterfacesWithTheirClassDescriptors) {
  std::string error;
  auto data = bytes(camera);
  // The blocks add up to 9 + 9 + 13 + 9 + 9 = 49 bytes while the header text says 0x2d, 45, so the
  // low byte of the total length is set from the real size. One byte is enough as long as the
  // sample stays under 256 bytes.
  data[2] = static_cast<std::uint8_t>(data.size());
  auto interfaces = parse_configuration(data, error);
  ASSERT_TRUE(interfaces) << error;
  // Alternate settings count as entries of their own: interface 0, then interface 1 with settings
  // 0 and 1.
  ASSERT_EQ(interfaces->size(), 3u);
  EXPECT_EQ((*interfaces)[0].interface_class, 14);
  EXPECT_EQ((*interfaces)[0].interface_subclass, 1);
  EXPECT_EQ((*interfaces)[0].extra.size(), 13u);
  EXPECT_EQ((*interfaces)[2].alternate, 1);
}

TEST(UsbDescriptors, ShortOrLyingBlocksAreRefused) {
  struct row { const char* hex; const char* reason; };
  const row rows[] = {
      {"0902", "no configuration"},
      {"09024000010100801e 090400000e01000000", "claims 64 bytes"},          // total length past the end
      {"09021000010100801e 0904000001 0e01", "claims 9 bytes, 7 left"},
      {"09020e00010100801e 0004000000", "length 0"},                          // zero-length descriptor would loop
      {"09020f00010100801e 0504000001 00", "interface descriptor of 5 bytes"},
      {"ff020900010100801e", "header of 255 bytes in a total of 9"},              // bLength past wTotalLength and the block
      {"0c020a00010100801e 000000", "header of 12 bytes in a total of 10"},
  };
  for (const auto& r : rows) {
    std::string error;
    auto data = bytes(r.hex);
    EXPECT_FALSE(parse_configuration(data, error)) << r.hex;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.hex << ": " << error;
  }
}

TEST(UsbDescriptors, WalkStopsAtADescriptorPastTheEnd) {
  std::string error;
  int seen = 0;
  auto data = bytes("0324aa 0524bbcc");  // second claims 5 bytes, 4 remain
  // The visitor returns true each time, so the false result can only come from the walk itself.
  EXPECT_FALSE(for_each_descriptor(data, [&](std::span<const std::uint8_t>) { ++seen; return true; }, error));
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace hvx::platform::usb
