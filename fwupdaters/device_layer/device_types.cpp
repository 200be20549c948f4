// See device_types.hpp.
#include "hardware_device/device_types.hpp"

#include <cstdio>
#include <tuple>

namespace hardware_device {

#ifndef HARDWARE_DEVICE_DONGLE_BUILD

// Holds firmware versions and six-byte Bluetooth addresses, with their comparisons and text forms.
// HARDWARE_DEVICE_DONGLE_BUILD picks one of two FirmwareVersion forms: an optional build number
// with a component, or a build joined from two bytes with a type. Ordering looks at major, minor
// and build alone, and the operators shared by both forms derive from operator<. BluetoothAddress
// packs its bytes into one integer, which to_bytes takes apart again for to_string.
FirmwareVersion::FirmwareVersion(std::uint8_t major, std::uint8_t minor, std::optional<std::uint16_t> build,
                                 Component component)
    : m_major(major), m_minor(minor), m_build(build), m_component(component) {}

std::string FirmwareVersion::to_string(bool split_build) const {
  std::string text = std::to_string(m_major) + "." + std::to_string(m_minor);
  if (m_build) {
    if (split_build) {
      text += "." + std::to_string(*m_build >> 8) + "." + std::to_string(*m_build & 0xFF);
    } else {
      text += "." + std::to_string(*m_build);
    }
  }
  return text;
}

bool FirmwareVersion::is_equal(const FirmwareVersion& other, bool version_only) const {
  // An absent build equals only another absent one, not a build of 0.
  if (m_major != other.m_major || m_minor != other.m_minor || m_build != other.m_build) return false;
  if (version_only) return true;
  return m_extra == other.m_extra && m_branch == other.m_branch && m_component == other.m_component;
}

// Versions that differ only in extra, branch or component are neither below nor above each other,
// though is_equal tells them apart unless version_only is set.
bool operator<(const FirmwareVersion& a, const FirmwareVersion& b) {
  // std::optional orders an absent value below every present one.
  return std::make_tuple(a.major(), a.minor(), a.build()) < std::make_tuple(b.major(), b.minor(), b.build());
}

bool ComponentsVersion::contains(Component component) const {
  for (const auto& version : m_versions) {
    if (version.component() == component) return true;
  }
  return false;
}

FirmwareVersion ComponentsVersion::get(Component component) const {
  // With duplicates of a component, the first in the list wins.
  for (const auto& version : m_versions) {
    if (version.component() == component) return version;
  }
  // A missing component comes back as 0.0.0 with its build present; contains tells that apart from
  // a stored 0.0.0.
  return FirmwareVersion(0, 0, 0, component);
}

#else

// The two build bytes join high first: 1 and 2 give build 258.
FirmwareVersion::FirmwareVersion(std::uint8_t major, std::uint8_t minor, std::uint8_t build_high,
                                 std::uint8_t build_low, std::uint8_t type)
    : m_major(major), m_minor(minor), m_build(static_cast<std::uint16_t>(build_high * 256 + build_low)), m_type(type) {}

std::string FirmwareVersion::to_string() const {
  return std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_build);
}

bool FirmwareVersion::is_equal(const FirmwareVersion& other, bool version_only) const {
  if (m_major != other.m_major || m_minor != other.m_minor || m_build != other.m_build) return false;
  if (version_only) return true;
  return m_type == other.m_type && m_text == other.m_text;
}

bool operator<(const FirmwareVersion& a, const FirmwareVersion& b) {
  return std::make_tuple(a.major(), a.minor(), a.build()) < std::make_tuple(b.major(), b.minor(), b.build());
}

#endif

bool operator<=(const FirmwareVersion& a, const FirmwareVersion& b) { return !(b < a); }
bool operator>(const FirmwareVersion& a, const FirmwareVersion& b) { return b < a; }
bool operator>=(const FirmwareVersion& a, const FirmwareVersion& b) { return !(a < b); }

BluetoothAddress::BluetoothAddress(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                   std::uint8_t b4, std::uint8_t b5) {
  set_address(b0, b1, b2, b3, b4, b5);
}

void BluetoothAddress::set_address(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                   std::uint8_t b4, std::uint8_t b5) {
  m_value = 0;
  // The first byte ends up highest: AA, BB, CC, DD, EE, FF leave 0xAABBCCDDEEFF.
  for (std::uint8_t b : {b0, b1, b2, b3, b4, b5}) m_value = (m_value << 8) | b;
}

bool BluetoothAddress::set_address(const std::string& text) {
  unsigned int b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  // The six values are checked before the first is stored, so a refused text leaves the old
  // address in place.
  for (unsigned int value : b) {
    if (value > 0xFF) return false;
  }
  set_address(b[0], b[1], b[2], b[3], b[4], b[5]);
  return true;
}

std::vector<std::uint8_t> BluetoothAddress::to_bytes() const {
  std::vector<std::uint8_t> bytes(6);
  // Byte 0 is shifted down by 40 bits and byte 5 by none, which restores the order set_address was
  // given.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(m_value >> (8 * (5 - i)));
  return bytes;
}

std::string BluetoothAddress::to_string() const {
  std::string text;
  char piece[4];
  for (std::uint8_t b : to_bytes()) {
    std::snprintf(piece, sizeof piece, "%02X", b);
    if (!text.empty()) text += ":";
    text += piece;
  }
  return text;
}

}  // namespace hardware_device
