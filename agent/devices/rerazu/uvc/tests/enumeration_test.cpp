// The native id hash (against Python's hashlib and base64), location ids and lookup.
#include <gtest/gtest.h>

#include "test_support.h"
#include "uvc/crypto.h"
#include "uvc/enumeration.h"

namespace hvx::devices::uvc::testing {
namespace {

// Recomputes the id independently as '!' plus the first 16 characters of the base64 digest. The
// text is pasted into a quoted shell command, so it must be free of quotes and backslashes; the
// hex strings used here are.
std::string python_hash(std::string const& text) {
  return run_command("/usr/bin/python3 -c \"import hashlib, base64; print('!' + base64.b64encode(hashlib.sha256(b'" +
                     text + "').digest()).decode()[:16])\"");
}

TEST(native_id, hash_matches_python_for_a_table_of_cameras) {
  struct id_case {
    std::uint16_t vid;
    std::uint16_t pid;
    int location;
    char const* text;
  };
  // The hashed text is the location in eight hex digits, then vendor and product in four each, all
  // lower case and zero padded: 0x1A, 0x12 and 0xAB give 0000001a, 0012 and 00ab. A location of -1
  // must print as ffffffff.
  id_case const cases[] = {
      {0x12, 0xAB, 0x1A, "0000001a001200ab"},
      {0x1532, 0x0E05, 0x14200000, "1420000015320e05"},
      {0xFFFF, 0xFFFF, -1, "ffffffffffffffff"},
      {0, 0, 0, "0000000000000000"},
  };
  for (id_case const& c : cases) {
    std::string const id = util::native_id_hash(c.vid, c.pid, c.location);
    EXPECT_EQ(id.size(), 17u);
    EXPECT_EQ(id.front(), '!');
    EXPECT_EQ(id, python_hash(c.text)) << c.text;
  }
}

TEST(native_id, sha256_base64_is_the_padded_standard_encoding) {
  // The starting text shows that the result replaces the string and is not appended to it.
  std::string out = "untouched";
  ASSERT_TRUE(crypto::sha256_base64("abc", out));
  EXPECT_EQ(out, run_command("/usr/bin/python3 -c \"import hashlib, base64; "
                             "print(base64.b64encode(hashlib.sha256(b'abc').digest()).decode())\""));
  // A digest of 32 bytes encodes to 44 characters, including one '=' of padding.
  EXPECT_EQ(out.size(), 44u);
}

class camera_lookup : public ::testing::Test {
 protected:
  camera_lookup() {
    // The source is shared by the whole process, so the destructor has to clear it, or later tests
    // would see these two cameras.
    util::set_camera_source([](std::vector<util::camera_info>& out) {
      util::camera_info a;
      a.vendor_id = 0x1532;
      a.product_id = 0x0E05;
      a.native_id = util::native_id_hash(0x1532, 0x0E05, 0x14200000);
      a.serial = "S1";
      out.push_back(a);
      // Both cameras have the same vendor and product, so only the location, through the native
      // id, tells them apart.
      util::camera_info b = a;
      b.native_id = util::native_id_hash(0x1532, 0x0E05, 0x14300000);
      b.serial = "S2";
      out.push_back(b);
      return true;
    });
  }
  ~camera_lookup() override { util::set_camera_source({}); }
};

TEST_F(camera_lookup, finds_by_exact_native_id_only) {
  util::camera_info found;
  std::string const id = util::native_id_hash(0x1532, 0x0E05, 0x14300000);
  ASSERT_TRUE(util::find_camera(id, found));
  EXPECT_EQ(found.serial, "S2");
  std::string other_case = id;
  // Base64 is case sensitive, so an id with its letters swapped must not match. The cast to
  // unsigned char matters because std::isupper is undefined for negative values.
  for (char& c : other_case) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
  // Guards against an id without letters, for which the swap would change nothing.
  ASSERT_NE(other_case, id);
  EXPECT_FALSE(util::find_camera(other_case, found));
  // Sixteen of the 17 characters: a prefix must not match either.
  EXPECT_FALSE(util::find_camera(id.substr(0, 16), found));
}

TEST(camera_utilities, reset_usb_port_is_not_available) {
  log_recorder log;
  EXPECT_FALSE(util::reset_usb_port(util::camera_info{}));
  EXPECT_TRUE(log.contains(util::logging::log_level::error, "reset_usb_port is not implemented for this platform"));
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
