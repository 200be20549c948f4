// GUID text form and byte order, checked against Python's uuid module.
#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.h"
#include "uvc/extension_units.h"
#include "uvc/standard_units.h"

namespace hvx::devices::uvc::testing {
namespace {

// GUID parsing, printing and ordering are checked here, with Python's uuid module as an
// independent reference. The table lists the thirteen extension units and both standard units, and
// the two Python tests run over all of it, so a new unit's GUID is covered once it is added. Those
// tests need /usr/bin/python3 on the machine; the remaining ones use fixed bytes and texts.
char const* const all_unit_guids[] = {
    xu::unit_guids::device_information, xu::unit_guids::videopipe,     xu::unit_guids::peripheral,
    xu::unit_guids::app_settings,       xu::unit_guids::video_statistics, xu::unit_guids::test_debug,
    xu::unit_guids::ait_custom,         xu::unit_guids::microsoft,     xu::unit_guids::elgato,
    xu::unit_guids::realtek,            xu::unit_guids::tevrin_camera, xu::unit_guids::lenovo_smart,
    xu::unit_guids::huddly_iq,          units::camera_terminal_guid,   units::processing_unit_guid};

// Two lowercase digits per byte with no separators, the form that Python's hex() prints and
// fromhex() accepts. The padding matters: 0x0E must give "0e", or the later digits would shift.
std::string compact_hex(util::guid const& g) {
  std::string s;
  for (std::uint8_t b : g.bytes) s += util::string_helper::format("%02x", b);
  return s;
}

TEST(guid, byte_order_matches_python_bytes_le_for_every_unit) {
  // One script handles the whole table, so Python starts once. It uses single quotes only, because
  // the shell command wraps it in double quotes; the comma after the last entry is legal in a
  // Python list.
  std::string script = "import uuid\nfor t in [";
  for (char const* text : all_unit_guids) script += std::string("'") + text + "',";
  script += "]:\n  print(uuid.UUID(t).bytes_le.hex())\n";
  std::string const python = run_command("/usr/bin/python3 -c \"" + script + "\"");
  std::string ours;
  // Newlines go between entries and not after the last, so the expected output has no final
  // newline either.
  for (char const* text : all_unit_guids) ours += (ours.empty() ? "" : "\n") + compact_hex(util::guid(text));
  EXPECT_EQ(ours, python);
}

TEST(guid, text_form_round_trips_through_python_from_bytes_le) {
  for (char const* text : all_unit_guids) {
    util::guid const g(text);
    // Python turns our bytes back into text, which also pins to_string to lowercase. Parsing that
    // text again must give an equal GUID.
    std::string const python = run_command("/usr/bin/python3 -c \"import uuid; print(uuid.UUID(bytes_le=bytes.fromhex('" +
                                           compact_hex(g) + "')))\"");
    EXPECT_EQ(g.to_string(), python);
    EXPECT_EQ(util::guid(g.to_string().c_str()), g);
  }
}

TEST(guid, parses_the_documented_example_in_either_case) {
  // The first three fields are stored low byte first: 69678EE4 becomes E4 8E 67 69, and 410F
  // becomes 0F 41. The last eight bytes keep their order in the text.
  bytes const expected{0xE4, 0x8E, 0x67, 0x69, 0x0F, 0x41, 0xDB, 0x40,
                       0xA8, 0x50, 0x74, 0x20, 0xD7, 0xD8, 0x24, 0x0E};
  util::guid const upper("69678EE4-410F-40DB-A850-7420D7D8240E");
  util::guid const lower("69678ee4-410f-40db-a850-7420d7d8240e");
  EXPECT_EQ(bytes(upper.bytes.begin(), upper.bytes.end()), expected);
  EXPECT_EQ(upper, lower);
}

TEST(guid, refuses_bad_texts_with_their_messages) {
  struct bad_case {
    char const* text;
    char const* message;
  };
  // Texts of 35, 37 and 0 characters fail on length. The others have the full 36 and fail on a
  // character: G, Z, or a plus sign where a dash belongs.
  bad_case const cases[] = {
      {"69678EE4-410F-40DB-A850-7420D7D8240", "Invalid GUID format (unexpected length)"},
      {"69678EE4-410F-40DB-A850-7420D7D8240E0", "Invalid GUID format (unexpected length)"},
      {"", "Invalid GUID format (unexpected length)"},
      {"69678EE4-410F-40DB-A850-7420D7D8240G", "Invalid GUID format (unable to parse)"},
      {"69678EZ4-410F-40DB-A850-7420D7D8240E", "Invalid GUID format (unable to parse)"},
      {"69678EE4+410F-40DB-A850-7420D7D8240E", "Invalid GUID format (unable to parse)"},
  };
  for (bad_case const& c : cases) {
    try {
      util::guid g(c.text);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << c.text << " parsed";
    } catch (std::invalid_argument const& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(guid, orders_byte_by_byte_as_unsigned) {
  util::guid a;
  util::guid b;
  a.bytes[0] = 0x01;
  // As signed bytes 0xF0 would be -16 and sort before 0x01, so this pair tells the two comparisons
  // apart.
  b.bytes[0] = 0xF0;
  EXPECT_LT(a, b);
  a.bytes[0] = 0xF0;
  // With the first bytes now equal, the last byte decides.
  a.bytes[15] = 0x01;
  EXPECT_LT(b, a);
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
