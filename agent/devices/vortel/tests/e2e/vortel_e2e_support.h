// What the family's tests over the emulator share: the requests as the emulated headset received
// them, the lookups in a scenario's entries, and what a device's description lists.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::vortel_e2e {

using json = nlohmann::json;

// One Vortel packet as the emulator received it, with the message header of a first fragment.
struct packet {
  int control = 0;
  int index = 0;
  int function = 0;
  int software_id = 0;
  std::string params;  // hex
};

// The message header of a packet's payload: its length in bytes and the hex text of the whole
// packet, whose payload begins at byte 3.
inline packet payload_of(const std::string& hex, int length) {
  packet p;
  const auto byte = [&](std::size_t i) { return std::stoi(hex.substr(2 * i, 2), nullptr, 16); };
  p.control = byte(3);
  p.index = byte(4);
  p.function = byte(5) >> 4;
  p.software_id = byte(5) & 0x0F;
  p.params = hex.substr(12, static_cast<std::size_t>(2 * (length - 3)));
  return p;
}

// A HID output report: [tag high][tag low][length][payload].
inline packet hid_packet(const std::string& hex) {
  return payload_of(hex, std::stoi(hex.substr(4, 2), nullptr, 16));
}

// An RFCOMM packet: [13][A0 | length bits 11-8][length][payload][CRC].
inline packet rfcomm_packet(const std::string& hex) {
  return payload_of(hex, ((std::stoi(hex.substr(2, 2), nullptr, 16) & 0x0F) << 8) | std::stoi(hex.substr(4, 2), nullptr, 16));
}

// The feature's index on an emulated device: its place in the features list, counted from 1.
inline int index_of(const json& vortel, const std::string& feature) {
  const auto& features = vortel["features"];
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (features[i]["id"] == feature) return static_cast<int>(i) + 1;
  }
  return -1;
}

// The entry of the id in a scenario's device list.
template <class Entries>
json& entry_of(Entries& entries, const std::string& id) {
  for (auto& d : entries) {
    if (d["id"] == id) return d;
  }
  throw std::runtime_error("no entry " + id);
}

inline std::string route(const char* format, const std::string& id) {
  std::string path = format;
  path.replace(path.find("%s"), 2, id);
  return path;
}

// The serial numbers of a device's interfaces, in the order the description lists them.
inline std::vector<std::string> interface_serials(const hvx::protocol::devices::Device& device) {
  std::vector<std::string> serials;
  for (const auto& mode : device.virtual_device().modes()) {
    for (const auto& i : mode.interfaces()) serials.push_back(i.serial_number().value());
  }
  return serials;
}

}  // namespace hvx::vortel_e2e
