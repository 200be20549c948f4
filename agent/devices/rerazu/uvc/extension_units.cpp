// Construction of the extension-unit groups and the vendor units' readers.
#include "uvc/extension_units.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "uvc/logging.h"

namespace hvx::devices::uvc::xu {

device_information::device_information(platform_impl& p)
    : extension_unit("Device Information", unit_guids::device_information),
      firmware_version(p, *this),
      info_word(p, *this),
      eeprom_version(p, *this),
      sensor_information(p, *this),
      control_8(p, *this),
      color_code(p, *this),
      factory_reset(p, *this),
      video_orientation(p, *this) {
  controls = {&firmware_version, &info_word,  &eeprom_version, &sensor_information,
              &control_8,        &color_code, &factory_reset,  &video_orientation};
}

videopipe_control::videopipe_control(platform_impl& p)
    : extension_unit("Videopipe Control", unit_guids::videopipe),
      field_of_view(p, *this),
      eis(p, *this),
      document_mode(p, *this),
      auto_rotation(p, *this),
      tint(p, *this),
      exposure_compensation(p, *this),
      vibrance(p, *this),
      white_balance_offset(p, *this),
      pause_capture(p, *this) {
  controls = {&field_of_view,         &eis,      &document_mode,        &auto_rotation, &tint,
              &exposure_compensation, &vibrance, &white_balance_offset, &pause_capture};
}

peripheral_control::peripheral_control(platform_impl& p)
    : extension_unit("Peripheral Control", unit_guids::peripheral),
      short_press(p, *this),
      long_press(p, *this),
      auto_framing(p, *this),
      audio_lib(p, *this),
      mic_enabled(p, *this),
      control_17(p, *this),
      noise_suppression(p, *this) {
  controls = {&short_press, &long_press, &auto_framing, &audio_lib, &mic_enabled, &control_17, &noise_suppression};
}

app_settings::app_settings(platform_impl& p)
    : extension_unit("App Settings", unit_guids::app_settings), settings(p, *this) {
  controls = {&settings};
}

video_statistics::video_statistics(platform_impl& p)
    : extension_unit("Video Statistics", unit_guids::video_statistics), video_status(p, *this) {
  controls = {&video_status};
}

test_debug::test_debug(platform_impl& p)
    : extension_unit("Test Debug", unit_guids::test_debug), address(p, *this), data(p, *this) {
  controls = {&address, &data};
}

bool test_debug::write_eeprom_byte(std::uint16_t address_value, std::uint8_t value) {
  address.value = address_value;
  if (!address.commit_value()) return false;
  data.value = value;
  return data.commit_value();
}

bool test_debug::read_eeprom_byte(std::uint16_t address_value, std::uint8_t& value) {
  address.value = address_value;
  if (!address.commit_value() || !data.query_value()) return false;
  value = data.value;
  return true;
}

bool test_debug::is_varnell(bool& varnell) {
  std::uint8_t brand = 0;
  if (!read_eeprom_byte(brand_address, brand)) return false;
  varnell = brand == brand_varnell;
  if (brand != brand_varnell && brand != brand_harvenix) {
    UVC_LOG_WARNING("hvx.uvc.xu", "Unexpected Varnell/Harvenix data value %02hhx", brand);
  }
  return true;
}

elgato::elgato(platform_impl& p) : extension_unit("Elgato", unit_guids::elgato), version_text(p, *this) {
  controls = {&version_text};
}

bool elgato::get_firmware_version(version& out) {
  if (!present || version_text.capability().info == 0) return false;
  if (!version_text.query_value()) return false;
  std::string text;
  for (std::uint8_t c : version_text.data) {
    if (std::isprint(c)) text.push_back(static_cast<char>(c));
  }
  unsigned char major = 0;
  unsigned char minor = 0;
  unsigned short build = 0;
  if (std::sscanf(text.c_str(), "CRWC_%hhu_%hhu_%hu_CRWC_DVT", &major, &minor, &build) != 3) return false;
  out = version{major, minor, build, std::nullopt};
  return true;
}

realtek::realtek(platform_impl& p)
    : extension_unit("Realtek", unit_guids::realtek), command(p, *this), result(p, *this) {
  controls = {&command, &result};
}

bool realtek::read_mem(std::uint16_t mem_address, std::array<std::uint8_t, 8>& out) {
  command.data = {0x00, 0xC2, static_cast<std::uint8_t>(mem_address & 0xFF), static_cast<std::uint8_t>(mem_address >> 8),
                  0x01, 0x00, 0x00, 0x00};
  if (!command.commit_value() || !result.query_value()) return false;
  std::copy_n(result.data.begin(), out.size(), out.begin());
  return true;
}

bool realtek::is_pelcan(bool& out) {
  std::array<std::uint8_t, 8> answer{};
  if (!read_mem(variant_address, answer)) return false;
  out = (answer[0] & 0x02) == 0;
  return true;
}

tevrin_camera_control::tevrin_camera_control(platform_impl& p)
    : extension_unit("Tevrin Camera Control", unit_guids::tevrin_camera),
      control_1(p, *this),
      optical_zoom(p, *this),
      firmware_version(p, *this) {
  controls = {&control_1, &optical_zoom, &firmware_version};
}

lenovo_smart::lenovo_smart(platform_impl& p)
    : extension_unit("Lenovo Smart", unit_guids::lenovo_smart),
      control_3(p, *this),
      control_4(p, *this),
      control_5(p, *this),
      control_6(p, *this),
      firmware_version(p, *this),
      chip_version(p, *this),
      control_12(p, *this),
      control_20(p, *this),
      field_of_view(p, *this),
      framing_speed(p, *this),
      zoom_scaling(p, *this) {
  controls = {&control_3,  &control_4,  &control_5,     &control_6,     &firmware_version, &chip_version,
              &control_12, &control_20, &field_of_view, &framing_speed, &zoom_scaling};
}

huddly_iq::huddly_iq(platform_impl& p)
    : extension_unit("Huddly IQ", unit_guids::huddly_iq), control_2(p, *this), people_counting(p, *this),
      control_8(p, *this) {
  controls = {&control_2, &people_counting, &control_8};
}

}  // namespace hvx::devices::uvc::xu
