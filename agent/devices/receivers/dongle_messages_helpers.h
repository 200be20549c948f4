// What the receiver code reads of one normal-mode interface arrival (from its transport, else
// from its detection record) and the route paths with the receiver's id in place of "%s".
#pragma once

#include <string>

#include "agent/devices/receivers/dongle_interfaces.h"

namespace hvx::devices {

inline int usage_page_of(const dongle_arrival_message& m) { return m.transport ? m.transport->usage_page() : m.hid.usage_page; }
inline int usage_of(const dongle_arrival_message& m) { return m.transport ? m.transport->usage() : m.hid.usage; }
inline int vid_of(const dongle_arrival_message& m) { return m.transport ? m.transport->vid() : m.hid.vendor_id; }
inline int pid_of(const dongle_arrival_message& m) { return m.transport ? m.transport->pid() : m.hid.product_id; }
inline std::string serial_of(const dongle_arrival_message& m) {
  return m.transport ? m.transport->serial_number() : m.hid.serial_number;
}

inline std::string device_route(const char* pattern, const std::string& id) {
  std::string out = pattern;
  out.replace(out.find("%s"), 2, id);
  return out;
}

}  // namespace hvx::devices
