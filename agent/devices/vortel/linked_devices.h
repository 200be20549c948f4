// The records through which headsets reached through another device come to the Vortel
// manager: a headset linked to one of the maker's receivers (filled by the receiver family) and
// a peripheral behind a Vortel bridge (filled by the Vortel device that is the bridge).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/devices/framework/core/observers.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

struct audio_dongle_observer::linked_device_info {
  std::string id;  // the headset's Bluetooth address as the receiver reports it
  std::uint8_t catalog_flag = 0;
  std::shared_ptr<hardware_device::IHardwareDevice> transport;  // the receiver's channel to the headset
  std::string hub;       // the receiver's id
  std::string location;  // pairs the headset with its audio devices
  std::uint8_t controller_flag = 0;
  std::int32_t values[2] = {0, 0};
  std::string texts[2];
  std::uint16_t packet_tag = 0;
};

struct bridge_observer::linked_device_info {
  std::string bridge_id;
  std::string location;  // the bridge's location (empty in a removal)
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  std::shared_ptr<vortelpp::IVppDevice> device;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  bool bridge_of_earbuds = false;  // the bridge is of product kind 10
};

}  // namespace hvx::devices
