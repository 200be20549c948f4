// The typed control families and the camera object that holds them.
#include <gtest/gtest.h>

#include "test_support.h"

namespace hvx::devices::uvc::testing {
namespace {

// Typed controls are driven here against a fake platform that holds canned replies keyed by
// request code, unit id and selector, and records what is sent. A test sets the replies, calls a
// query, commit or capability getter, then checks both the decoded fields and the recorded
// requests. The fixture builds a bound camera for each test, and platform refers to an object
// inside it, so cam must be declared first. Requests pile up in sent, so tests that count them
// clear the list or note its size beforehand.
class families : public ::testing::Test {
 protected:
  std::unique_ptr<fake_camera> cam = make_bound_camera();
  fake_platform_impl& platform = cam->platform_object();
};

TEST_F(families, new_camera_holds_every_group_absent_and_unasked) {
  // This camera is built directly rather than by make_bound_camera, so the fields still hold their
  // constructor values.
  fake_camera fresh;
  xu::extension_unit* const groups[] = {&fresh.device_information, &fresh.videopipe,     &fresh.peripheral,
                                        &fresh.app_settings,       &fresh.video_statistics, &fresh.test_debug,
                                        &fresh.ait_custom,         &fresh.microsoft,     &fresh.elgato,
                                        &fresh.realtek,            &fresh.tevrin_camera, &fresh.lenovo_smart,
                                        &fresh.huddly_iq};
  std::size_t xu_controls = 0;
  for (auto* g : groups) {
    EXPECT_FALSE(g->present) << g->name;
    EXPECT_TRUE(g->query_length) << g->name;
    xu_controls += g->controls.size();
  }
  // The total runs over all thirteen extension groups, so adding or removing a control in one of
  // them changes it. The microsoft group contributes none.
  EXPECT_EQ(xu_controls, 53u);
  EXPECT_TRUE(fresh.microsoft.controls.empty());
  EXPECT_FALSE(fresh.terminal.present);
  EXPECT_FALSE(fresh.processing.present);
  // Extension units start with query_length on, as the loop above requires, while the camera
  // terminal starts with it off.
  EXPECT_FALSE(fresh.terminal.query_length);
  EXPECT_EQ(fresh.terminal.name, "Camera Terminal");
  EXPECT_EQ(fresh.processing.name, "Processing Unit");
  // Starting values differ by control: -1 for roll and hue, 0 for brightness, 3 for field of view
  // and 255 for framing speed. A reader cannot take one common number to mean "not read yet".
  EXPECT_EQ(fresh.terminal.roll.value, -1);
  EXPECT_EQ(fresh.processing.hue.value, -1);
  EXPECT_EQ(fresh.processing.brightness.value, 0);
  EXPECT_EQ(fresh.videopipe.field_of_view.value, 3);
  EXPECT_EQ(fresh.lenovo_smart.framing_speed.value, 255);
  // Construction alone must not touch the device.
  EXPECT_TRUE(fresh.platform_object().sent.empty());
}

TEST_F(families, bool_control_reads_only_one_as_true) {
  auto& c = cam->videopipe.eis;
  // Replies are matched by unit id, so the id comes from the group that owns the control.
  std::uint8_t const id = c.owner().id;
  platform.answer(requests::GET_CUR, id, 7, {0x02});
  // Preset to true so that the false below can only come from the reply: byte 0x02 is not 1 and
  // therefore reads as false.
  c.value = true;
  ASSERT_TRUE(c.query_value());
  EXPECT_FALSE(c.value);
  platform.answer(requests::GET_DEF, id, 7, {0x01});
  ASSERT_TRUE(c.query_default());
  EXPECT_EQ(c.capability().default_value, 1);
  // The default follows the same rule as the value: 0x01 gives 1, and 0xFF gives 0 rather than
  // 255.
  platform.answer(requests::GET_DEF, id, 7, {0xFF});
  ASSERT_TRUE(c.query_default());
  EXPECT_EQ(c.capability().default_value, 0);
  // The maximum is kept as the raw byte, so 0xFF stays 255 here although the same byte became 0 as
  // a default.
  platform.answer(requests::GET_MAX, id, 7, {0xFF});
  ASSERT_TRUE(c.query_max());
  EXPECT_EQ(c.capability().maximum, 255);
  c.value = true;
  ASSERT_TRUE(c.commit_value());
  EXPECT_EQ(hex(platform.sent.back().data), "01");
}

TEST_F(families, bool_control_capability_asks_get_def_only) {
  auto& c = cam->peripheral.mic_enabled;
  platform.answer(requests::GET_INFO, xu_ids::peripheral, 16, {0x03});
  platform.answer(requests::GET_DEF, xu_ids::peripheral, 16, {0x01});
  // Clearing drops whatever was sent before, so the count below covers the capability query alone.
  platform.sent.clear();
  EXPECT_EQ(c.capability().info, 3);
  // Two requests leave no room for GET_MIN, GET_MAX or GET_RES: a switch needs only its info byte
  // and its default.
  ASSERT_EQ(platform.sent.size(), 2u);
  EXPECT_EQ(platform.sent[1].code, requests::GET_DEF);
}

TEST_F(families, simple_controls_decode_little_endian_by_type) {
  // Low byte first, 10 27 00 00 is 0x00002710, or 10000.
  platform.answer(requests::GET_CUR, terminal_id, 4, {0x10, 0x27, 0x00, 0x00});
  ASSERT_TRUE(cam->terminal.exposure_time.query_value());
  EXPECT_EQ(cam->terminal.exposure_time.value, 10000u);
  // Roll is a signed 16-bit value: FE FF is 0xFFFE, which reads as -2 and not 65534.
  platform.answer(requests::GET_CUR, terminal_id, 15, {0xFE, 0xFF});
  int roll = 0;
  ASSERT_TRUE(cam->terminal.get_roll(roll));
  EXPECT_EQ(roll, -2);
  cam->terminal.exposure_time.value = 0x01020304;
  ASSERT_TRUE(cam->terminal.exposure_time.commit_value());
  EXPECT_EQ(hex(platform.sent.back().data), "04 03 02 01");
  // The selector travels in the high byte of the setup value, so selector 4 gives 0x0400.
  EXPECT_EQ(platform.sent.back().setup.value, 4 << 8);
  // The shift binds tighter than the bitwise or: the unit id fills the high byte and the interface
  // number the low byte.
  EXPECT_EQ(platform.sent.back().setup.index, terminal_id << 8 | interface_number);
}

TEST_F(families, pan_tilt_shares_one_control_with_two_capabilities) {
  auto& pt = cam->terminal.pan_tilt;
  // Pan takes the first four bytes and tilt the last four, each signed and little-endian. FF FF FF
  // FF is -1, and 10 0E 00 00 is 0x0E10, or 3600.
  platform.answer(requests::GET_CUR, terminal_id, 13, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x0E, 0x00, 0x00});
  ASSERT_TRUE(pt.query_value());
  EXPECT_EQ(pt.pan, -1);
  EXPECT_EQ(pt.tilt, 3600);

  // Info 0x01 has the get bit without the set bit, which is why neither axis reports manual mode
  // further down.
  platform.answer(requests::GET_INFO, terminal_id, 13, {0x01});
  // Each range reply is split the same way: 30 F8 FF FF is -2000 for pan, and 00 FC FF FF is -1024
  // for tilt.
  platform.answer(requests::GET_MIN, terminal_id, 13, {0x30, 0xF8, 0xFF, 0xFF, 0x00, 0xFC, 0xFF, 0xFF});
  platform.answer(requests::GET_MAX, terminal_id, 13, {0xD0, 0x07, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
  platform.answer(requests::GET_RES, terminal_id, 13, {0x01, 0, 0, 0, 0x02, 0, 0, 0});
  platform.answer(requests::GET_DEF, terminal_id, 13, bytes(8, 0));
  capability_info const& tilt = cam->terminal.get_tilt_capabilities();
  capability_info const& pan = cam->terminal.get_pan_capabilities();
  EXPECT_EQ(pan.minimum, -2000);
  EXPECT_EQ(pan.maximum, 2000);
  EXPECT_EQ(tilt.minimum, -1024);
  EXPECT_EQ(tilt.maximum, 1024);
  EXPECT_EQ(tilt.resolution, 2);
  EXPECT_EQ(tilt.info, 1);
  EXPECT_TRUE(tilt.queried);
  EXPECT_EQ(pan.modes & mode_bits::manual, 0);
  EXPECT_EQ(tilt.modes & mode_bits::manual, 0);

  // The device accepts only the whole pair, so setting one axis reads both, replaces one half and
  // writes all eight bytes. Pan keeps its -1 (ff ff ff ff) while tilt becomes -5 (fb ff ff ff).
  ASSERT_TRUE(cam->terminal.set_tilt(-5));
  EXPECT_EQ(platform.sent[platform.sent.size() - 2].code, requests::GET_CUR) << "the pair is read first";
  EXPECT_EQ(hex(platform.sent.back().data), "ff ff ff ff fb ff ff ff");
  // If the pair cannot be read the other axis is unknown, so set_pan gives up. The single extra
  // request is the failed GET_CUR.
  platform.fail(requests::GET_CUR, terminal_id, 13);
  std::size_t const before = platform.sent.size();
  EXPECT_FALSE(cam->terminal.set_pan(1));
  EXPECT_EQ(platform.sent.size(), before + 1) << "no write after a failed read";
}

TEST_F(families, exposure_mode_keeps_supported_modes_from_get_res) {
  auto& m = cam->terminal.ae_mode;
  EXPECT_EQ(m.value, 1);
  EXPECT_EQ(m.default_mode, 1);
  platform.answer(requests::GET_INFO, terminal_id, 2, {0x03});
  // For this control GET_RES is a bitmap of modes, not a step size. 0x06 is 2 + 4, so auto and
  // shutter priority are supported while manual (1) and aperture priority (8) are not.
  platform.answer(requests::GET_RES, terminal_id, 2, {0x06});
  platform.answer(requests::GET_DEF, terminal_id, 2, {0x08});
  platform.sent.clear();
  // Called for its effect: it sends the queries and fills the mode flags checked next.
  m.capability();
  EXPECT_FALSE(m.manual_supported);
  EXPECT_TRUE(m.auto_supported);
  EXPECT_TRUE(m.shutter_priority_supported);
  EXPECT_FALSE(m.aperture_priority_supported);
  EXPECT_EQ(m.default_mode, 8);
  // The default mode goes to default_mode, and the general default_value stays at -1. This second
  // capability call adds no requests, as the count of three below shows, so the first result is
  // kept.
  EXPECT_EQ(m.capability().default_value, -1);
  ASSERT_EQ(platform.sent.size(), 3u);
  EXPECT_EQ(platform.sent[1].code, requests::GET_RES);
  EXPECT_EQ(platform.sent[2].code, requests::GET_DEF);
}

TEST_F(families, exposure_priority_asks_info_only_and_powerline_drops_resolution) {
  platform.answer(requests::GET_INFO, terminal_id, 3, {0x03});
  platform.sent.clear();
  cam->terminal.ae_priority.capability();
  // One request means that the info byte is enough; neither a range nor a default is asked for.
  ASSERT_EQ(platform.sent.size(), 1u);

  platform.answer(requests::GET_INFO, processing_id, 5, {0x03});
  platform.answer(requests::GET_MIN, processing_id, 5, {0x00});
  platform.answer(requests::GET_MAX, processing_id, 5, {0x02});
  platform.answer(requests::GET_RES, processing_id, 5, {0x01});
  platform.answer(requests::GET_DEF, processing_id, 5, {0x01});
  platform.sent.clear();
  // All five requests are sent, but the GET_RES reply of 1 is discarded and resolution stays -1.
  // The other three replies are stored as they came.
  capability_info const& caps = cam->processing.powerline_frequency.capability();
  EXPECT_EQ(platform.sent.size(), 5u);
  EXPECT_EQ(caps.minimum, 0);
  EXPECT_EQ(caps.maximum, 2);
  EXPECT_EQ(caps.resolution, -1);
  EXPECT_EQ(caps.default_value, 1);
}

TEST_F(families, factory_reset_writes_its_code_and_reads_nothing) {
  auto& reset = cam->device_information.factory_reset;
  ASSERT_TRUE(reset.commit_value());
  // 0x21 is a class request from host to device, addressed to an interface.
  EXPECT_EQ(platform.sent.back().setup.request_type, 0x21);
  EXPECT_EQ(platform.sent.back().setup.value, 12 << 8);
  EXPECT_EQ(platform.sent.back().data, bytes{xu::factory_reset::reset_code});
  platform.answer(requests::GET_CUR, xu_ids::device_information, 12, {0x55});
  // A query still sends GET_CUR and reports success; there is no decoded value to check.
  EXPECT_TRUE(reset.query_value());
  EXPECT_EQ(platform.sent.back().code, requests::GET_CUR);
}

TEST_F(families, a_copied_group_reads_the_same_camera) {
  // Controls in the copy still reach the camera through the same platform and unit id, which the
  // query below shows.
  xu::peripheral_control copy = cam->peripheral;
  platform.answer(requests::GET_CUR, xu_ids::peripheral, 26, {0x02});
  std::uint8_t level = 0;
  ASSERT_TRUE(copy.noise_suppression.get_value(level));
  EXPECT_EQ(level, 2);
  EXPECT_EQ(platform.sent.back().unit_id, xu_ids::peripheral);
  // The copied controls list still points at the original group's members. Looping over
  // copy.controls therefore touches the original, which has to outlive such use.
  EXPECT_EQ(copy.controls.front(), &cam->peripheral.short_press);
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
