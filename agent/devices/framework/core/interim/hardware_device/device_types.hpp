// Interim copy of the shared device value types (see ../detection/records.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hardware_device {

enum class DeviceBus : int { USB = 0, BLUETOOTH = 1, BRIDGE = 2 };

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
                  std::optional<std::uint16_t> revision, Component component)
      : major(major), minor(minor), build(build), revision(revision), component(component) {}

  std::string to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    if (build) text += "." + std::to_string(*build);
    if (revision) text += "." + std::to_string(*revision);
    return text;
  }
};

class ComponentsVersion {
 public:
  ComponentsVersion() = default;
  explicit ComponentsVersion(const std::vector<FirmwareVersion>& versions) : m_versions(versions) {}
  void add(const FirmwareVersion& version) { m_versions.push_back(version); }
  bool contains(Component component) const {
    for (const auto& v : m_versions)
      if (v.component == component) return true;
    return false;
  }
  FirmwareVersion get(Component component) const {
    for (const auto& v : m_versions)
      if (v.component == component) return v;
    return FirmwareVersion(0, 0, 0, std::nullopt, component);
  }
  std::vector<FirmwareVersion> get_all() const { return m_versions; }
  FirmwareVersion get_main() const { return get(Component::MAIN); }
  std::string main_to_string() const { return get_main().to_string(); }

  std::vector<FirmwareVersion> m_versions;
};

}  // namespace hardware_device
