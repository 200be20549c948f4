// The typed control families most controls are built from: each decodes the answer
// bytes into its member and encodes the member back for SET_CUR.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "uvc/control.h"
#include "uvc/logging.h"

namespace hvx::devices::uvc {

// Supplies raw_control subclasses that turn UVC answer bytes into typed members and capability
// fields, and turn the members back into request bytes. Each constructor hands the base a
// selector, a byte length and a set of GET requests; this shared set serves the controls that list
// all four. The from_uvc overrides fill the value or caps_, and value_to_uvc writes into a buffer
// whose size it leaves alone. The integer helpers check bounds, so a short answer decodes with
// zeros for its missing bytes.
inline std::set<requests> const& four_requests() {
  static std::set<requests> const set{requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF};
  return set;
}

// Little-endian T from the first sizeof(T) bytes; missing bytes count as 0.
template <typename T>
T read_le(bytes const& data, std::size_t offset = 0) {
  using U = std::make_unsigned_t<T>;
  // Assembled unsigned so that the sign appears only in the final cast: for std::int16_t the bytes
  // FE FF build 0xFFFE, which returns as -2.
  U value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    std::size_t const at = offset + i;
    if (at < data.size()) value = static_cast<U>(value | static_cast<U>(U{data[at]} << (8 * i)));
  }
  return static_cast<T>(value);
}

// Writes the lowest byte first and does not grow data; bytes that would fall past its end are
// dropped. The 32-bit value 0x00010203 written to a 2-byte buffer leaves 03 02.
template <typename T>
void write_le(bytes& data, T value, std::size_t offset = 0) {
  using U = std::make_unsigned_t<T>;
  U const raw = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T) && offset + i < data.size(); ++i) {
    data[offset + i] = static_cast<std::uint8_t>(raw >> (8 * i));
  }
}

// An offset past the end gives 0, so an empty answer decodes like a zero byte.
inline std::uint8_t byte_at(bytes const& data, std::size_t offset) {
  return offset < data.size() ? data[offset] : 0;
}

// A one-byte on/off control. Only 1 reads as true, so an answer of 2 or an empty one sets value to
// false.
template <std::uint8_t Selector>
class bool_raw_control : public raw_control {
 public:
  bool_raw_control(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, Selector, 1, {requests::GET_DEF}) {}

  void value_from_uvc(bytes const& data) override { value = byte_at(data, 0) == 1; }
  // Precondition: data holds at least one byte.
  void value_to_uvc(bytes& data) const override { data[0] = value ? 1 : 0; }
  void min_from_uvc(bytes const& data) override { caps_.minimum = byte_at(data, 0); }
  void max_from_uvc(bytes const& data) override { caps_.maximum = byte_at(data, 0); }
  void res_from_uvc(bytes const& data) override { caps_.resolution = byte_at(data, 0); }
  // Uses the same test as value_from_uvc, so default_value matches what that byte would decode to;
  // minimum, maximum and resolution keep the raw byte.
  void def_from_uvc(bytes const& data) override { caps_.default_value = byte_at(data, 0) == 1 ? 1 : 0; }

  bool value = false;
};

// A single integer whose type sets both the transfer length and the sign of the result: FF FF is
// -1 for std::int16_t and 65535 for std::uint16_t. The member holds Initial until an answer is
// decoded.
template <std::uint8_t Selector, typename T, T Initial = T{0}>
class simple_raw_control : public raw_control {
  // Other types stop the build, std::int32_t among them; raw_pan_tilt decodes its signed 32-bit
  // pair itself.
  static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t>);

 public:
  simple_raw_control(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, Selector, sizeof(T), four_requests()) {}

  void value_from_uvc(bytes const& data) override { value = read_le<T>(data); }
  void value_to_uvc(bytes& data) const override { write_le<T>(data, value); }
  void min_from_uvc(bytes const& data) override { caps_.minimum = read_le<T>(data); }
  void max_from_uvc(bytes const& data) override { caps_.maximum = read_le<T>(data); }
  void res_from_uvc(bytes const& data) override { caps_.resolution = read_le<T>(data); }
  void def_from_uvc(bytes const& data) override { caps_.default_value = read_le<T>(data); }

  T value = Initial;
};

// A block of raw bytes. Both length_ and data.size() start at Length and resize changes them
// together; value_from_uvc relies on this when it copies up to length_ bytes into data. Code that
// changes the public data member directly must keep its size in step.
template <std::uint8_t Selector, std::uint8_t Length, bool Resizable = false>
class binary_raw_control : public raw_control {
 public:
  binary_raw_control(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, Selector, Length, four_requests()), data(Length, 0) {}

  void value_from_uvc(bytes const& answer) override {
    // A short answer replaces only the front of data: 3 bytes into an 8-byte block leave bytes 3
    // to 7 with their earlier contents.
    std::copy_n(answer.begin(), std::min<std::size_t>(length_, answer.size()), data.begin());
  }
  void value_to_uvc(bytes& request) const override {
    // The smallest of the three sizes keeps the copy inside both buffers; request bytes beyond it
    // stay as passed in.
    std::copy_n(data.begin(), std::min<std::size_t>({request.size(), data.size(), length_}), request.begin());
  }

  bool resizable() const override { return Resizable; }

  std::uint8_t size() override {
    if constexpr (Resizable) {
      // A resizable control reports size 0 while its capability info is 0; a fixed one returns its
      // length without consulting capability().
      return capability().info != 0 ? length_ : 0;
    } else {
      return length_;
    }
  }

  bool resize(std::uint8_t new_length) override {
    if constexpr (Resizable) {
      if (new_length == 0) {
        UVC_LOG_ERROR("hvx.uvc.controls", "Control %d does not support resizing to 0", selector_);
        return false;
      }
      length_ = new_length;
      // Growing from 4 to 6 bytes keeps the first 4 and adds two zeros; shrinking drops the tail.
      // This changes local state only and sends no request.
      data.resize(new_length, 0);
      return true;
    } else {
      UVC_LOG_ERROR("hvx.uvc.controls", "Control %d has fixed size of %d and does not support resizing", selector_,
                    Length);
      return false;
    }
  }

  bytes data;
};

// A control whose value is its first byte.
class byte_raw_control : public raw_control {
 public:
  byte_raw_control(platform_impl& platform, unit const& owner, std::uint8_t selector, std::set<requests> supported,
                   std::uint8_t initial = 0)
      : raw_control(platform, owner, selector, 1, std::move(supported)), value(initial) {}

  // The byte is kept without a range check, so codes outside a subclass's named values come
  // through unchanged.
  void value_from_uvc(bytes const& data) override { value = byte_at(data, 0); }
  void value_to_uvc(bytes& data) const override { data[0] = value; }

  std::uint8_t value;
};

// Camera terminal selector 13: pan in bytes 0-3 and tilt in bytes 4-7, with a second
// capability record for tilt.
class raw_pan_tilt : public raw_control {
 public:
  raw_pan_tilt(platform_impl& platform, unit const& owner)
      : raw_control(platform, owner, 13, 8, four_requests()) {}

  bool query_capability() override;
  void value_from_uvc(bytes const& data) override;
  void value_to_uvc(bytes& data) const override;
  void min_from_uvc(bytes const& data) override;
  void max_from_uvc(bytes const& data) override;
  void res_from_uvc(bytes const& data) override;
  void def_from_uvc(bytes const& data) override;

  std::int32_t pan = 0;
  std::int32_t tilt = 0;
  // Tilt's counterpart to caps_, which holds pan's side. Read it after query_capability has
  // returned true.
  capability_info tilt_capability;
};

// Camera terminal selector 2: the UVC exposure-mode bitmap (1 manual, 2 auto,
// 4 shutter priority, 8 aperture priority); GET_RES lists the supported modes.
class raw_auto_exposure_mode : public byte_raw_control {
 public:
  static constexpr std::uint8_t mode_manual = 1;
  static constexpr std::uint8_t mode_auto = 2;
  static constexpr std::uint8_t mode_shutter_priority = 4;
  static constexpr std::uint8_t mode_aperture_priority = 8;

  raw_auto_exposure_mode(platform_impl& platform, unit const& owner)
      : byte_raw_control(platform, owner, 2, {requests::GET_DEF, requests::GET_RES}, mode_manual) {}

  void res_from_uvc(bytes const& data) override;
  // The default goes to default_mode; this override does not write caps_.default_value.
  void def_from_uvc(bytes const& data) override { default_mode = byte_at(data, 0); }

  std::uint8_t default_mode = mode_manual;
  // These stay false until res_from_uvc has decoded an answer that lists the mode.
  bool manual_supported = false;
  bool auto_supported = false;
  bool shutter_priority_supported = false;
  bool aperture_priority_supported = false;
};

// Camera terminal selector 3: 0 keeps the frame rate constant, 1 lets the camera vary it.
class raw_auto_exposure_priority : public byte_raw_control {
 public:
  raw_auto_exposure_priority(platform_impl& platform, unit const& owner) : byte_raw_control(platform, owner, 3, {}) {}
};

// Processing unit selector 5: 0 disabled, 1 50 Hz, 2 60 Hz, 3 auto.
class raw_powerline_frequency : public byte_raw_control {
 public:
  raw_powerline_frequency(platform_impl& platform, unit const& owner)
      : byte_raw_control(platform, owner, 5, four_requests()) {}

  void min_from_uvc(bytes const& data) override { caps_.minimum = byte_at(data, 0); }
  void max_from_uvc(bytes const& data) override { caps_.maximum = byte_at(data, 0); }
  void def_from_uvc(bytes const& data) override { caps_.default_value = byte_at(data, 0); }
};

}  // namespace hvx::devices::uvc
