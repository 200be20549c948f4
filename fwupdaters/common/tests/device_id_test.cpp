// The target identifier as the updaters read it, and the text helpers.
#include "fwupdaters/common/device_id.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

struct id_case {
  const char* id;
  bool valid;
  unsigned short vid;
  unsigned short pid;
  const char* serial;
};

TEST(ParseDeviceId, ReadsVendorProductAndSerial) {
  const id_case cases[] = {
      {"1234_5678", true, 0x1234, 0x5678, ""},
      {"1234_5678_AB12", true, 0x1234, 0x5678, "AB12"},
      {"2b9a_0a01_SN 42", true, 0x2B9A, 0x0A01, "SN"},
      {"0bda_4050_X", true, 0x0BDA, 0x4050, "X"},
      {"12g4_5678_X", false, 0, 0, ""},
      {"1234", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    unsigned short vid = 0;
    unsigned short pid = 0;
    std::string serial = "unchanged";
    EXPECT_EQ(util::parse_device_id(c.id, vid, pid, serial), c.valid) << c.id;
    if (c.valid) {
      EXPECT_EQ(vid, c.vid) << c.id;
      EXPECT_EQ(pid, c.pid) << c.id;
      EXPECT_EQ(serial, c.serial) << c.id;
    } else {
      EXPECT_EQ(serial, "unchanged") << c.id;
    }
  }
}

TEST(ParseDeviceId, CutsTheSerialAt128Characters) {
  const std::string long_serial(200, 'S');
  unsigned short vid = 0;
  unsigned short pid = 0;
  std::string serial;
  ASSERT_TRUE(util::parse_device_id("2b9a_0a02_" + long_serial, vid, pid, serial));
  EXPECT_EQ(serial, std::string(128, 'S'));
}

TEST(ErrnoToString, GivesTheSystemText) {
  errno = ENOENT;
  EXPECT_EQ(util::errno_to_string(), "No such file or directory");
}

}  // namespace
