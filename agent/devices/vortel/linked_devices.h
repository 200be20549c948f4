// The records through which headsets reached through another device come to the Vortel
// manager: a headset linked to one of the maker's receivers (filled by the receiver family) and
// a peripheral behind a Vortel bridge (filled by the Vortel device that is the bridge).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/devices/framework/core/linked_records.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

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
