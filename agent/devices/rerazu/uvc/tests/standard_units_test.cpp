// Camera terminal and processing unit: automatic-mode pairing, capability copies,
// the power-line list and parse_caps.
#include <gtest/gtest.h>

#include "test_support.h"

namespace hvx::devices::uvc::testing {
namespace {

using util::logging::log_level;

// Camera terminal and processing unit logic is tested against canned replies: how a value pairs
// with its automatic mode, what the capability copies report, and which controls the unit bitmaps
// switch off. Most tests set replies, call a getter or setter, then inspect the writes in order,
// since a mode has to be written before its value. Capability results are kept by a control after
// the first query, so cases with different ranges use a new camera. This helper gives minimum,
// maximum, resolution and default the same bytes, so a test can set only one number for all four.
void offer(fake_platform_impl& p, std::uint8_t unit_id, std::uint8_t selector, std::uint8_t info, bytes range) {
  p.answer(requests::GET_INFO, unit_id, selector, {info});
  for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
    p.answer(r, unit_id, selector, range);
  }
}

class standard_units : public ::testing::Test {
 protected:
  // An exposure-mode control with the given GET_RES bitmap and current mode.
  void exposure_modes(std::uint8_t supported, std::uint8_t current) {
    platform.answer(requests::GET_INFO, terminal_id, 2, {0x03});
    platform.answer(requests::GET_RES, terminal_id, 2, {supported});
    // The default mode is fixed at auto; tests vary only the supported bitmap and the current
    // mode.
    platform.answer(requests::GET_DEF, terminal_id, 2, {0x02});
    platform.answer(requests::GET_CUR, terminal_id, 2, {current});
  }
  // Keeps only the writes, in the order sent, so tests need not care how many reads a setter makes
  // first.
  std::vector<recorded_request> sets() const {
    std::vector<recorded_request> out;
    for (auto const& r : platform.sent) {
      if (r.code == requests::SET_CUR) out.push_back(r);
    }
    return out;
  }
  // The three references below point into this camera, so it has to be initialised before them.
  std::unique_ptr<fake_camera> cam = make_bound_camera();
  fake_platform_impl& platform = cam->platform_object();
  raw_camera_terminal& ct = cam->terminal;
  raw_processing_unit& pu = cam->processing;
};

TEST_F(standard_units, exposure_reads_auto_modes_as_not_manual) {
  exposure_modes(0x0F, 0x02);
  // 0x64 makes the default 100, distinct from the current value of 10000, so the checks can tell
  // which one was returned.
  offer(platform, terminal_id, 4, 0x03, {0x64, 0, 0, 0});
  platform.answer(requests::GET_CUR, terminal_id, 4, {0x10, 0x27, 0, 0});
  std::int64_t value = 0;
  bool manual = true;
  ASSERT_TRUE(ct.get_exposure(value, manual));
  EXPECT_FALSE(manual);
  EXPECT_EQ(value, 10000);

  // In an automatic mode the failed read is tolerated and the default of 100 is returned instead.
  platform.fail(requests::GET_CUR, terminal_id, 4);
  ASSERT_TRUE(ct.get_exposure(value, manual)) << "an automatic value that cannot be read reports its default";
  EXPECT_EQ(value, 100);
  // With mode 1 the value is manual, and the same failed read now fails the whole call.
  platform.answer(requests::GET_CUR, terminal_id, 2, {0x01});
  EXPECT_FALSE(ct.get_exposure(value, manual)) << "a manual value must be readable";
}

TEST_F(standard_units, exposure_mode_switch_table) {
  struct switch_case {
    char const* what;
    std::uint8_t supported;
    std::uint8_t current;
    bool manual;
    int mode_written;  // -1: none
    bool value_written;
  };
  // Going manual prefers shutter priority (4), which leaves the iris automatic, and falls back to
  // full manual (1) when bit 4 is missing, as in 0x0B. Going automatic from manual picks aperture
  // priority (8), and from shutter priority picks auto (2). A mode that already fits is not
  // written again, and the value is sent only for manual exposure.
  switch_case const cases[] = {
      {"auto to manual with shutter priority", 0x0F, 2, true, 4, true},
      {"auto to manual without shutter priority", 0x0B, 2, true, 1, true},
      {"aperture kept automatic", 0x0F, 8, false, -1, false},
      {"manual to automatic with aperture priority", 0x0F, 1, false, 8, false},
      {"shutter to automatic", 0x0F, 4, false, 2, false},
      {"manual stays manual", 0x0F, 1, true, -1, true},
  };
  for (switch_case const& c : cases) {
    // A new camera per row, because the supported modes are kept once they have been queried.
    auto fresh = make_bound_camera();
    fake_platform_impl& p = fresh->platform_object();
    p.answer(requests::GET_INFO, terminal_id, 2, {0x03});
    p.answer(requests::GET_RES, terminal_id, 2, {c.supported});
    p.answer(requests::GET_DEF, terminal_id, 2, {0x02});
    p.answer(requests::GET_CUR, terminal_id, 2, {c.current});
    ASSERT_TRUE(fresh->terminal.set_exposure(500, c.manual)) << c.what;
    std::vector<recorded_request> written;
    for (auto const& r : p.sent) {
      if (r.code == requests::SET_CUR) written.push_back(r);
    }
    // Walks through the expected writes: the mode, if any, must come before the value. The size
    // check at the end rejects extra writes.
    std::size_t at = 0;
    if (c.mode_written >= 0) {
      ASSERT_GT(written.size(), at) << c.what;
      EXPECT_EQ(written[at].selector, 2) << c.what;
      EXPECT_EQ(written[at].data, bytes{static_cast<std::uint8_t>(c.mode_written)}) << c.what;
      ++at;
    }
    if (c.value_written) {
      ASSERT_GT(written.size(), at) << c.what;
      EXPECT_EQ(written[at].selector, 4) << c.what;
      // 500 is 0x01F4, sent low byte first in four bytes.
      EXPECT_EQ(hex(written[at].data), "f4 01 00 00") << c.what;
      ++at;
    }
    EXPECT_EQ(written.size(), at) << c.what;
  }
}

TEST_F(standard_units, failed_mode_switch_writes_no_value) {
  exposure_modes(0x0F, 0x02);
  platform.fail(requests::SET_CUR, terminal_id, 2);
  EXPECT_FALSE(ct.set_exposure(500, true));
  // The value belongs to a manual mode the camera did not enter, so selector 4 must see no write.
  for (auto const& r : sets()) EXPECT_NE(r.selector, 4);
}

TEST_F(standard_units, iris_follows_shutter_priority) {
  // In shutter priority the exposure time is manual but the iris is automatic, the reverse of
  // aperture priority.
  exposure_modes(0x0F, 0x04);
  platform.answer(requests::GET_CUR, terminal_id, 9, {0x20, 0x00});
  int value = 0;
  bool manual = true;
  ASSERT_TRUE(ct.get_iris(value, manual));
  EXPECT_FALSE(manual);
  EXPECT_EQ(value, 0x20);
  // Manual (1) and aperture priority (8) are the two modes in which the iris is set by hand.
  for (std::uint8_t m : {std::uint8_t{1}, std::uint8_t{8}}) {
    platform.answer(requests::GET_CUR, terminal_id, 2, {m});
    ASSERT_TRUE(ct.get_iris(value, manual));
    EXPECT_TRUE(manual) << int(m);
  }
  // From auto, a manual iris asks for mode 8, which keeps the exposure time automatic, and then
  // writes the iris on selector 9.
  platform.answer(requests::GET_CUR, terminal_id, 2, {0x02});
  ASSERT_TRUE(ct.set_iris(40, true));
  auto const written = sets();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].data, bytes{8}) << "manual iris in auto mode becomes aperture priority";
  EXPECT_EQ(written[1].selector, 9);
}

TEST_F(standard_units, focus_writes_auto_off_then_the_value) {
  offer(platform, terminal_id, 8, 0x03, {0x01});
  // Automatic focus already reads as off, yet set_focus still writes the 0 before the value.
  platform.answer(requests::GET_CUR, terminal_id, 8, {0x00});
  ASSERT_TRUE(ct.set_focus(77, true));
  auto const written = sets();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].selector, 8);
  EXPECT_EQ(written[0].data, bytes{0});
  EXPECT_EQ(written[1].selector, 6);
  // 77 is 0x4D, sent as two bytes.
  EXPECT_EQ(hex(written[1].data), "4d 00");

  // With automatic focus on, an unreadable position falls back to the default, 0x000A or 10, as
  // exposure does.
  platform.answer(requests::GET_CUR, terminal_id, 8, {0x01});
  platform.fail(requests::GET_CUR, terminal_id, 6);
  offer(platform, terminal_id, 6, 0x03, {0x0A, 0x00});
  int value = 0;
  bool manual = true;
  ASSERT_TRUE(ct.get_focus(value, manual));
  EXPECT_FALSE(manual);
  EXPECT_EQ(value, 10);
}

TEST_F(standard_units, without_focus_auto_bit_focus_is_manual_only) {
  // Clearing bit 17 of the terminal's bitmap removes automatic focus. The header gets the total
  // length of the three descriptors, 13 + 18 + 13 = 44 bytes, so this sum must follow any change
  // in their sizes.
  auto cam2 = make_bound_camera(concat({vc_header_descriptor(13 + 18 + 13),
                                        camera_terminal_descriptor(terminal_id, 0xFFFFFF & ~(1u << 17)),
                                        processing_unit_descriptor(processing_id, 0xFFFFFF)}));
  fake_platform_impl& p = cam2->platform_object();
  p.answer(requests::GET_CUR, terminal_id, 6, {0x05, 0x00});
  int value = 0;
  bool manual = false;
  ASSERT_TRUE(cam2->terminal.get_focus(value, manual));
  EXPECT_TRUE(manual);
  EXPECT_EQ(value, 5);
  for (auto const& r : p.sent) EXPECT_NE(r.selector, 8) << "focus auto is never asked";
  // Asking for automatic focus on such a camera reports success but writes nothing, neither a mode
  // nor the value 3.
  ASSERT_TRUE(cam2->terminal.set_focus(3, false));
  for (auto const& r : p.sent) EXPECT_NE(r.code, requests::SET_CUR);
}

TEST_F(standard_units, contrast_needs_its_value_even_in_auto) {
  offer(platform, processing_id, 19, 0x03, {0x01});
  platform.answer(requests::GET_CUR, processing_id, 19, {0x01});
  // Unlike exposure and focus, contrast does not fall back to a default: without a readable value
  // the call fails even though the automatic mode is on.
  platform.fail(requests::GET_CUR, processing_id, 3);
  int value = 0;
  bool manual = true;
  EXPECT_FALSE(pu.get_contrast(value, manual));
  platform.answer(requests::GET_CUR, processing_id, 3, {0x40, 0x00});
  ASSERT_TRUE(pu.get_contrast(value, manual));
  EXPECT_EQ(value, 64);
  EXPECT_FALSE(manual);

  platform.sent.clear();
  // With no automatic partner there is no mode to switch off, so the value is the only write: -3
  // is 0xFFFD, sent as fd ff.
  ASSERT_TRUE(pu.set_hue(-3, true));
  auto const written = sets();
  ASSERT_EQ(written.size(), 1u) << "hue auto is not offered by this camera";
  EXPECT_EQ(hex(written[0].data), "fd ff");
}

TEST_F(standard_units, capability_copies_report_both_modes_with_a_partner) {
  exposure_modes(0x09, 0x01);  // manual and aperture priority
  offer(platform, terminal_id, 4, 0x03, {0x01, 0, 0, 0});
  offer(platform, terminal_id, 9, 0x03, {0x01, 0});
  // Modes is a bit set: 1 for manual plus 2 for automatic. Aperture priority (8) drives the
  // exposure time automatically, so exposure gets both bits; the iris would need mode 2 or 4,
  // which 0x09 lacks.
  EXPECT_EQ(ct.get_exposure_capabilities().modes, 3);
  EXPECT_EQ(ct.get_iris_capabilities().modes, 1) << "iris needs auto or shutter priority";

  offer(platform, processing_id, 10, 0x03, {0x10, 0x0E});
  offer(platform, processing_id, 11, 0x03, {0x01});
  EXPECT_EQ(pu.get_white_balance_capabilities().modes, 3);
  // 10 0E is 0x0E10, or 3600.
  EXPECT_EQ(pu.get_white_balance_capabilities().minimum, 3600);
  offer(platform, processing_id, 6, 0x03, {0x00, 0x00});
  // Info 0 means that the automatic hue switch can be neither read nor set, so hue reports manual
  // only.
  platform.answer(requests::GET_INFO, processing_id, 16, {0x00});
  EXPECT_EQ(pu.get_hue_capabilities().modes, 1);
}

TEST_F(standard_units, powerline_list_puts_the_default_first) {
  struct list_case {
    std::uint8_t min;
    std::uint8_t max;
    std::uint8_t def;
    std::vector<frequency_t> expected;
    bool warns;
  };
  using f = frequency_t;
  // The list covers minimum to maximum with the default moved to the front: 0 to 3 with default 2
  // gives 2, 0, 1, 3. A maximum of 4 has no matching frequency, so the whole list is dropped with
  // a warning. A minimum above the maximum gives an empty list without one.
  list_case const cases[] = {
      {0, 3, 2, {f::hz_60, f::disabled, f::hz_50, f::automatic}, false},
      {1, 2, 1, {f::hz_50, f::hz_60}, false},
      {0, 4, 1, {}, true},
      {2, 1, 1, {}, false},
  };
  for (list_case const& c : cases) {
    auto fresh = make_bound_camera();
    fake_platform_impl& p = fresh->platform_object();
    p.answer(requests::GET_INFO, processing_id, 5, {0x03});
    p.answer(requests::GET_MIN, processing_id, 5, {c.min});
    p.answer(requests::GET_MAX, processing_id, 5, {c.max});
    p.answer(requests::GET_RES, processing_id, 5, {1});
    p.answer(requests::GET_DEF, processing_id, 5, {c.def});
    // Created inside the loop, so a warning from an earlier row cannot satisfy a later check.
    log_recorder log;
    EXPECT_EQ(fresh->processing.get_powerline_frequency_capabilities(), c.expected) << int(c.max);
    EXPECT_EQ(log.contains(log_level::warning, "Invalid powerline frequency: 4"), c.warns);
  }
  // A camera that was never bound yields an empty list rather than an error.
  fake_camera unbound;
  EXPECT_TRUE(unbound.processing.get_powerline_frequency_capabilities().empty());
}

TEST_F(standard_units, backlight_switch_needs_maximum_one) {
  // A maximum of 2 means graded levels, so it does not count as an on/off switch.
  offer(platform, processing_id, 1, 0x03, {0x02, 0x00});
  EXPECT_FALSE(pu.get_backlight_compensation_support());
  auto fresh = make_bound_camera();
  offer(fresh->platform_object(), processing_id, 1, 0x03, {0x01, 0x00});
  EXPECT_TRUE(fresh->processing.get_backlight_compensation_support());
  ASSERT_TRUE(fresh->processing.set_backlight_compensation(true));
  // The switch is still a two-byte control, so true is sent as 01 00.
  EXPECT_EQ(hex(fresh->platform_object().sent.back().data), "01 00");
}

TEST_F(standard_units, exposure_priority_support_is_the_set_bit) {
  // Info 0x02 has only the set bit and counts as support, while 0x01 below is readable but cannot
  // be changed.
  platform.answer(requests::GET_INFO, terminal_id, 3, {0x02});
  EXPECT_TRUE(ct.get_exposure_priority_support());
  auto fresh = make_bound_camera();
  fresh->platform_object().answer(requests::GET_INFO, terminal_id, 3, {0x01});
  EXPECT_FALSE(fresh->terminal.get_exposure_priority_support());
  ASSERT_TRUE(ct.set_exposure_priority(priority_t::variable_frame_rate));
  EXPECT_EQ(platform.sent.back().data, bytes{1});
}

TEST_F(standard_units, parse_caps_disables_by_the_unit_bitmaps) {
  fake_camera fresh;
  // No descriptors were parsed for this camera, so the units are marked present by hand.
  fresh.terminal.present = true;
  fresh.processing.present = true;
  fresh.terminal.parse_caps(1u << 9);   // zoom only
  fresh.processing.parse_caps(1u << 10);  // power line only
  // A control whose bit is clear reports info 0 by itself, without a request; the empty list below
  // confirms it.
  EXPECT_EQ(fresh.terminal.exposure_time.capability().info, 0);
  EXPECT_EQ(fresh.terminal.focus_auto.capability().info, 0);
  EXPECT_EQ(fresh.terminal.roll.capability().info, 0);
  EXPECT_EQ(fresh.processing.contrast_auto.capability().info, 0);
  EXPECT_EQ(fresh.processing.brightness.capability().info, 0);
  EXPECT_TRUE(fresh.platform_object().sent.empty());
  // The platform gets its handle only now, once the checks that expect no traffic are done.
  fresh.platform_object().init(std::make_shared<fake_native_handle>());
  // The unit id is 0 here because no descriptor has assigned one.
  fresh.platform_object().answer(requests::GET_INFO, 0, 11, {0x03});
  fresh.terminal.zoom.capability();
  ASSERT_FALSE(fresh.platform_object().sent.empty()) << "an offered control still asks";
  EXPECT_EQ(fresh.platform_object().sent[0].selector, 11);
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
