// The camera implementation against a camera object on the recording platform: what it
// reads when opened, the capabilities it builds, and the control requests of every getter
// and setter.
#include "agent/devices/rerazu/camera/uvc_device_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "camera_test_support.h"
#include "uvc/keenframe_record.h"

namespace hvx::camera_testing {
namespace {

using hardware_device::Component;
using hvx::devices::camera_nameplate;
using hvx::devices::uvc_device_impl;
using hvx::protocol::devices::Rerazu;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ids = unit_ids;

// Selectors of the controls the tests offer.
namespace sel {
// The prefix tells the unit a selector belongs to: di_ device_information, vp_ videopipe, pc_
// peripheral, ct_ terminal, pu_ processing, app_ app_settings. Numbers repeat between units, as 1
// does for di_firmware, pc_short and app_record, so a selector means nothing without its unit.
inline constexpr std::uint8_t di_firmware = 1, di_info_word = 2, di_eeprom = 3, di_sensor = 4, di_color = 11,
                              di_factory_reset = 12;
inline constexpr std::uint8_t vp_fov = 5, vp_tint = 18;
inline constexpr std::uint8_t pc_short = 1, pc_long = 2, pc_auto_framing = 4, pc_audio = 15, pc_mic = 16,
                              pc_noise = 26;
inline constexpr std::uint8_t ct_zoom = 11, ct_pan_tilt = 13;
inline constexpr std::uint8_t pu_brightness = 2, pu_powerline = 5;
inline constexpr std::uint8_t app_record = 1;
}  // namespace sel

// Each test first describes the camera in `rig` and its catalog entry in `row`, then calls open().
// What is offered or changed in the row after that comes too late for what the constructor reads.
class impl_test : public logged_camera_test {
 protected:
  // The platform pointer is saved before take() hands the camera object over to the
  // implementation. Clearing `sent` drops the requests made while opening, so a test sees only
  // what its own calls cause.
  void open(const std::string& release = "") {
    platform = rig.platform_ptr;
    impl = std::make_unique<uvc_device_impl>(rig.take(), row, release);
    platform->sent.clear();
  }
  // Each entry reads "unit:selector=bytes", with unit and selector in decimal and the bytes in
  // hex, for example "11:5=02".
  std::vector<std::string> writes() const { return rig.writes(); }

  camera_rig rig;
  camera_nameplate row = plain_row();
  // Not owned. It points into the camera object that `impl` holds after open(), so it is null
  // before open() and must not outlive `impl`.
  hvx::devices::uvc::fake_platform_impl* platform = nullptr;
  std::unique_ptr<uvc_device_impl> impl;
};

TEST_F(impl_test, opening_reads_the_device_information_versions_once) {
  // The arguments after unit and selector are the info byte, the length in bytes, then minimum,
  // maximum, resolution and default. In the info byte bit 0 means readable and bit 1 writable, so
  // 3 is a read-write control and 1 a read-only one.
  rig.offer(ids::device_information, sel::di_firmware, 3, 4);
  // Two little-endian words: 0x010A gives major 1 and minor 10, and 0x1234 gives build 4660, hence
  // "1.10.4660".
  rig.current(ids::device_information, sel::di_firmware, {0x0A, 0x01, 0x34, 0x12});
  rig.offer(ids::device_information, sel::di_info_word, 3, 2);
  // Little-endian as well: CD AB is the word 0xABCD, which is given both as text and as a number.
  rig.current(ids::device_information, sel::di_info_word, {0xCD, 0xAB});
  rig.offer(ids::device_information, sel::di_eeprom, 3, 2);
  rig.current(ids::device_information, sel::di_eeprom, {0x05, 0x02});
  rig.offer(ids::device_information, sel::di_sensor, 3, 2);
  // The sensor puts its major number first, 03 07 being "3.7", while the EEPROM bytes 05 02 above
  // are read the other way round, as "2.5".
  rig.current(ids::device_information, sel::di_sensor, {0x03, 0x07});
  rig.offer(ids::device_information, sel::di_color, 3, 1);
  rig.current(ids::device_information, sel::di_color, {0x09});
  row.color_code = true;
  open("02.00");

  auto main = impl->versions().get(Component::MAIN);
  EXPECT_EQ(main.to_string(), "1.10.4660");
  EXPECT_EQ(impl->versions().get(Component::EEPROM).to_string(), "2.5");
  EXPECT_EQ(impl->versions().get(Component::SENSOR).to_string(), "3.7");
  EXPECT_EQ(impl->versions().get_all().size(), 3u) << "the release text is only a fallback";
  EXPECT_EQ(impl->hardware_revision_text(), "ABCD");
  EXPECT_EQ(impl->hardware_revision(), 0xABCDu);
  EXPECT_EQ(impl->color_code(), 9);
  impl->get_capabilities();
  // open() has cleared the list, so any request found here would come from get_capabilities()
  // itself.
  EXPECT_THAT(platform->sent, IsEmpty()) << "capabilities are a copy, nothing is asked again";
}

TEST_F(impl_test, colour_code_is_read_only_for_rows_that_ask_for_it) {
  rig.offer(ids::device_information, sel::di_color, 3, 1);
  rig.current(ids::device_information, sel::di_color, {0x09});
  // The control is offered and holds 9, but the row does not set color_code, so the answer stays
  // 0.
  open();
  EXPECT_EQ(impl->device_color_code(), 0);
}

struct release_case {
  const char* release;
  const char* main;  // empty: no MAIN version
};

class release_text_test : public impl_test, public ::testing::WithParamInterface<release_case> {};

TEST_P(release_text_test, without_any_unit_version_the_release_text_gives_the_main_version) {
  // The rig offers no control at all, which leaves the release text as the only source of a
  // version.
  open(GetParam().release);
  auto const& v = impl->versions();
  if (*GetParam().main == 0) {
    EXPECT_FALSE(v.contains(Component::MAIN));
  } else {
    ASSERT_TRUE(v.contains(Component::MAIN));
    EXPECT_EQ(v.get_main().to_string(), GetParam().main);
  }
}

// "01.10" loses its leading zero and becomes "1.10". An empty text, a single number without a dot
// and parts that are not digits give no MAIN version at all, rather than a zero or a partial one.
INSTANTIATE_TEST_SUITE_P(texts, release_text_test,
                         ::testing::Values(release_case{"01.10", "1.10"}, release_case{"", ""},
                                         release_case{"7", ""}, release_case{"ab.cd", ""}));

// Without a Device Information version, the first vendor unit that gives one in the order
// Tevrin, AIT, Lenovo, Elgato (that firm's cameras only), then the release text; each keeps
// every number its unit gave.
struct vendor_version_case {
  const char* name;
  std::uint16_t vendor_id, product_id;
  struct answer {
    std::uint8_t unit, selector, info;
    bytes current;
  };
  std::vector<answer> answers;
  const char* release;
  const char* main;
};

class vendor_version_test : public impl_test, public ::testing::WithParamInterface<vendor_version_case> {};

TEST_P(vendor_version_test, the_main_version_comes_from_the_first_unit_that_gives_one) {
  const auto& c = GetParam();
  row.vendor_id = c.vendor_id;
  row.product_id = c.product_id;
  for (const auto& a : c.answers) {
    // The length offered is the size of the answer, so the same loop serves a 3-byte answer and a
    // 32-byte text.
    rig.offer(a.unit, a.selector, a.info, static_cast<std::uint8_t>(a.current.size()));
    rig.current(a.unit, a.selector, a.current);
  }
  open(c.release);
  ASSERT_TRUE(impl->versions().contains(Component::MAIN));
  EXPECT_EQ(impl->versions().get_main().to_string(), c.main);
  // A vendor unit fills MAIN alone; no EEPROM or SENSOR entry may appear beside it.
  EXPECT_EQ(impl->versions().get_all().size(), 1u);
}

namespace xu = unit_ids::uvc_testing::xu_ids;
// The numbers 1, 2 and 345 inside the text make "1.2.345"; the words around them must be passed
// over. Zeros fill the text up to 32 bytes, so its end has to be found as well.
const bytes elgato_text = [] {
  const std::string text = "CRWC_1_2_345_CRWC_DVT";
  bytes b(text.begin(), text.end());
  b.resize(32, 0);
  return b;
}();
const bytes ait_command(8, 0);

// In ait_bits bytes 2 and 3 are split into halves: 0x34 and 0x12 give 3.4.1.2. In ait_bytes bytes
// 2 to 5 are whole numbers, giving 3.4.5.6. In the case at selector 8 the bytes 02 01 read as 1.2,
// second byte first. The case with the text under another vendor id ignores it and falls back to
// "01.10". Most cases pass a release text that differs from the expected version, so using it too
// early would show.
INSTANTIATE_TEST_SUITE_P(
    units, vendor_version_test,
    ::testing::Values(
        vendor_version_case{"tevrin", 0x2b9a, 0x0101, {{xu::tevrin_camera, 3, 1, {0x01, 0x02, 0x07}}}, "01.10", "1.2.7"},
        vendor_version_case{"ait_bits", 0x413c, 0xc022,
                            {{xu::ait_custom, 1, 3, ait_command},
                             {xu::ait_custom, 2, 1, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}}},
                            "01.10", "3.4.1.2"},
        vendor_version_case{"ait_bytes", 0x1532, 0x0003,
                            {{xu::ait_custom, 1, 3, ait_command},
                             {xu::ait_custom, 2, 1, {0x00, 0x00, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00}}},
                            "", "3.4.5.6"},
        vendor_version_case{"tevrin_before_ait", 0x413c, 0xc022,
                            {{xu::tevrin_camera, 3, 1, {0x01, 0x02, 0x07}},
                             {xu::ait_custom, 1, 3, ait_command},
                             {xu::ait_custom, 2, 1, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}}},
                            "", "1.2.7"},
        vendor_version_case{"lenovo", 0x17ef, 0x4831, {{xu::lenovo_smart, 8, 1, {0x02, 0x01, 0x00}}}, "01.10", "1.2"},
        vendor_version_case{"elgato", 0x0fd9, 0x0066, {{xu::elgato, 3, 1, elgato_text}}, "01.10", "1.2.345"},
        vendor_version_case{"elgato_text_of_another_firm", 0x2b9a, 0x0101, {{xu::elgato, 3, 1, elgato_text}}, "01.10",
                            "1.10"},
        vendor_version_case{"release_text", 0x2b9a, 0x0101, {}, "02.05", "2.5"}),
    [](const auto& info) { return std::string(info.param.name); });

struct anti_flicker_case {
  bool quirk;
  std::vector<std::uint32_t> offered;
};

class anti_flicker_capability_test : public impl_test, public ::testing::WithParamInterface<anti_flicker_case> {};

TEST_P(anti_flicker_capability_test, lists_the_power_line_codes_with_the_default_first) {
  // The range is 0 to 3 with default 1. Code 0 stands for the value 0, 1 for 50, 2 for 60 and 3
  // for the value 1, so the default puts 50 in front and the rest follow in code order: 50, 0, 60,
  // 1. With the quirk only 50 and 60 are left.
  rig.offer(ids::processing, sel::pu_powerline, 3, 1, 0, 3, 1, 1);
  row.anti_flicker_quirk = GetParam().quirk;
  open();
  auto const values = impl->get_capabilities().video().anti_flicker_values();
  EXPECT_EQ(std::vector<std::uint32_t>(values.begin(), values.end()), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(quirk, anti_flicker_capability_test,
                         ::testing::Values(anti_flicker_case{false, {50, 0, 60, 1}},
                                         anti_flicker_case{true, {50, 60}}));

TEST_F(impl_test, field_of_view_capability_lists_the_degrees_of_the_offered_indexes) {
  // Index 0 means 90 degrees, 1 means 78 and 2 means 65. The range 1 to 5 leaves out 90, and the
  // indexes 3 to 5 add nothing to the list. The default index 1 becomes 78 degrees, not the number
  // 1.
  rig.offer(ids::videopipe, sel::vp_fov, 3, 1, 1, 5, 1, 1);
  row.fov_control = true;
  open();
  auto const caps = impl->get_capabilities();
  auto const& cam = caps.camera();
  EXPECT_THAT(std::vector<std::uint32_t>(cam.fov().begin(), cam.fov().end()), ElementsAre(78, 65));
  ASSERT_TRUE(cam.has_default_fov());
  EXPECT_EQ(cam.default_fov(), 78u);
}

struct zoom_case {
  std::uint8_t info;
  std::int64_t minimum, maximum;
  // The factor from the catalog row; nullopt when the row names none.
  std::optional<std::uint32_t> row_factor;
  std::uint32_t factor;
};

class zoom_factor_test : public impl_test, public ::testing::WithParamInterface<zoom_case> {};

TEST_P(zoom_factor_test, zoom_factor_follows_the_zoom_range) {
  rig.offer(ids::terminal, sel::ct_zoom, GetParam().info, 2, GetParam().minimum, GetParam().maximum, 1, 100);
  row.zoom_factor = GetParam().row_factor;
  open();
  EXPECT_EQ(impl->get_capabilities().camera().zoom_factor(), GetParam().factor);
}

// A range of 100 to 500 gives its maximum as the factor. For 1 to 10 the row's 300 is used, or 200
// when the row has none. A read-only zoom control gives 0, even though its range is as good as the
// first one's.
INSTANTIATE_TEST_SUITE_P(ranges, zoom_factor_test,
                         ::testing::Values(zoom_case{3, 100, 500, std::nullopt, 500},
                                         zoom_case{3, 1, 10, 300u, 300}, zoom_case{3, 1, 10, std::nullopt, 200},
                                         zoom_case{1, 100, 500, std::nullopt, 0}));

TEST_F(impl_test, capability_records_carry_range_step_default_and_mode) {
  // The resolution is 0 here, which would leave a client with a step that never moves the value;
  // the capability must turn it into 1.
  rig.offer(ids::processing, sel::pu_brightness, 3, 2, -64, 64, 0, 5);
  rig.offer(ids::videopipe, sel::vp_tint, 1, 1, 0, 10, 1, 5);
  open();
  auto const caps = impl->get_capabilities();
  auto const& video = caps.video();
  EXPECT_EQ(video.brightness().range().minimum(), -64);
  EXPECT_EQ(video.brightness().range().maximum(), 64);
  EXPECT_EQ(video.brightness().range().step(), 1) << "a zero resolution of a manual control steps by 1";
  EXPECT_EQ(video.brightness().default_(), 5);
  EXPECT_EQ(video.brightness().mode(), Rerazu::MANUAL);
  EXPECT_FALSE(video.has_tint()) << "a read-only videopipe control is no capability";
  // No colour control was offered, yet the field is present. Its mode INVALID, not its absence, is
  // what a reader has to look at.
  EXPECT_TRUE(video.has_color_enabled());
  EXPECT_EQ(video.color_enabled().mode(), Rerazu::INVALID);
}

TEST_F(impl_test, keenframe_capability_needs_the_record_or_the_hardware_control) {
  row.keenframe_processing_control = true;
  row.keenframe_framing_size = true;
  rig.offer(ids::app_settings, sel::app_record, 3, 30);
  open();
  auto const caps = impl->get_capabilities();
  auto const& kf = caps.camera().keenframe();
  EXPECT_TRUE(kf.processing_control());
  EXPECT_TRUE(kf.framing_size());
  // The row sets framing_size but not framing_sensitivity, so the record alone does not bring in
  // every part.
  EXPECT_FALSE(kf.framing_sensitivity());

  camera_rig hw;
  // The second camera offers the same record and adds only the hardware flag to the row. Since
  // pc_auto_framing is not offered, the record no longer suffices and the capability goes away.
  camera_nameplate hw_row = row;
  hw_row.keenframe_hw_settings = true;
  hw.offer(ids::app_settings, sel::app_record, 3, 30);
  hvx::devices::uvc_device_impl without_control(hw.take(), hw_row, "");
  EXPECT_FALSE(without_control.get_capabilities().camera().keenframe().processing_control())
      << "a hardware auto-framing camera needs its writable auto-framing control";
}

TEST_F(impl_test, button_presses_read_as_actions_and_unknown_codes_as_disabled) {
  rig.offer(ids::peripheral, sel::pc_short, 3, 1);
  // Code 7 is no known action: it reads as DISABLED and is logged. Code 4 on the long press is
  // TOGGLE_MIC_MUTE.
  rig.current(ids::peripheral, sel::pc_short, {7});
  rig.offer(ids::peripheral, sel::pc_long, 3, 1);
  rig.current(ids::peripheral, sel::pc_long, {4});
  open();
  EXPECT_THAT(impl->get_capabilities().camera().triggers(), ElementsAre(Rerazu::SHORT_PRESS, Rerazu::LONG_PRESS));
  auto const settings = impl->get_camera_settings();
  ASSERT_EQ(settings.trigger_configs_size(), 2);
  EXPECT_EQ(settings.trigger_configs(0).trigger(), Rerazu::SHORT_PRESS);
  EXPECT_EQ(settings.trigger_configs(0).action(), Rerazu::DISABLED);
  EXPECT_EQ(settings.trigger_configs(1).action(), Rerazu::TOGGLE_MIC_MUTE);
  // Exactly one line: the valid code of the long press must not be logged.
  EXPECT_EQ(count_log("Invalid trigger action value: 7\n"), 1);
}

TEST_F(impl_test, camera_settings_read_only_what_answers) {
  row.fov_control = true;
  rig.offer(ids::videopipe, sel::vp_fov, 3, 1, 0, 2, 1, 0);
  // The camera holds index 1, which the settings report as 78 degrees.
  rig.current(ids::videopipe, sel::vp_fov, {1});
  rig.offer(ids::terminal, sel::ct_zoom, 3, 2, 100, 500, 1, 100);
  rig.current(ids::terminal, sel::ct_zoom, le(300, 2));
  rig.offer(ids::terminal, sel::ct_pan_tilt, 1, 8);
  // Two signed 32-bit little-endian numbers, pan first: FF FF FF FF is -1 and 10 0E 00 00 is
  // 0x0E10, or 3600. The control is read-only, which does not keep its value out of the settings.
  rig.current(ids::terminal, sel::ct_pan_tilt, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x0E, 0, 0});
  open();
  auto const s = impl->get_camera_settings();
  EXPECT_EQ(s.fov(), 78u);
  EXPECT_EQ(s.zoom().value(), 300);
  EXPECT_EQ(s.zoom().mode(), Rerazu::MANUAL);
  EXPECT_EQ(s.pan().value(), -1);
  EXPECT_EQ(s.tilt().value(), 3600);
  // These controls were not offered. Their fields stay unset, so a caller can tell "not there"
  // from a value of zero.
  EXPECT_FALSE(s.has_roll());
  EXPECT_FALSE(s.has_exposure());
  EXPECT_FALSE(s.has_mic_enabled());
  EXPECT_FALSE(s.has_stream_status());
}

struct stereo_case {
  bytes record;
  bool stereo;
};

class stereo_read_test : public impl_test, public ::testing::WithParamInterface<stereo_case> {};

TEST_P(stereo_read_test, the_stereo_flag_is_data_byte_two) {
  row.stereo_audio = true;
  rig.offer(ids::peripheral, sel::pc_audio, 3, 18);
  bytes record = GetParam().record;
  // Fills the short test record with zeros up to the 18 bytes the control was offered with.
  record.resize(18, 0);
  rig.current(ids::peripheral, sel::pc_audio, record);
  open();
  auto const audio = impl->get_audio_settings();
  ASSERT_TRUE(audio.has_stereo());
  EXPECT_EQ(audio.stereo(), GetParam().stereo);
  EXPECT_TRUE(impl->get_capabilities().audio().stereo());
}

// The first record has only byte 1 set and must read as mono; the second has only byte 2 set and
// must read as stereo. Together they pin the flag to that one byte.
INSTANTIATE_TEST_SUITE_P(bytes, stereo_read_test,
                         ::testing::Values(stereo_case{{0, 1, 0}, false}, stereo_case{{0, 0, 1}, true},
                                         stereo_case{{1, 1, 1, 1}, true}));

TEST_F(impl_test, writing_stereo_changes_data_byte_two_only_when_it_differs) {
  row.stereo_audio = true;
  rig.offer(ids::peripheral, sel::pc_audio, 3, 18);
  rig.current(ids::peripheral, sel::pc_audio, {1, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  open();
  Rerazu::AudioSettings want;
  want.set_stereo(true);
  EXPECT_TRUE(impl->set_audio_settings(want));
  // Only byte 2 differs from what the camera held. The leading 01 and the 34 12 at bytes 4 and 5
  // go back unchanged, so the setter must read the record before writing it.
  EXPECT_THAT(writes(), ElementsAre("12:15=01 00 01 00 34 12 00 00 00 00 00 00 00 00 00 00 00 00"));
  // Drops the first write from the list; what the camera holds stays, so the second call finds
  // stereo already on.
  rig.forget_requests();
  EXPECT_TRUE(impl->set_audio_settings(want)) << "the camera keeps the written record";
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(impl_test, noise_suppression_levels_write_codes_and_refuse_unknown_levels) {
  rig.offer(ids::peripheral, sel::pc_noise, 3, 1);
  open();
  Rerazu::AudioSettings want;
  want.set_noise_suppression_level(Rerazu::AudioSettings::HIGH);
  EXPECT_TRUE(impl->set_audio_settings(want));
  // HIGH goes out as code 3 and is read back as HIGH below, so both directions of the mapping are
  // checked.
  EXPECT_THAT(writes(), ElementsAre("12:26=03"));
  EXPECT_EQ(impl->get_audio_settings().noise_suppression_level(), Rerazu::AudioSettings::HIGH);
  // INVALID has the value 0, as the log line shows. It fails the setter instead of being sent as a
  // level.
  want.set_noise_suppression_level(Rerazu::AudioSettings::INVALID);
  EXPECT_FALSE(impl->set_audio_settings(want));
  EXPECT_EQ(count_log("[2b9a_0101] Invalid noise suppression level value: 0\n"), 1);
}

TEST_F(impl_test, camera_settings_write_their_controls_and_log_invalid_values) {
  row.fov_control = true;
  rig.offer(ids::videopipe, sel::vp_fov, 3, 1, 0, 2, 1, 0);
  rig.offer(ids::terminal, sel::ct_zoom, 3, 2, 100, 500, 1, 100);
  rig.offer(ids::peripheral, sel::pc_long, 3, 1);
  open();

  Rerazu::CameraSettings want;
  want.set_fov(65);
  want.mutable_zoom()->set_value(300);
  auto* trigger = want.add_trigger_configs();
  trigger->set_trigger(Rerazu::LONG_PRESS);
  // 7 is outside the known actions. Unlike an unknown field of view it is not refused: the button
  // is written as disabled, code 00, and the call still succeeds.
  trigger->set_action(static_cast<Rerazu::DeviceAction>(7));
  EXPECT_TRUE(impl->set_camera_settings(want));
  // The order is fixed: field of view, zoom, then triggers. 65 degrees becomes index 2, and 300 is
  // 0x012C, sent low byte first.
  EXPECT_THAT(writes(), ElementsAre("11:5=02", "1:11=2c 01", "12:2=00"));
  EXPECT_EQ(count_log("Invalid trigger action value: 7\n"), 1);

  rig.forget_requests();
  Rerazu::CameraSettings odd;
  // 70 degrees has no index, and it is the only thing asked for, so the call as a whole fails.
  odd.set_fov(70);
  Rerazu::CameraSettings applied;
  EXPECT_FALSE(impl->set_camera_settings(odd, &applied)) << "nothing of it could be applied";
  EXPECT_THAT(writes(), IsEmpty());
  EXPECT_EQ(count_log("[2b9a_0101] Invalid FoV value: 70\n"), 1);
  EXPECT_EQ(applied.ByteSizeLong(), 0u);

  // Beside a value that is applied, an invalid one is only logged and left out of what was applied.
  odd.mutable_zoom()->set_value(200);
  EXPECT_TRUE(impl->set_camera_settings(odd, &applied));
  EXPECT_THAT(writes(), ElementsAre("1:11=c8 00"));
  EXPECT_FALSE(applied.has_fov());
  EXPECT_EQ(applied.zoom().value(), 200);
}

// Values the implementation refuses as invalid are written nowhere and count as not applied.
TEST_F(impl_test, invalid_priorities_and_trigger_types_are_not_applied) {
  rig.offer(ids::terminal, 3, 3, 1);  // the exposure priority
  rig.offer(ids::peripheral, sel::pc_long, 3, 1);
  // Both controls are writable, so the refusals below come from the values and not from a control
  // that is absent.
  open();
  Rerazu::CameraSettings priority;
  priority.set_priority(static_cast<Rerazu::CameraSettings::CameraPriority>(5));
  Rerazu::CameraSettings applied;
  EXPECT_FALSE(impl->set_camera_settings(priority, &applied));
  EXPECT_EQ(count_log("[2b9a_0101] Invalid exposure priority value: 5\n"), 1);
  Rerazu::CameraSettings trigger;
  auto* config = trigger.add_trigger_configs();
  config->set_trigger(static_cast<Rerazu::DeviceTrigger>(9));
  // The action is a valid one, which leaves the trigger type 9 as the only reason for the refusal.
  config->set_action(Rerazu::CYCLE_FOV);
  EXPECT_FALSE(impl->set_camera_settings(trigger, &applied));
  EXPECT_EQ(count_log("[2b9a_0101] Invalid trigger type value: 9\n"), 1);
  EXPECT_THAT(writes(), IsEmpty());
  EXPECT_EQ(applied.ByteSizeLong(), 0u);
  EXPECT_TRUE(impl->set_camera_settings(Rerazu::CameraSettings(), &applied)) << "empty settings ask for nothing";
}

TEST_F(impl_test, a_refused_write_fails_the_setter_but_the_others_are_still_sent) {
  row.fov_control = true;
  rig.offer(ids::videopipe, sel::vp_fov, 3, 1, 0, 2, 1, 0);
  rig.offer(ids::terminal, sel::ct_zoom, 3, 2, 100, 500, 1, 100);
  open();
  // Set after open(), so the camera opens normally and only the later write of the field of view
  // is refused.
  platform->fail(requests::SET_CUR, ids::videopipe, sel::vp_fov);
  Rerazu::CameraSettings want;
  want.set_fov(90);
  want.mutable_zoom()->set_value(200);
  EXPECT_FALSE(impl->set_camera_settings(want));
  // The refused write is listed too, since the platform records it as sent. The zoom write after
  // it shows that the setter goes on and reports the failure only at the end.
  EXPECT_THAT(writes(), ElementsAre("11:5=00", "1:11=c8 00"));
}

TEST_F(impl_test, the_microphone_switch_is_written_only_when_it_changes) {
  row.mic_control = true;
  rig.offer(ids::peripheral, sel::pc_mic, 3, 1);
  rig.current(ids::peripheral, sel::pc_mic, {1});
  open();
  Rerazu::CameraSettings want;
  want.set_mic_enabled(true);
  // The switch already is on, so success means "the camera is as asked", not "something was
  // written".
  EXPECT_TRUE(impl->set_camera_settings(want));
  EXPECT_THAT(writes(), IsEmpty());
  want.set_mic_enabled(false);
  EXPECT_TRUE(impl->set_camera_settings(want));
  EXPECT_THAT(writes(), ElementsAre("12:16=00"));
  // The setter compares with the camera's current value before it writes. When that read fails it
  // cannot tell whether a write is needed and returns false, even though the camera holds the
  // wanted value by now.
  platform->fail(requests::GET_CUR, ids::peripheral, sel::pc_mic);
  EXPECT_FALSE(impl->set_camera_settings(want)) << "an unreadable switch fails the setter";
}

// `applied` is both the expected result of the setter and whether the value is reported back in
// the applied settings.
struct anti_flicker_write_case {
  bool quirk;
  std::uint32_t value;
  std::vector<std::string> writes;
  const char* log;  // empty: none expected
  bool applied = true;
};

class anti_flicker_write_test : public impl_test, public ::testing::WithParamInterface<anti_flicker_write_case> {};

TEST_P(anti_flicker_write_test, anti_flicker_values_map_to_power_line_codes) {
  rig.offer(ids::processing, sel::pu_powerline, 3, 1, 0, 3, 1, 0);
  row.anti_flicker_quirk = GetParam().quirk;
  open();
  Rerazu::VideoSettings want;
  want.set_anti_flicker(GetParam().value);
  Rerazu::VideoSettings applied;
  EXPECT_EQ(impl->set_video_settings(want, &applied), GetParam().applied);
  EXPECT_EQ(applied.has_anti_flicker(), GetParam().applied);
  EXPECT_EQ(writes(), GetParam().writes);
  if (*GetParam().log != 0) {
    EXPECT_EQ(count_log(GetParam().log), 1);
  }
}

// 50, 60, 0 and 1 go out as the codes 1, 2, 0 and 3. The two cases without a write differ: with
// the quirk the value 1 is skipped but still counts as applied, while 70 is refused as invalid and
// fails the setter.
INSTANTIATE_TEST_SUITE_P(
    values, anti_flicker_write_test,
    ::testing::Values(anti_flicker_write_case{false, 50, {"2:5=01"}, ""}, anti_flicker_write_case{false, 60, {"2:5=02"}, ""},
                    anti_flicker_write_case{false, 0, {"2:5=00"}, ""}, anti_flicker_write_case{false, 1, {"2:5=03"}, ""},
                    anti_flicker_write_case{true, 1, {}, "[2b9a_0101] Anti-flicker quirk: value 1 not written\n"},
                    anti_flicker_write_case{false, 70, {}, "[2b9a_0101] Invalid anti flicker value: 70\n", false}));

class keenframe_impl_test : public impl_test {
 protected:
  void SetUp() override {
    impl_test::SetUp();
    row.keenframe_processing_control = true;
  }
  // Puts a stored record into the camera, encoded by the implementation's own encoder at the given
  // level. A higher level has priority over a lower one.
  void camera_holds(const Rerazu::KeenframeSettings& s, int level) {
    rig.current(ids::app_settings, sel::app_record,
                hvx::devices::uvc::keenframe::encode_keenframe_record(hvx::devices::uvc::keenframe::from_message(s),
                                                                       level));
  }
};

TEST_F(keenframe_impl_test, a_record_of_higher_priority_is_kept_and_handed_back) {
  rig.offer(ids::app_settings, sel::app_record, 3, 30);
  Rerazu::KeenframeSettings theirs;
  theirs.set_enabled(true);
  theirs.set_framing_size(Rerazu::KeenframeSettings::SIZE_SMALL);
  theirs.set_framing_sensitivity(Rerazu::KeenframeSettings::SENSITIVITY_QUICK);
  camera_holds(theirs, 2);
  open();
  // Left at its defaults, so each value found in it afterwards must have come from the camera's
  // record.
  Rerazu::KeenframeSettings mine;
  // Level 1 meets a record of level 2. That is a success without a write, and the argument is
  // overwritten with the settings that stay in force, so a caller must not assume its own values
  // were taken.
  EXPECT_TRUE(impl->set_keenframe_settings(mine, 1));
  EXPECT_THAT(writes(), IsEmpty());
  EXPECT_TRUE(mine.enabled());
  EXPECT_EQ(mine.framing_size(), Rerazu::KeenframeSettings::SIZE_SMALL);
  EXPECT_EQ(mine.framing_sensitivity(), Rerazu::KeenframeSettings::SENSITIVITY_QUICK);
  EXPECT_EQ(mine.application(), Rerazu::KeenframeSettings::APP_CADRO);
  EXPECT_EQ(impl->get_keenframe_settings().framing_size(), Rerazu::KeenframeSettings::SIZE_SMALL);
}

TEST_F(keenframe_impl_test, the_users_own_choice_is_always_written) {
  rig.offer(ids::app_settings, sel::app_record, 3, 30);
  // The camera's record has level 2, the same as the write below, so an equal level does not hold
  // the write back.
  camera_holds(Rerazu::KeenframeSettings(), 2);
  open();
  Rerazu::KeenframeSettings mine;
  mine.set_enabled(true);
  mine.set_framing_size(Rerazu::KeenframeSettings::SIZE_LARGE);
  mine.set_framing_sensitivity(Rerazu::KeenframeSettings::SENSITIVITY_SLOW);
  EXPECT_TRUE(impl->set_keenframe_settings(mine, 2));
  // The second byte is the enabled flag, and 5a is 90, the priority this level is stored with. The
  // rest is zero up to the full 30 bytes.
  EXPECT_THAT(writes(), ElementsAre("13:1=01 01 00 02 5a 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                    "00 00 00 00 00 00"));
  EXPECT_EQ(count_log("Keenframe: Applying settings\n"), 1);
}

TEST_F(keenframe_impl_test, a_read_only_record_or_a_row_without_auto_framing_refuses) {
  // Info 1 makes the record readable but not writable, and pc_auto_framing is not offered at all,
  // so each of the two setters has its own reason to refuse.
  rig.offer(ids::app_settings, sel::app_record, 1, 30);
  open();
  Rerazu::KeenframeSettings mine;
  EXPECT_FALSE(impl->set_keenframe_settings(mine, 2));
  EXPECT_FALSE(impl->set_keenframe_hw_settings(mine));
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(keenframe_impl_test, hardware_auto_framing_writes_and_reads_its_three_bytes) {
  // Only the hardware control is offered, not the record in app_settings, so this path has to work
  // without it.
  rig.offer(ids::peripheral, sel::pc_auto_framing, 3, 3);
  open();
  Rerazu::KeenframeSettings mine;
  mine.set_enabled(true);
  mine.set_framing_size(Rerazu::KeenframeSettings::SIZE_LARGE);
  mine.set_framing_sensitivity(Rerazu::KeenframeSettings::SENSITIVITY_DEFAULT);
  EXPECT_TRUE(impl->set_keenframe_hw_settings(mine));
  // The first byte is the enabled flag. The reads below get all three settings back from what was
  // just written.
  EXPECT_THAT(writes(), ElementsAre("12:4=01 02 00"));
  auto const read = impl->get_keenframe_hw_settings();
  EXPECT_TRUE(read.enabled());
  EXPECT_EQ(read.framing_size(), Rerazu::KeenframeSettings::SIZE_LARGE);
  EXPECT_EQ(read.framing_sensitivity(), Rerazu::KeenframeSettings::SENSITIVITY_DEFAULT);
}

TEST_F(impl_test, usb_speed_is_the_platform_speed_one_up) {
  using hvx::devices::uvc::usb_speed;
  std::pair<usb_speed, hvx::protocol::devices::UsbSpeed> const table[] = {
      {usb_speed::low, hvx::protocol::devices::USB_1_0},     {usb_speed::full, hvx::protocol::devices::USB_1_1},
      {usb_speed::high, hvx::protocol::devices::USB_2_0},    {usb_speed::super, hvx::protocol::devices::USB_3_0},
      {usb_speed::super_plus, hvx::protocol::devices::USB_3_1}, {usb_speed::unknown, hvx::protocol::devices::INVALID_SPEED}};
  open();
  for (auto const& [speed, expected] : table) {
    // The speed is changed while the camera is open, so both getters must ask the platform each
    // time instead of keeping the value from opening.
    platform->speed = speed;
    EXPECT_EQ(impl->get_usb_speed(), expected);
    EXPECT_EQ(impl->usb_speed(), expected);
  }
}

TEST_F(impl_test, factory_reset_is_sent_only_to_cameras_that_keep_their_settings) {
  rig.offer(ids::device_information, sel::di_factory_reset, 3, 1);
  open();
  // The reset control is offered and writable, but the row lacks hw_settings, and that alone stops
  // the request.
  impl->factory_reset();
  EXPECT_THAT(writes(), IsEmpty());
  EXPECT_EQ(impl->persistence_mode(), 0);

  camera_rig keeper;
  keeper.offer(ids::device_information, sel::di_factory_reset, 3, 1);
  // Saved before take(), after which the camera object belongs to the implementation.
  auto* keeper_platform = keeper.platform_ptr;
  camera_nameplate keeper_row = row;
  keeper_row.hw_settings = true;
  uvc_device_impl keeping(keeper.take(), keeper_row, "");
  // Drops the requests of opening, so the single write below can only be the reset.
  keeper_platform->sent.clear();
  keeping.factory_reset();
  EXPECT_THAT(keeper.writes(), ElementsAre("10:12=01"));
  EXPECT_EQ(keeping.persistence_mode(), 1);
  EXPECT_TRUE(keeping.get_capabilities().camera().hw_settings());
}

}  // namespace
}  // namespace hvx::camera_testing
