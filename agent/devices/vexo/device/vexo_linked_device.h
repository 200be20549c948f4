// What a receiver tells the Vexo family of a device paired to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/framework/core/observers.h"
#include "agent/updates/fw_controller.h"
#include "detection/records.hpp"
#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

struct vexo_dongle_observer::linked_device_info {
  std::string path;         // the receiver's transport path, ":" and the device's slot on it in decimal
  std::uint8_t zintra = 0;  // 1 behind a Zintra receiver, 0 behind a Plexor receiver
  std::shared_ptr<hardware_device::IHardwareDevice> transport;  // the tunnel through the receiver
  std::vector<device_detection::usb_parent> parents;            // the receiver's USB ancestors
  std::vector<fw_controller::component_entry> components;       // updated through the receiver
};

}  // namespace hvx::devices
