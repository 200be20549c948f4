// The protocol's log calls: printf formats that carry their own "\n". The agent's build writes
// them to the process log; the updater's build to the logger its program attached to the
// device layer's log manager, or nowhere while it has none. The two builds also word the
// protocol device's lines a little differently: the prefixes and texts below.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware_device/log_manager.hpp"
#ifndef HVX_FWU_BUILD
#include "common/util/log.h"
#endif

#ifdef HVX_FWU_BUILD
// "[Vortel++] [<device>] ..."; the ping lines "[Vortel++] [<device>][Device init] ...".
#define VPP_DEVICE_LOG "[Vortel++] [%s]"
#define VPP_PING_LOG "[Vortel++] [%s][Device init]"
// The traffic traces carry no prefix, a device's own ones begin with its debug id alone.
#define VPP_TRACE(agent_text, updater_text) updater_text
#else
#define VPP_DEVICE_LOG "[Vortel++][%s]"
#define VPP_PING_LOG "[Vortel++][%s]"
#define VPP_TRACE(agent_text, updater_text) agent_text
#endif

namespace vortelpp {

#ifdef HVX_FWU_BUILD
#define VPP_LOG_FORWARD(name, severity)                                      \
  __attribute__((format(printf, 1, 2))) inline void name(const char* format, ...) { \
    va_list arguments;                                                       \
    va_start(arguments, format);                                             \
    hardware_device::LogManager::vlog(severity, format, arguments);         \
    va_end(arguments);                                                       \
  }
VPP_LOG_FORWARD(vpp_log_error, hardware_device::LOG_SEVERITY_ERROR)
VPP_LOG_FORWARD(vpp_log_warn, hardware_device::LOG_SEVERITY_WARNING)
VPP_LOG_FORWARD(vpp_log_info, hardware_device::LOG_SEVERITY_INFO)
VPP_LOG_FORWARD(vpp_log_debug, hardware_device::LOG_SEVERITY_DEBUG)
#undef VPP_LOG_FORWARD
inline bool vpp_log_debug_enabled() { return true; }
// Traffic goes out only while the program attached its logger with command logging on.
inline void vpp_log_command_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  hardware_device::LogManager::logCommand(hardware_device::LOG_SEVERITY_DEBUG, format, bytes);
}
inline void vpp_log_received_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  hardware_device::LogManager::logCommand(hardware_device::LOG_SEVERITY_DEBUG, format, bytes);
}
// A device's own traces, also only while command logging is on: its debug id, then `rest`,
// whose %s takes the bytes' text. A '%' of the id stays a character.
inline std::string vpp_format_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}
inline void vpp_log_device_command(const std::string& id, const char* rest, const std::vector<std::uint8_t>& bytes) {
  hardware_device::LogManager::logCommand(hardware_device::LOG_SEVERITY_DEBUG, vpp_format_text(id) + rest, bytes);
}
inline void vpp_log_device_command(const std::string& id, const char* rest) {
  hardware_device::LogManager::logCommand(hardware_device::LOG_SEVERITY_DEBUG, vpp_format_text(id) + rest);
}
// The lines formatted by the caller itself: the updater attaches its logger with command
// logging off, so they are never written there.
inline bool vpp_traffic_logging_enabled() { return false; }
#else
#define vpp_log_error ::hvx::util::log_error
#define vpp_log_warn ::hvx::util::log_warn
#define vpp_log_info ::hvx::util::log_info
#define vpp_log_debug ::hvx::util::log_debug
inline bool vpp_log_debug_enabled() { return ::hvx::util::log_debug_enabled(); }
inline void vpp_log_command_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  hardware_device::log_command_bytes(format, bytes);
}
inline void vpp_log_received_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  hardware_device::log_received_bytes(format, bytes);
}
inline bool vpp_traffic_logging_enabled() { return hardware_device::traffic_logging_enabled(); }
#endif

}  // namespace vortelpp
