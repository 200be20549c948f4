// For tests over the device bus: the detection record of the HID device that the emulator
// serves under a device's id, made from its node as the HID detector makes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detection/native_id.hpp"
#include "platform/hid/hid_service.hpp"

namespace device_detection::testing {

// nullopt while the bus does not list the device, or while its node makes no record.
inline std::optional<hid_info> bus_hid_record(hvx::platform::hid::hid_service& hid, const std::string& id) {
  for (const auto& node : hid.devices()) {
    if (node.path != "bus:hid/" + id) continue;
    std::vector<hid_info> infos;
    make_hid_infos(node, infos);
    if (infos.empty()) return std::nullopt;
    return infos.front();
  }
  return std::nullopt;
}

}  // namespace device_detection::testing
