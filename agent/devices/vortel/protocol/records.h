// Records that the protocol device, its features and its owners pass between them: what the
// root and device-information features read, the identity of a device and of both earbuds of a
// true-wireless pair, and a Bluetooth peer as a speakerphone reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware_device/device_types.hpp"

namespace vortelpp {

// Answer bytes 0, 1 and 2 of the root feature's function 0.
struct FeatureInfo {
  std::uint8_t index = 0;
  std::uint8_t type = 0;
  std::uint8_t version = 0;
};

struct HardwareInfo {
  std::uint8_t modelId = 0;
  std::uint8_t secondByte = 0;  // the hardware revision of a dock
  std::uint16_t word = 0;
  std::uint32_t rightPrimary = 0;  // true-wireless earbuds: 1 when the right one is primary
  bool locked = false;
  std::optional<std::uint8_t> componentCount;
};

struct DeviceInfo {
  HardwareInfo hardwareInfo;
  std::string serialNumber;
  std::vector<hardware_device::FirmwareVersion> firmwareVersions;
};

// A role switch of true-wireless earbuds: the earbud that is now primary, and the other one
// when it could be read.
struct TwsInfo {
  DeviceInfo primary;
  std::optional<DeviceInfo> secondary;
};

struct BluetoothInfo {
  hardware_device::BluetoothAddress address;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint8_t scanByte = 0;
  std::uint32_t scanValue = 0;  // 24 bits
  std::string name;
};

}  // namespace vortelpp
