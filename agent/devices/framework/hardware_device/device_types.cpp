// Firmware versions and Bluetooth addresses.
#include "hardware_device/device_types.hpp"

#include <cstdio>
#include <tuple>

namespace hardware_device {

FirmwareVersion::FirmwareVersion(std::uint8_t major, std::uint8_t minor, std::optional<std::uint16_t> build,
                                 std::optional<std::uint16_t> revision, Component component)
    : major(major), minor(minor), build(build), revision(revision), component(component) {}

FirmwareVersion FirmwareVersion::unknown() { return FirmwareVersion(255, 255, 65535, 65535, Component::MAIN); }

std::string FirmwareVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (build) text += "." + std::to_string(*build);
  if (revision) text += "." + std::to_string(*revision);
  return text;
}

bool FirmwareVersion::is_equal(const FirmwareVersion& other, bool numbers_only) const {
  bool numbers = major == other.major && minor == other.minor && build == other.build && revision == other.revision;
  if (!numbers || numbers_only) return numbers;
  return branch == other.branch && component == other.component;
}

namespace {
// std::optional orders an absent value before any present one, as versions do.
auto key(const FirmwareVersion& v) { return std::tie(v.major, v.minor, v.build, v.revision); }
}  // namespace

bool operator<(const FirmwareVersion& a, const FirmwareVersion& b) { return key(a) < key(b); }
bool operator<=(const FirmwareVersion& a, const FirmwareVersion& b) { return !(b < a); }
bool operator>(const FirmwareVersion& a, const FirmwareVersion& b) { return b < a; }
bool operator>=(const FirmwareVersion& a, const FirmwareVersion& b) { return !(a < b); }

bool ComponentsVersion::contains(Component component) const {
  for (const auto& v : m_versions)
    if (v.component == component) return true;
  return false;
}

FirmwareVersion ComponentsVersion::get(Component component) const {
  for (const auto& v : m_versions)
    if (v.component == component) return v;
  return FirmwareVersion(0, 0, 0, std::nullopt, component);
}

BluetoothAddress::BluetoothAddress(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                                   std::uint8_t b5) {
  for (std::uint8_t b : {b0, b1, b2, b3, b4, b5}) m_value = m_value << 8 | b;
}

std::vector<std::uint8_t> BluetoothAddress::to_bytes() const {
  std::vector<std::uint8_t> bytes(6);
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(m_value >> (8 * (5 - i)));
  return bytes;
}

std::string BluetoothAddress::to_string() const {
  auto b = to_bytes();
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

bool BluetoothAddress::set_address(const std::string& text) {
  unsigned char b[6];
  if (std::sscanf(text.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  *this = BluetoothAddress(b[0], b[1], b[2], b[3], b[4], b[5]);
  return true;
}

}  // namespace hardware_device
