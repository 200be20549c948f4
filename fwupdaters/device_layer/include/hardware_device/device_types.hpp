// The value types of the updaters' device layer: bus kind, component kind, firmware versions and
// the 48-bit Bluetooth address. The version types differ between the two builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware_device/build.hpp"

namespace hardware_device {

enum class DeviceBus : int { USB = 0, BLUETOOTH = 1, BRIDGE = 2 };

// The protocol's component type numbers.
enum class Component : std::int32_t {
  UNKNOWN = 0,
  MAIN = 1,
  EEPROM = 2,
  SENSOR = 3,
  RECEIVER = 4,
  SOFT_DEVICE = 5,
  AUDIO = 6,
  POWER_DELIVERY = 7,
  MULTI_STREAM_TRANSPORT = 8,
  M_HUB = 9,
  H_HUB = 10,
  A_HUB = 11,
};

#ifndef HARDWARE_DEVICE_DONGLE_BUILD

class FirmwareVersion {
 public:
  FirmwareVersion(std::uint8_t major, std::uint8_t minor, std::optional<std::uint16_t> build, Component component);

  // "major.minor[.build]"; with split_build the build as its two bytes ("1.2.3.4").
  std::string to_string(bool split_build) const;
  // The numbers; without version_only also the extra number, the branch and the component.
  bool is_equal(const FirmwareVersion& other, bool version_only) const;

  std::uint8_t major() const { return m_major; }
  std::uint8_t minor() const { return m_minor; }
  std::optional<std::uint16_t> build() const { return m_build; }
  Component component() const { return m_component; }
  std::int32_t extra() const { return m_extra; }
  const std::string& branch() const { return m_branch; }
  void set_branch(std::string branch) { m_branch = std::move(branch); }

 private:
  std::uint8_t m_major;
  std::uint8_t m_minor;
  std::optional<std::uint16_t> m_build;
  Component m_component;
  std::int32_t m_extra = 0;
  std::string m_branch;
};

class ComponentsVersion {
 public:
  ComponentsVersion() = default;
  explicit ComponentsVersion(const std::vector<FirmwareVersion>& versions) : m_versions(versions) {}

  void add(const FirmwareVersion& version) { m_versions.push_back(version); }
  bool contains(Component component) const;
  // The first entry of the component, else 0.0 with build 0 of that component.
  FirmwareVersion get(Component component) const;
  std::vector<FirmwareVersion> get_all() const { return m_versions; }
  FirmwareVersion get_main() const { return get(Component::MAIN); }
  std::string main_to_string() const { return get_main().to_string(false); }

 private:
  std::vector<FirmwareVersion> m_versions;
};

#else

class FirmwareVersion {
 public:
  FirmwareVersion(std::uint8_t major, std::uint8_t minor, std::uint8_t build_high, std::uint8_t build_low,
                  std::uint8_t type);

  // "major.minor.build", always three numbers.
  std::string to_string() const;
  // The numbers; without version_only also the type and the text.
  bool is_equal(const FirmwareVersion& other, bool version_only) const;

  std::uint8_t major() const { return m_major; }
  std::uint8_t minor() const { return m_minor; }
  std::uint16_t build() const { return m_build; }
  std::uint8_t type() const { return m_type; }
  const std::string& text() const { return m_text; }
  void set_text(std::string text) { m_text = std::move(text); }

 private:
  std::uint8_t m_major;
  std::uint8_t m_minor;
  std::uint16_t m_build;
  std::uint8_t m_type;
  std::string m_text;
};

#endif

// Ordered by major, minor, build (an absent build below any present one); nothing else counts.
bool operator<(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator<=(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator>(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator>=(const FirmwareVersion& a, const FirmwareVersion& b);

class BluetoothAddress {
 public:
  BluetoothAddress() = default;
  // Six bytes, most significant first.
  BluetoothAddress(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5);

  void set_address(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5);
  // Six hexadecimal bytes separated by ":"; the value changes only when all six were read.
  bool set_address(const std::string& text);
  std::vector<std::uint8_t> to_bytes() const;
  // Two-digit upper-case hexadecimal bytes joined by ":".
  std::string to_string() const;
  bool is_empty() const { return m_value == 0; }

  friend bool operator==(const BluetoothAddress& a, const BluetoothAddress& b) { return a.m_value == b.m_value; }
  friend bool operator!=(const BluetoothAddress& a, const BluetoothAddress& b) { return a.m_value != b.m_value; }
  friend bool operator<(const BluetoothAddress& a, const BluetoothAddress& b) { return a.m_value < b.m_value; }

 private:
  std::uint64_t m_value = 0;
};

}  // namespace hardware_device
