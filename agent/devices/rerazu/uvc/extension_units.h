// The extension-unit groups a camera object holds: one class per known unit with its
// controls as members, and the vendor units' command/result readers.
#pragma once

#include <array>
#include <cstdint>

#include "uvc/xu_controls.h"

namespace hvx::devices::uvc::xu {

namespace unit_guids {
inline constexpr char device_information[] = "69678EE4-410F-40DB-A850-7420D7D8240E";
inline constexpr char videopipe[] = "49E40215-F434-47FE-B158-0E885023E51B";
inline constexpr char peripheral[] = "FFE52D21-8030-4E2C-82D9-F587D00540BD";
inline constexpr char app_settings[] = "29144C1F-658D-4F47-A40F-0ED339428BF0";
inline constexpr char video_statistics[] = "5A6D654C-7E35-4D4E-810D-069D15E0F79B";
inline constexpr char test_debug[] = "1F5D4CA9-DE11-4487-840D-50933C8EC8D1";
inline constexpr char ait_custom[] = "23e49ed0-1178-4f31-ae52-d2fb8a8d3b48";
inline constexpr char microsoft[] = "0f3f95dc-2632-4c4e-92c9-a04782f43bc8";
inline constexpr char elgato[] = "e307e649-4618-a3ff-82fc-2d8b5f216773";
inline constexpr char realtek[] = "1229a78c-47b4-4094-b0ce-db07386fb938";
inline constexpr char tevrin_camera[] = "9ef881de-0261-4980-a5e4-4a6F8ae993ce";
inline constexpr char lenovo_smart[] = "2c7b9c4d-ccc2-47da-82f2-7f7a263a49c2";
inline constexpr char huddly_iq[] = "a8bd5df2-1a98-474e-8dd0-d92672d194fa";
}  // namespace unit_guids

class device_information : public extension_unit {
 public:
  explicit device_information(platform_impl& p);
  device_information(device_information const&) = default;

  xu::firmware_version firmware_version;
  simple_raw_control<2, std::uint16_t> info_word;
  xu::eeprom_version eeprom_version;
  xu::sensor_information sensor_information;
  binary_raw_control<8, 9> control_8;
  simple_raw_control<11, std::uint8_t> color_code;
  xu::factory_reset factory_reset;
  bool_raw_control<14> video_orientation;
};

class videopipe_control : public extension_unit {
 public:
  explicit videopipe_control(platform_impl& p);
  videopipe_control(videopipe_control const&) = default;

  xu::field_of_view field_of_view;
  bool_raw_control<7> eis;
  bool_raw_control<13> document_mode;
  bool_raw_control<17> auto_rotation;
  simple_raw_control<18, std::uint8_t> tint;
  simple_raw_control<19, std::uint8_t> exposure_compensation;
  simple_raw_control<20, std::uint8_t> vibrance;
  simple_raw_control<21, std::uint8_t> white_balance_offset;
  bool_raw_control<22> pause_capture;
};

class peripheral_control : public extension_unit {
 public:
  explicit peripheral_control(platform_impl& p);
  peripheral_control(peripheral_control const&) = default;

  button_press<1> short_press;
  button_press<2> long_press;
  xu::auto_framing auto_framing;
  xu::audio_lib audio_lib;
  bool_raw_control<16> mic_enabled;
  simple_raw_control<17, std::uint8_t> control_17;
  xu::noise_suppression noise_suppression;
};

// Holds the shared 30-byte auto-framing record (see keenframe_record.h).
class app_settings : public extension_unit {
 public:
  static constexpr std::uint8_t record_length = 30;
  explicit app_settings(platform_impl& p);
  app_settings(app_settings const&) = default;

  binary_raw_control<1, record_length> settings;
};

class video_statistics : public extension_unit {
 public:
  explicit video_statistics(platform_impl& p);
  video_statistics(video_statistics const&) = default;

  xu::video_status video_status;
};

// The EEPROM test port: an address register and a data register.
class test_debug : public extension_unit {
 public:
  static constexpr std::uint16_t brand_address = 0x121;
  static constexpr std::uint8_t brand_varnell = 0xAA;
  static constexpr std::uint8_t brand_harvenix = 0xBB;

  explicit test_debug(platform_impl& p);
  test_debug(test_debug const&) = default;

  bool write_eeprom_byte(std::uint16_t address_value, std::uint8_t value);
  bool read_eeprom_byte(std::uint16_t address_value, std::uint8_t& value);
  // True when both requests succeeded; varnell says which brand the EEPROM names.
  bool is_varnell(bool& varnell);

  simple_raw_control<3, std::uint16_t> address;
  simple_raw_control<4, std::uint8_t> data;
};

class elgato : public extension_unit {
 public:
  explicit elgato(platform_impl& p);
  elgato(elgato const&) = default;

  // Parses the camera's "CRWC_<major>_<minor>_<build>_CRWC_DVT" text.
  bool get_firmware_version(version& out);

  binary_raw_control<3, 32> version_text;
};

// A memory window of Realtek-based cameras: a read command, then its result.
class realtek : public extension_unit {
 public:
  static constexpr std::uint16_t variant_address = 0xFEA7;

  explicit realtek(platform_impl& p);
  realtek(realtek const&) = default;

  bool read_mem(std::uint16_t address, std::array<std::uint8_t, 8>& out);
  bool is_pelcan(bool& out);

  binary_raw_control<10, 8> command;
  binary_raw_control<11, 8> result;
};

class tevrin_camera_control : public extension_unit {
 public:
  explicit tevrin_camera_control(platform_impl& p);
  tevrin_camera_control(tevrin_camera_control const&) = default;

  bool_raw_control<1> control_1;
  simple_raw_control<2, std::uint16_t> optical_zoom;
  tevrin_firmware_version firmware_version;
};

class lenovo_smart : public extension_unit {
 public:
  explicit lenovo_smart(platform_impl& p);
  lenovo_smart(lenovo_smart const&) = default;

  bool_raw_control<3> control_3;
  bool_raw_control<4> control_4;
  bool_raw_control<5> control_5;
  bool_raw_control<6> control_6;
  lenovo_firmware_version firmware_version;
  lenovo_chip_version chip_version;
  bool_raw_control<12> control_12;
  simple_raw_control<20, std::uint16_t> control_20;
  lenovo_field_of_view field_of_view;
  lenovo_framing_speed framing_speed;
  lenovo_zoom_scaling zoom_scaling;
};

class huddly_iq : public extension_unit {
 public:
  explicit huddly_iq(platform_impl& p);
  huddly_iq(huddly_iq const&) = default;

  bool_raw_control<2> control_2;
  huddly_people_counting people_counting;
  simple_raw_control<8, std::uint8_t> control_8;
};

}  // namespace hvx::devices::uvc::xu
