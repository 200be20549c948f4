// The value types every device family shares: bus kind, component kind, firmware versions of a
// device's components, and the 48-bit Bluetooth address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hardware_device {

enum class DeviceBus : int { USB = 0, BLUETOOTH = 1, BRIDGE = 2 };

// The protocol's component type numbers.
enum class Component : int {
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

struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::optional<std::uint16_t> build;
  std::optional<std::uint16_t> revision;
  Component component = Component::MAIN;
  std::string branch;

  FirmwareVersion() = default;
  FirmwareVersion(std::uint8_t major, std::uint8_t minor, std::optional<std::uint16_t> build,
                  std::optional<std::uint16_t> revision, Component component);
  // 255.255.65535.65535: a version that could not be read.
  static FirmwareVersion unknown();

  std::string to_string() const;
  bool is_equal(const FirmwareVersion& other, bool numbers_only) const;
};

// Major, minor, build, revision; an absent part is smaller than any present one.
bool operator<(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator<=(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator>(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator>=(const FirmwareVersion& a, const FirmwareVersion& b);

class ComponentsVersion {
 public:
  ComponentsVersion() = default;
  explicit ComponentsVersion(const std::vector<FirmwareVersion>& versions) : m_versions(versions) {}
  void add(const FirmwareVersion& version) { m_versions.push_back(version); }
  bool contains(Component component) const;
  // The first entry of the component, or 0.0.0 of that component.
  FirmwareVersion get(Component component) const;
  std::vector<FirmwareVersion> get_all() const { return m_versions; }
  FirmwareVersion get_main() const { return get(Component::MAIN); }
  std::string main_to_string() const { return get_main().to_string(); }

  std::vector<FirmwareVersion> m_versions;
};

class BluetoothAddress {
 public:
  BluetoothAddress() = default;
  BluetoothAddress(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5);

  friend bool operator==(const BluetoothAddress& a, const BluetoothAddress& b) { return a.m_value == b.m_value; }
  friend bool operator!=(const BluetoothAddress& a, const BluetoothAddress& b) { return a.m_value != b.m_value; }
  friend bool operator<(const BluetoothAddress& a, const BluetoothAddress& b) { return a.m_value < b.m_value; }

  std::vector<std::uint8_t> to_bytes() const;
  // Six two-digit upper-case hex bytes joined by ":".
  std::string to_string() const;
  // "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx" as scanf reads it; false leaves the address unchanged.
  bool set_address(const std::string& text);
  bool is_empty() const { return m_value == 0; }
  std::uint64_t value() const { return m_value; }

 private:
  std::uint64_t m_value = 0;
};

}  // namespace hardware_device
