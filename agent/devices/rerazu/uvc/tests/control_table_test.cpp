// Every control of the camera object against the control table: unit, selector, length,
// the requests of its capability query with their wLength, and the bytes of its SET_CUR.
#include <gtest/gtest.h>

#include "test_support.h"

namespace hvx::devices::uvc::testing {
namespace {

enum class asks { four, def_only, res_def, info_only };

struct row {
  std::uint8_t unit_id;
  std::uint8_t selector;
  std::uint8_t length;
  asks capability;
};

std::vector<requests> expected_codes(asks a) {
  switch (a) {
    case asks::four:
      return {requests::GET_INFO, requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF};
    case asks::def_only: return {requests::GET_INFO, requests::GET_DEF};
    case asks::res_def: return {requests::GET_INFO, requests::GET_RES, requests::GET_DEF};
    case asks::info_only: return {requests::GET_INFO};
  }
  return {};
}

// GET_INFO and GET_LEN ask for one byte; the range requests for the control's length.
std::uint16_t expected_wlength(requests code, std::uint8_t control_length) {
  return code == requests::GET_INFO || code == requests::GET_LEN ? 1 : control_length;
}

TEST(control_table, every_control_frames_its_requests_as_the_table_says) {
  auto cam = make_bound_camera();
  fake_platform_impl& p = cam->platform_object();
  constexpr std::uint8_t di = xu_ids::device_information, vp = xu_ids::videopipe, pc = xu_ids::peripheral,
                         as = xu_ids::app_settings, vs = xu_ids::video_statistics, td = xu_ids::test_debug,
                         ait = xu_ids::ait_custom, el = xu_ids::elgato, rt = xu_ids::realtek, tv = xu_ids::tevrin_camera,
                         ln = xu_ids::lenovo_smart, hd = xu_ids::huddly_iq;
  constexpr auto F = asks::four;
  constexpr auto B = asks::def_only;
  std::vector<row> const rows{
      {di, 1, 4, F},  {di, 2, 2, F},  {di, 3, 2, F},  {di, 4, 2, F},  {di, 8, 9, F},  {di, 11, 1, F}, {di, 12, 1, F},
      {di, 14, 1, B}, {vp, 5, 1, F},  {vp, 7, 1, B},  {vp, 13, 1, B}, {vp, 17, 1, B}, {vp, 18, 1, F}, {vp, 19, 1, F},
      {vp, 20, 1, F}, {vp, 21, 1, F}, {vp, 22, 1, B}, {pc, 1, 1, F},  {pc, 2, 1, F},  {pc, 4, 3, F},  {pc, 15, 18, F},
      {pc, 16, 1, B}, {pc, 17, 1, F}, {pc, 26, 1, F}, {as, 1, 30, F}, {vs, 1, 6, F},  {td, 3, 2, F},  {td, 4, 1, F},
      {ait, 1, 8, F}, {ait, 2, 8, F}, {ait, 3, 32, F}, {ait, 4, 8, F}, {ait, 5, 8, F}, {el, 3, 32, F}, {rt, 10, 8, F},
      {rt, 11, 8, F}, {tv, 1, 1, B},  {tv, 2, 2, F},  {tv, 3, 3, F},  {ln, 3, 1, B},  {ln, 4, 1, B},  {ln, 5, 1, B},
      {ln, 6, 1, B},  {ln, 8, 3, F},  {ln, 9, 3, F},  {ln, 12, 1, B}, {ln, 20, 2, F}, {ln, 21, 1, F}, {ln, 23, 1, F},
      {ln, 24, 1, F}, {hd, 2, 1, B},  {hd, 7, 1, F},  {hd, 8, 1, F},
      // camera terminal
      {terminal_id, 2, 1, asks::res_def}, {terminal_id, 3, 1, asks::info_only}, {terminal_id, 4, 4, F},
      {terminal_id, 6, 2, F}, {terminal_id, 8, 1, B}, {terminal_id, 9, 2, F}, {terminal_id, 11, 2, F},
      {terminal_id, 13, 8, F}, {terminal_id, 15, 2, F},
      // processing unit
      {processing_id, 1, 2, F}, {processing_id, 2, 2, F}, {processing_id, 3, 2, F}, {processing_id, 4, 2, F},
      {processing_id, 5, 1, F}, {processing_id, 6, 2, F}, {processing_id, 7, 2, F}, {processing_id, 8, 2, F},
      {processing_id, 9, 2, F}, {processing_id, 16, 1, B}, {processing_id, 10, 2, F}, {processing_id, 11, 1, B},
      {processing_id, 19, 1, B}};

  std::vector<raw_control*> controls;
  xu::extension_unit* const groups[] = {&cam->device_information, &cam->videopipe,     &cam->peripheral,
                                        &cam->app_settings,       &cam->video_statistics, &cam->test_debug,
                                        &cam->ait_custom,         &cam->microsoft,     &cam->elgato,
                                        &cam->realtek,            &cam->tevrin_camera, &cam->lenovo_smart,
                                        &cam->huddly_iq};
  for (auto* g : groups) controls.insert(controls.end(), g->controls.begin(), g->controls.end());
  auto& ct = cam->terminal;
  auto& pu = cam->processing;
  for (raw_control* c : std::initializer_list<raw_control*>{&ct.ae_mode, &ct.ae_priority, &ct.exposure_time, &ct.focus,
                                                            &ct.focus_auto, &ct.iris, &ct.zoom, &ct.pan_tilt, &ct.roll}) {
    controls.push_back(c);
  }
  for (raw_control* c : std::initializer_list<raw_control*>{
           &pu.backlight_compensation, &pu.brightness, &pu.contrast, &pu.gain, &pu.powerline_frequency, &pu.hue,
           &pu.saturation, &pu.sharpness, &pu.gamma, &pu.hue_auto, &pu.white_balance, &pu.white_balance_auto,
           &pu.contrast_auto}) {
    controls.push_back(c);
  }
  ASSERT_EQ(controls.size(), 75u);
  ASSERT_EQ(rows.size(), controls.size());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    row const& r = rows[i];
    raw_control& c = *controls[i];
    SCOPED_TRACE(::testing::Message() << c.owner().name << " selector " << int(r.selector));
    EXPECT_EQ(c.selector(), r.selector);
    EXPECT_EQ(c.owner().id, r.unit_id);
    p.answer(requests::GET_INFO, r.unit_id, r.selector, {0x03});
    p.answer(requests::GET_LEN, r.unit_id, r.selector, {r.length, 0});
    for (requests code : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
      p.answer(code, r.unit_id, r.selector, bytes(r.length, 0));
    }
    p.sent.clear();
    ASSERT_EQ(c.capability().info, 3);
    std::vector<requests> codes;
    for (auto const& s : p.sent) {
      if (s.code != requests::GET_LEN) codes.push_back(s.code);
    }
    EXPECT_EQ(codes, expected_codes(r.capability));
    for (auto const& s : p.sent) {
      EXPECT_EQ(s.setup.request_type, 0xA1);
      EXPECT_EQ(s.setup.request, static_cast<std::uint8_t>(s.code));
      EXPECT_EQ(s.setup.index, r.unit_id << 8 | interface_number);
      EXPECT_EQ(s.setup.value, r.selector << 8);
      EXPECT_EQ(s.setup.length, expected_wlength(s.code, r.length)) << "request 0x" << std::hex << int(s.setup.request);
    }
    p.sent.clear();
    ASSERT_TRUE(c.commit_value());
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(packet_hex(p.sent[0]), util::string_helper::format("21 01 00 %02x %02x %02x %02x 00", r.selector,
                                                                  interface_number, r.unit_id, r.length));
    EXPECT_EQ(p.sent[0].data.size(), r.length);
  }
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
