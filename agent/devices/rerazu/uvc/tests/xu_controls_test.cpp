// Extension-unit value controls and the vendor units' readers.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace hvx::devices::uvc::testing {
namespace {

using util::logging::log_level;

class xu_controls : public ::testing::Test {
 protected:
  std::unique_ptr<fake_camera> cam = make_bound_camera();
  fake_platform_impl& platform = cam->platform_object();
};

TEST_F(xu_controls, versions_decode_their_byte_layouts) {
  platform.answer(requests::GET_CUR, xu_ids::device_information, 1, {0x02, 0x01, 0x34, 0x12});
  platform.answer(requests::GET_CUR, xu_ids::device_information, 3, {0x05, 0x04});
  platform.answer(requests::GET_CUR, xu_ids::tevrin_camera, 3, {0x01, 0x02, 0x07});
  platform.answer(requests::GET_CUR, xu_ids::lenovo_smart, 8, {0x09, 0x03, 0x77});
  version v;
  ASSERT_TRUE(cam->device_information.firmware_version.get_value(v));
  EXPECT_EQ(v, (version{1, 2, 0x1234, std::nullopt}));
  ASSERT_TRUE(cam->device_information.eeprom_version.get_value(v));
  EXPECT_EQ(v, (version{4, 5, std::nullopt, std::nullopt}));
  ASSERT_TRUE(cam->tevrin_camera.firmware_version.get_value(v));
  EXPECT_EQ(v, (version{1, 2, 7, std::nullopt}));
  ASSERT_TRUE(cam->lenovo_smart.firmware_version.get_value(v));
  EXPECT_EQ(v, (version{3, 9, std::nullopt, std::nullopt}));
  EXPECT_EQ(platform.sent[0].setup.length, 4);
  EXPECT_EQ(platform.sent[2].setup.length, 3);

  platform.fail(requests::GET_CUR, xu_ids::device_information, 1);
  version untouched{7, 7, 7, 7};
  EXPECT_FALSE(cam->device_information.firmware_version.get_value(untouched));
  EXPECT_EQ(untouched, (version{7, 7, 7, 7}));
}

TEST_F(xu_controls, lenovo_chip_version_and_sensor_information) {
  platform.answer(requests::GET_CUR, xu_ids::lenovo_smart, 9, {0x00, 0x05, 0x07});
  std::uint32_t chip = 0;
  ASSERT_TRUE(cam->lenovo_smart.chip_version.get_value(chip));
  EXPECT_EQ(chip, 507u);
  platform.answer(requests::GET_CUR, xu_ids::device_information, 4, {0x21, 0x43});
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  ASSERT_TRUE(cam->device_information.sensor_information.get_value(a, b));
  EXPECT_EQ(a, 0x21);
  EXPECT_EQ(b, 0x43);
}

TEST_F(xu_controls, one_byte_values_map_unknown_answers) {
  struct mapped_case {
    char const* what;
    std::uint8_t unit_id;
    std::uint8_t selector;
    std::uint8_t answer;
    std::uint8_t expected;
  };
  mapped_case const cases[] = {
      {"fov 2", xu_ids::videopipe, 5, 2, 2},         {"fov 7", xu_ids::videopipe, 5, 7, 3},
      {"lenovo fov 78", xu_ids::lenovo_smart, 21, 78, 78}, {"lenovo fov 80", xu_ids::lenovo_smart, 21, 80, 3},
      {"speed 2", xu_ids::lenovo_smart, 23, 2, 2},         {"speed 0", xu_ids::lenovo_smart, 23, 0, 255},
      {"zoom 3", xu_ids::lenovo_smart, 24, 3, 3},          {"zoom 1", xu_ids::lenovo_smart, 24, 1, 255},
      {"people 0", xu_ids::huddly_iq, 7, 0, 0},         {"people 3", xu_ids::huddly_iq, 7, 3, 255},
  };
  for (mapped_case const& c : cases) {
    platform.answer(requests::GET_CUR, c.unit_id, c.selector, {c.answer});
    std::uint8_t got = 0;
    bool ok = false;
    if (c.unit_id == xu_ids::videopipe) ok = cam->videopipe.field_of_view.get_value(got);
    if (c.selector == 21) ok = cam->lenovo_smart.field_of_view.get_value(got);
    if (c.selector == 23) ok = cam->lenovo_smart.framing_speed.get_value(got);
    if (c.selector == 24) ok = cam->lenovo_smart.zoom_scaling.get_value(got);
    if (c.unit_id == xu_ids::huddly_iq) ok = cam->huddly_iq.people_counting.get_value(got);
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(got, c.expected) << c.what;
  }
  ASSERT_TRUE(cam->videopipe.field_of_view.set_value(9));
  EXPECT_EQ(platform.sent.back().data, bytes{9}) << "writes send the byte unchecked";
}

TEST_F(xu_controls, video_status_and_auto_framing_layouts) {
  platform.answer(requests::GET_CUR, xu_ids::video_statistics, 1, {0x03, 0x07, 0x34, 0x12, 0x78, 0x56});
  bool flag = false;
  std::uint8_t b1 = 0;
  std::uint16_t w2 = 0;
  std::uint16_t w4 = 0;
  ASSERT_TRUE(cam->video_statistics.video_status.get_value(flag, b1, w2, w4));
  EXPECT_TRUE(flag);
  EXPECT_EQ(b1, 7);
  EXPECT_EQ(w2, 0x1234);
  EXPECT_EQ(w4, 0x5678);

  platform.answer(requests::GET_CUR, xu_ids::peripheral, 4, {0x02, 0x01, 0x02});
  bool on = true;
  std::uint8_t size = 0;
  std::uint8_t sensitivity = 0;
  ASSERT_TRUE(cam->peripheral.auto_framing.get_value(on, size, sensitivity));
  EXPECT_FALSE(on) << "only 1 means enabled";
  EXPECT_EQ(size, 1);
  EXPECT_EQ(sensitivity, 2);
  ASSERT_TRUE(cam->peripheral.auto_framing.set_value(true, 2, 0));
  EXPECT_EQ(hex(platform.sent.back().data), "01 02 00");
  EXPECT_EQ(platform.sent.back().setup.value, 4 << 8);
}

TEST_F(xu_controls, audio_record_carries_stereo_at_data_byte_two_both_ways) {
  auto& audio = cam->peripheral.audio_lib;
  bytes answer(18, 0);
  answer[0] = 1;
  answer[1] = 1;  // not the stereo flag
  answer[2] = 0;
  answer[4] = 0x34;
  answer[5] = 0x12;
  answer[16] = 0xCD;
  answer[17] = 0xAB;
  platform.answer(requests::GET_CUR, xu_ids::peripheral, 15, answer);
  xu::audio_lib::settings s;
  ASSERT_TRUE(audio.get_value(s));
  EXPECT_TRUE(s.first_flag);
  EXPECT_FALSE(s.stereo);
  EXPECT_EQ(s.values[0], 0x1234);
  EXPECT_EQ(s.values[6], 0xABCD);

  answer[1] = 0;
  answer[2] = 1;
  platform.answer(requests::GET_CUR, xu_ids::peripheral, 15, answer);
  ASSERT_TRUE(audio.get_value(s));
  EXPECT_TRUE(s.stereo);

  s.stereo = false;
  ASSERT_TRUE(audio.set_value(s));
  bytes const& sent = platform.sent.back().data;
  ASSERT_EQ(sent.size(), 18u);
  EXPECT_EQ(hex(sent), "01 00 00 00 34 12 00 00 00 00 00 00 00 00 00 00 cd ab");
  s.stereo = true;
  s.first_flag = false;
  ASSERT_TRUE(audio.set_value(s));
  EXPECT_EQ(hex(bytes(platform.sent.back().data.begin(), platform.sent.back().data.begin() + 4)), "00 00 01 00");
}

TEST_F(xu_controls, audio_range_reads_decode_the_same_layout) {
  bytes max(18, 0);
  max[2] = 1;
  max[6] = 0xFF;
  platform.answer(requests::GET_MAX, xu_ids::peripheral, 15, max);
  xu::audio_lib::settings s;
  ASSERT_TRUE(cam->peripheral.audio_lib.get_maximum(s));
  EXPECT_TRUE(s.stereo);
  EXPECT_EQ(s.values[1], 0xFF);
  EXPECT_EQ(platform.sent.back().code, requests::GET_MAX);
  platform.fail(requests::GET_DEF, xu_ids::peripheral, 15);
  EXPECT_FALSE(cam->peripheral.audio_lib.get_default(s));
}

TEST_F(xu_controls, eeprom_test_port_writes_address_then_data) {
  ASSERT_TRUE(cam->test_debug.write_eeprom_byte(0x0121, 0xAA));
  ASSERT_EQ(platform.sent.size(), 2u);
  EXPECT_EQ(packet_hex(platform.sent[0]),
            "21 01 00 03 00 0f 02 00");
  EXPECT_EQ(hex(platform.sent[0].data), "21 01");
  EXPECT_EQ(platform.sent[1].setup.value, 4 << 8);
  EXPECT_EQ(hex(platform.sent[1].data), "aa");
}

TEST_F(xu_controls, brand_marker_in_the_eeprom) {
  struct brand_case {
    std::uint8_t marker;
    bool varnell;
    bool warns;
  };
  for (brand_case const c : {brand_case{0xAA, true, false}, {0xBB, false, false}, {0x00, false, true}}) {
    platform.answer(requests::GET_CUR, xu_ids::test_debug, 4, {c.marker});
    log_recorder log;
    bool varnell = !c.varnell;
    ASSERT_TRUE(cam->test_debug.is_varnell(varnell));
    EXPECT_EQ(varnell, c.varnell);
    EXPECT_EQ(log.contains(log_level::warning, "Unexpected Varnell/Harvenix data value"), c.warns);
  }
  platform.fail(requests::SET_CUR, xu_ids::test_debug, 3);
  bool varnell = false;
  std::size_t const before = platform.sent.size();
  EXPECT_FALSE(cam->test_debug.is_varnell(varnell));
  EXPECT_EQ(platform.sent.size(), before + 1) << "no data read after a failed address write";
}

TEST_F(xu_controls, elgato_version_text) {
  bytes text(32, 0);
  char const version_text[] = "CRWC_1_2_345_CRWC_DVT";
  std::memcpy(text.data() + 1, version_text, sizeof(version_text) - 1);
  text[0] = 0x07;  // a control byte drops out
  platform.answer(requests::GET_INFO, xu_ids::elgato, 3, {0x01});
  for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
    platform.answer(r, xu_ids::elgato, 3, bytes(32, 0));
  }
  platform.answer(requests::GET_CUR, xu_ids::elgato, 3, text);
  version v;
  ASSERT_TRUE(cam->elgato.get_firmware_version(v));
  EXPECT_EQ(v, (version{1, 2, 345, std::nullopt}));

  platform.answer(requests::GET_CUR, xu_ids::elgato, 3, bytes(32, 'x'));
  version untouched{9, 9, std::nullopt, std::nullopt};
  EXPECT_FALSE(cam->elgato.get_firmware_version(untouched));
  EXPECT_EQ(untouched, (version{9, 9, std::nullopt, std::nullopt}));
}

TEST_F(xu_controls, elgato_sends_nothing_when_absent_or_unsupported) {
  fake_camera fresh;
  version v;
  EXPECT_FALSE(fresh.elgato.get_firmware_version(v));
  EXPECT_TRUE(fresh.platform_object().sent.empty());

  platform.answer(requests::GET_INFO, xu_ids::elgato, 3, {0x00});
  EXPECT_FALSE(cam->elgato.get_firmware_version(v));
  EXPECT_EQ(platform.sent.size(), 1u) << "only the GET_INFO of the capability query";
}

TEST_F(xu_controls, realtek_memory_window) {
  platform.answer(requests::GET_CUR, xu_ids::realtek, 11, {0x02, 1, 2, 3, 4, 5, 6, 7});
  std::array<std::uint8_t, 8> out{};
  ASSERT_TRUE(cam->realtek.read_mem(0x1234, out));
  EXPECT_EQ(hex(platform.sent[0].data), "00 c2 34 12 01 00 00 00");
  EXPECT_EQ(platform.sent[0].setup.value, 10 << 8);
  EXPECT_EQ(platform.sent[1].setup.value, 11 << 8);
  EXPECT_EQ(out[7], 7);

  bool pelcan = true;
  ASSERT_TRUE(cam->realtek.is_pelcan(pelcan));
  EXPECT_FALSE(pelcan) << "bit 1 set: not the Pelcan variant";
  EXPECT_EQ(hex(platform.sent[2].data), "00 c2 a7 fe 01 00 00 00");
  platform.answer(requests::GET_CUR, xu_ids::realtek, 11, {0xFD, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(cam->realtek.is_pelcan(pelcan));
  EXPECT_TRUE(pelcan);
  platform.fail(requests::GET_CUR, xu_ids::realtek, 11);
  EXPECT_FALSE(cam->realtek.is_pelcan(pelcan));
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
