// The shared auto-framing record and the capability adjustments of other firms' cameras.
#include <gtest/gtest.h>

#include "hvx/protocol/devices.pb.h"
#include "test_support.h"
#include "uvc/capability_adjustments.h"
#include "uvc/keenframe_record.h"

namespace hvx::devices::uvc::testing {
namespace {

using namespace keenframe;

// A fixed-length framing record is encoded, decoded, ranked by priority and converted to the
// protocol message, and a table of camera model adjustments is checked at the end. Six leading
// bytes carry data: a validity flag, enabled, size, sensitivity, priority and application. This
// helper pads a short list with zeros to record_length, so tests spell out only those bytes. Tests
// of short input must build the bytes themselves, since anything passed through here gets the full
// length.
bytes record(std::initializer_list<std::uint8_t> head) {
  bytes r(head);
  r.resize(record_length, 0);
  return r;
}

TEST(keenframe_record, encodes_the_documented_example) {
  settings s;
  s.enabled = true;
  s.size = framing_size::size_large;
  s.sensitivity = framing_sensitivity::sensitivity_slow;
  bytes const r = encode_keenframe_record(s, priority_user);
  // Large size encodes as 0, slow sensitivity as 2 and user priority as 0x5a, or 90. Encoding
  // always puts 1 in the application byte, and the 24 zeros added below bring six bytes to 30.
  std::string expected = "01 01 00 02 5a 01";
  for (int i = 0; i < 24; ++i) expected += " 00";
  EXPECT_EQ(hex(r), expected);
  EXPECT_EQ(r.size(), 30u);
}

TEST(keenframe_record, maps_settings_and_priorities_when_encoding) {
  struct encode_case {
    framing_size size;
    framing_sensitivity sensitivity;
    int level;
    char const* head;
  };
  // Sizes run large 0, default 1, small 2, and sensitivities quick 0, default 1, slow 2. Invalid
  // or out-of-range settings such as 42 and -1 fall back to 1, while an unknown priority level
  // such as 7 is written as 0.
  encode_case const cases[] = {
      {framing_size::size_small, framing_sensitivity::sensitivity_quick, priority_defaults, "01 00 02 00 32 01"},
      {framing_size::size_default, framing_sensitivity::sensitivity_default, priority_stored, "01 00 01 01 50 01"},
      {framing_size::size_invalid, framing_sensitivity::sensitivity_invalid, 7, "01 00 01 01 00 01"},
      {static_cast<framing_size>(42), static_cast<framing_sensitivity>(-1), priority_user, "01 00 01 01 5a 01"},
  };
  for (encode_case const& c : cases) {
    settings s;
    s.size = c.size;
    s.sensitivity = c.sensitivity;
    bytes const r = encode_keenframe_record(s, c.level);
    EXPECT_EQ(hex(bytes(r.begin(), r.begin() + 6)), c.head);
    // The rest of the record must be zero, not leftover memory.
    EXPECT_TRUE(std::all_of(r.begin() + 6, r.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(keenframe_record, decodes_valid_records_and_ignores_invalid_ones) {
  settings s;
  decode_keenframe_record(record({1, 1, 2, 0, 80, 4}), s);
  EXPECT_EQ(s, (settings{true, framing_size::size_small, framing_sensitivity::sensitivity_quick,
                         application::app_keenframe}));
  struct app_case {
    std::uint8_t code;
    application app;
  };
  for (app_case c : {app_case{0, application::app_invalid}, {1, application::app_cadro}, {2, application::app_flexorplus},
                     {3, application::app_sylmar}, {4, application::app_keenframe}}) {
    // The application byte is the only one that varies, and 0 is accepted as a valid record whose
    // application is app_invalid.
    decode_keenframe_record(record({1, 0, 1, 1, 50, c.code}), s);
    EXPECT_EQ(s.app, c.app) << int(c.code);
    EXPECT_EQ(s.size, framing_size::size_default);
  }
  // Snapshot of the last good result; a rejected record must leave every field of it alone.
  settings const before = s;
  // Each record breaks one rule: validity flag 0, enabled 2, size 3, sensitivity 3, priority 91,
  // application 5, and lastly a length of six bytes. The highest accepted codes are thus 1, 2, 2,
  // 90 and 4.
  for (bytes const& bad : {record({0, 1, 1, 1, 50, 1}), record({1, 2, 1, 1, 50, 1}), record({1, 1, 3, 1, 50, 1}),
                           record({1, 1, 1, 3, 50, 1}), record({1, 1, 1, 1, 91, 1}), record({1, 1, 1, 1, 50, 5}),
                           bytes{1, 1, 1, 1, 50, 1}}) {
    decode_keenframe_record(bad, s);
    EXPECT_EQ(s, before) << hex(bad);
  }
}

TEST(keenframe_record, compares_priorities_and_treats_empty_as_lower) {
  log_recorder log;
  // The result is seen from the caller's side: 0 for equal, 1 when the caller's level is higher,
  // -1 when the record's is. Stored priority is 80, so it ties with 80, beats 50 and loses to 90.
  EXPECT_EQ(compare_keenframe_priority(record({1, 1, 1, 1, 80, 2}), priority_stored), 0);
  EXPECT_EQ(compare_keenframe_priority(record({1, 1, 1, 1, 50, 2}), priority_stored), 1);
  EXPECT_EQ(compare_keenframe_priority(record({1, 1, 1, 1, 90, 2}), priority_stored), -1);
  EXPECT_EQ(compare_keenframe_priority(record({1, 1, 1, 1, 10, 2}), 5), -1) << "unknown levels count as 0";
  EXPECT_TRUE(log.contains(util::logging::log_level::debug, "Keenframe: Priority 80 vs 80"));
  // Going by the priority byte this would be a tie at 90. The validity flag of 0 makes the record
  // empty, so the caller wins.
  EXPECT_EQ(compare_keenframe_priority(record({0, 1, 1, 1, 90, 2}), priority_user), 1);
  EXPECT_TRUE(log.contains(util::logging::log_level::debug, "Keenframe: Empty blob on camera"));
}

TEST(keenframe_record, recognises_its_own_records) {
  EXPECT_TRUE(is_own_keenframe_record(encode_keenframe_record(settings{}, priority_defaults)));
  // Own records carry application 1, the code that encoding writes; this one carries 2.
  EXPECT_FALSE(is_own_keenframe_record(record({1, 1, 1, 1, 80, 2})));
  EXPECT_FALSE(is_own_keenframe_record(record({0, 1, 1, 1, 80, 1})));
  // The application matches, but priority 95 is out of range, so the record does not count as
  // valid.
  EXPECT_FALSE(is_own_keenframe_record(record({1, 1, 1, 1, 95, 1})));
}

using protocol_keenframe = hvx::protocol::devices::Rerazu::KeenframeSettings;

TEST(keenframe_record, converts_to_and_from_the_protocol_message) {
  protocol_keenframe m;
  settings s;
  decode_keenframe_record(record({1, 1, 0, 2, 90, 3}), s);
  to_message(s, m);
  EXPECT_TRUE(m.enabled());
  EXPECT_EQ(m.framing_size(), protocol_keenframe::SIZE_LARGE);
  EXPECT_EQ(m.framing_sensitivity(), protocol_keenframe::SENSITIVITY_SLOW);
  EXPECT_EQ(m.application(), protocol_keenframe::APP_SYLMAR);
  EXPECT_EQ(from_message(m), s);
  m.set_framing_size(protocol_keenframe::SIZE_SMALL);
  m.set_framing_sensitivity(protocol_keenframe::SENSITIVITY_QUICK);
  // The message still names application 3, yet the encoded byte is 1. The priority, 0x50, comes
  // from the argument and not from the record decoded earlier.
  bytes const r = encode_keenframe_record(from_message(m), priority_stored);
  EXPECT_EQ(hex(bytes(r.begin(), r.begin() + 6)), "01 01 02 00 50 01");
}

TEST(keenframe_record, decodes_into_a_message_only_from_a_valid_record) {
  protocol_keenframe m;
  m.set_framing_size(protocol_keenframe::SIZE_SMALL);
  m.set_application(protocol_keenframe::APP_CADRO);
  // Only the validity flag is wrong here, and the size and application set beforehand must
  // survive.
  decode_keenframe_message(record({0, 1, 2, 2, 90, 3}), m);
  EXPECT_FALSE(m.enabled());
  EXPECT_EQ(m.framing_size(), protocol_keenframe::SIZE_SMALL);
  EXPECT_EQ(m.application(), protocol_keenframe::APP_CADRO);
  // The same bytes with the flag set replace all four fields. Code 2 is expected as large and
  // quick on this path, whereas decode_keenframe_record gives small and slow for 2.
  decode_keenframe_message(record({1, 1, 2, 2, 90, 3}), m);
  EXPECT_TRUE(m.enabled());
  EXPECT_EQ(m.framing_size(), protocol_keenframe::SIZE_LARGE);
  EXPECT_EQ(m.framing_sensitivity(), protocol_keenframe::SENSITIVITY_QUICK);
  EXPECT_EQ(m.application(), protocol_keenframe::APP_SYLMAR);
}

TEST(capability_adjustments, apply_the_model_table_only) {
  struct adjust_case {
    std::uint16_t vid;
    std::uint16_t pid;
    std::uint32_t zoom;
    bool pan_tilt;
  };
  // Vendor and product id must both match: 0x0FD9 with 0x0078 doubles the zoom, while 0x0079 from
  // the same vendor changes nothing. Some rows raise the zoom factor and others only set the pan
  // and tilt flag.
  adjust_case const cases[] = {{0x03F0, 0x0760, 100, true},  {0x054C, 0x0A92, 200, false},
                               {0x0FD9, 0x0078, 200, false}, {0x1395, 0x0600, 400, false},
                               {0x2E1A, 0x4C01, 100, true},  {0x0FD9, 0x0079, 100, false}};
  for (adjust_case const& c : cases) {
    hvx::protocol::devices::Rerazu::CameraCapability m;
    // A starting value of 100 makes an untouched zoom factor recognisable.
    m.set_zoom_factor(100);
    apply_capability_adjustments(c.vid, c.pid, m);
    EXPECT_EQ(m.zoom_factor(), c.zoom) << std::hex << c.vid << ":" << c.pid;
    EXPECT_EQ(m.pan_and_tilt_on_min_zoom(), c.pan_tilt) << std::hex << c.vid << ":" << c.pid;
  }
  hvx::protocol::devices::Rerazu::CameraCapability kept;
  kept.set_pan_and_tilt_on_min_zoom(true);
  // This model's row changes the zoom only, so a flag that is already true has to stay true.
  apply_capability_adjustments(0x1395, 0x0600, kept);
  EXPECT_TRUE(kept.pan_and_tilt_on_min_zoom()) << "no adjustment switches it off";
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
