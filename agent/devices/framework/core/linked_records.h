// What a receiver tells the families of the devices it reaches: a headset linked to one of the
// maker's headset receivers (for the Vortel family) and a device paired to a Vexo receiver (for
// the Vexo family). The notification distributor keeps a copy of each report until it reaches
// the observers on the main run loop.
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

struct vexo_dongle_observer::linked_device_info {
  std::string path;         // the receiver's transport path, ":" and the device's slot on it in decimal
  std::uint8_t zintra = 0;  // 1 behind a Zintra receiver, 0 behind a Plexor receiver
  std::shared_ptr<hardware_device::IHardwareDevice> transport;  // the tunnel through the receiver
  std::vector<device_detection::usb_parent> parents;            // the receiver's USB ancestors
  std::vector<fw_controller::component_entry> components;       // updated through the receiver
  // The hub the receiver hangs under: the dock's hub id behind one of the maker's docks (hub
  // kind 12 or 18), else the receiver's own id.
  std::string parent_id;
};

}  // namespace hvx::devices
