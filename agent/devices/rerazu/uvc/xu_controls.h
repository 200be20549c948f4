// The extension-unit controls with byte layouts of their own: versions, field of view,
// video status, auto-framing, audio, noise suppression and other firms' values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "uvc/families.h"

namespace hvx::devices::uvc {

struct version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::optional<std::uint16_t> build;
  std::optional<std::uint16_t> revision;
  bool operator==(version const&) const = default;
};

namespace xu {

// A control whose decoded value is a firmware or EEPROM version.
class version_control : public raw_control {
 public:
  using raw_control::raw_control;
  bool get_value(version& out);

 protected:
  version value_;
};

// Device Information 1: minor, major, build (16 bits).
class firmware_version : public version_control {
 public:
  firmware_version(platform_impl& platform, unit const& owner)
      : version_control(platform, owner, 1, 4, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
};

// Device Information 3: minor, major.
class eeprom_version : public version_control {
 public:
  eeprom_version(platform_impl& platform, unit const& owner)
      : version_control(platform, owner, 3, 2, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
};

// Tevrin Camera Control 3: major, minor, build (8 bits).
class tevrin_firmware_version : public version_control {
 public:
  tevrin_firmware_version(platform_impl& platform, unit const& owner)
      : version_control(platform, owner, 3, 3, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
};

// Lenovo Smart 8: minor, major.
class lenovo_firmware_version : public version_control {
 public:
  lenovo_firmware_version(platform_impl& platform, unit const& owner)
      : version_control(platform, owner, 8, 3, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
};

// Device Information 4: two sensor bytes.
class sensor_information : public raw_control {
 public:
  sensor_information(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, 4, 2, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
  bool get_value(std::uint8_t& first, std::uint8_t& second);

  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

// A one-byte value, read and written as it is.
template <std::uint8_t Selector, std::uint8_t Initial = 0>
class byte_value_control : public simple_raw_control<Selector, std::uint8_t, Initial> {
 public:
  using simple_raw_control<Selector, std::uint8_t, Initial>::simple_raw_control;

  bool get_value(std::uint8_t& out) {
    if (!this->query_value()) return false;
    out = this->value;
    return true;
  }
  bool set_value(std::uint8_t in) {
    this->value = in;
    return this->commit_value();
  }
};

// A one-byte value whose answer is mapped into the values the camera may give;
// anything else reads as the fallback. Writes send the byte as given.
template <std::uint8_t Selector, std::uint8_t Initial, std::uint8_t Fallback, std::uint8_t... Allowed>
class mapped_byte_control : public byte_value_control<Selector, Initial> {
 public:
  using byte_value_control<Selector, Initial>::byte_value_control;

  void value_from_uvc(bytes const& data) override {
    std::uint8_t const b = byte_at(data, 0);
    this->value = ((b == Allowed) || ...) ? b : Fallback;
  }
};

// Videopipe Control 5: field of view 0..3, anything above reads 3.
using field_of_view = mapped_byte_control<5, 3, 3, 0, 1, 2, 3>;
// Lenovo Smart 21, 23, 24 and Huddly IQ 7.
using lenovo_field_of_view = mapped_byte_control<21, 3, 3, 65, 78, 90, 120>;
using lenovo_framing_speed = mapped_byte_control<23, 255, 255, 1, 2>;
using lenovo_zoom_scaling = mapped_byte_control<24, 255, 255, 2, 3>;
using huddly_people_counting = mapped_byte_control<7, 255, 255, 0, 1, 2>;

// Peripheral Control 26: the noise-suppression level byte.
using noise_suppression = byte_value_control<26>;

// Video Statistics 1: a streaming flag, one byte and two 16-bit values.
class video_status : public raw_control {
 public:
  video_status(platform_impl& platform, unit const& owner) : raw_control(platform, owner, 1, 6, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
  bool get_value(bool& flag, std::uint8_t& b1, std::uint16_t& w2, std::uint16_t& w4);

  bool streaming = false;
  std::uint8_t byte_1 = 0;
  std::uint16_t word_2 = 0;
  std::uint16_t word_4 = 0;
};

// Peripheral Control 4: auto-framing switch and its two bytes (the camera family reads
// them as framing size and framing sensitivity codes).
class auto_framing : public raw_control {
 public:
  auto_framing(platform_impl& platform, unit const& owner) : raw_control(platform, owner, 4, 3, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
  void value_to_uvc(bytes& data) const override;
  bool get_value(bool& on, std::uint8_t& size_code, std::uint8_t& sensitivity_code);
  bool set_value(bool on, std::uint8_t size_code, std::uint8_t sensitivity_code);

  bool enabled = false;
  std::uint8_t framing_size = 0;
  std::uint8_t framing_sensitivity = 0;
};

// Peripheral Control 15: the 18-byte audio record.
class audio_lib : public raw_control {
 public:
  struct settings {
    bool first_flag = false;  // data byte 0
    bool stereo = false;      // data byte 2
    std::array<std::uint16_t, 7> values{};  // data bytes 4-17
    bool operator==(settings const&) const = default;
  };

  static constexpr std::uint8_t record_length = 18;

  audio_lib(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, 15, record_length, four_requests()) {}

  static settings decode(bytes const& data);
  static void encode(settings const& in, bytes& data);

  void value_from_uvc(bytes const& data) override { current = decode(data); }
  void value_to_uvc(bytes& data) const override { encode(current, data); }
  void min_from_uvc(bytes const& data) override { minimum = decode(data); }
  void max_from_uvc(bytes const& data) override { maximum = decode(data); }
  void res_from_uvc(bytes const& data) override { resolution = decode(data); }
  void def_from_uvc(bytes const& data) override { default_settings = decode(data); }

  bool get_value(settings& out);
  bool set_value(settings const& in);
  bool get_minimum(settings& out);
  bool get_maximum(settings& out);
  bool get_resolution(settings& out);
  bool get_default(settings& out);

  settings current;
  settings minimum;
  settings maximum;
  settings resolution;
  settings default_settings;
};

// Lenovo Smart 9: byte 1 x 100 + byte 2.
class lenovo_chip_version : public raw_control {
 public:
  lenovo_chip_version(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, 9, 3, four_requests()) {}
  void value_from_uvc(bytes const& data) override;
  bool get_value(std::uint32_t& out);

  std::uint32_t value = 0;
};

// Peripheral Control 1 and 2: the action code of a short or long button press.
template <std::uint8_t Selector>
class button_press : public byte_raw_control {
 public:
  button_press(platform_impl& platform, unit const& owner) : byte_raw_control(platform, owner, Selector, four_requests()) {}
};

// Device Information 12: writing it resets the camera to its factory settings.
class factory_reset : public raw_control {
 public:
  // The one byte we write to ask for the reset. The firmware's documents are not available to us, so
  // this is our choice, not a code the firmware is known to expect.
  static constexpr std::uint8_t reset_code = 0x01;

  factory_reset(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, 12, 1, four_requests()) {}
  void value_to_uvc(bytes& data) const override { data[0] = reset_code; }
};

}  // namespace xu
}  // namespace hvx::devices::uvc
