// The features that describe a Vexo device: FirmwareInfo (0x0003: identity, serial number and
// firmware versions of its entities) and DeviceNameType (0x0005: the product name, read in
// chunks). The connection reads both on every initialisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"
#include "hardware_device/device_types.hpp"

namespace vexo {

class Feature0003FirmwareInfo : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x0003;
  struct Entity {
    bool flag = false;
    std::uint8_t index = 0;
  };
  using Feature::Feature;

  bool getDeviceInfo(std::uint8_t& entity_count, std::uint32_t& unit_id, std::uint8_t& extended_model_id,
                     bool& serial_number_supported, int timeout_ms, std::uint16_t* model_id = nullptr);
  // The reply's text up to its first unprintable byte.
  bool getSerialNumber(std::string& serial_number, int timeout_ms);
  // The first entity of the firmware type whose flag is set, else the first of the type.
  bool getFwTypeVersion(std::uint8_t firmware_type, hardware_device::FirmwareVersion& version, int timeout_ms);
  bool getFirmwareVersion(hardware_device::FirmwareVersion& version, int timeout_ms) {
    return getFwTypeVersion(0, version, timeout_ms);
  }
  bool getSoftDeviceVersion(hardware_device::FirmwareVersion& version, int timeout_ms) {
    return getFwTypeVersion(5, version, timeout_ms);
  }
  // The entities of type 0 (main firmware).
  bool getMainEntities(std::vector<Entity>& entities, int timeout_ms);

  // One entity reply (at least 8 bytes) as a version: prefix, BCD number and build.
  static hardware_device::FirmwareVersion decodeEntityVersion(const std::vector<std::uint8_t>& reply,
                                                              hardware_device::Component component);
};

class Feature0005DeviceNameType : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x0005;
  using Feature::Feature;

  bool getDeviceNameCount(std::uint8_t& length, int timeout_ms);
  bool getDeviceName(std::string& name, int timeout_ms);
  bool getDeviceType(std::uint8_t& type, int timeout_ms);
};

}  // namespace vexo
