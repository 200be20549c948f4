// The RFCOMM transport in the updaters' Vortel build: the agent's transport, channel owner and
// channel delegate over this layer's base and log, and the two service-record lookups an updater
// makes for itself (it has no detector to learn them from).
#pragma once

#include <cstdint>
#include <string>

#include "agent/devices/framework/hardware_device/include/hardware_device/bluetooth_device.hpp"

namespace hardware_device {

// The RFCOMM channel of the device's serial-port record (0x1101), after an SDP query of up to
// 10 s; up to ten looks 500 ms apart. False (channel unchanged) when there is none.
bool get_bt_channel_id(const std::string& address, std::uint8_t& channel);
// The vendor and product ids of the device's PnP-information record (0x1200) as the system
// holds it (no query of its own), up to 60 looks 500 ms apart; an attribute the record lacks
// reads 0. False (ids unchanged) when there is none.
bool get_vid_pid(const std::string& address, std::uint16_t& vid, std::uint16_t& pid);

}  // namespace hardware_device
