// The protocol's log calls: printf formats that carry their own "\n". The agent's build writes
// them to the process log; the updater's build (HVX_FWU_BUILD) to the logger its program
// attached to the device layer's log manager, or nowhere while it has none. The two builds
// also word their device and feature lines a little differently: the prefixes below.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "hardware_device/log_manager.hpp"
#ifndef HVX_FWU_BUILD
#include "common/util/log.h"
#endif

#ifdef HVX_FWU_BUILD
// "[VEXO] [<device>] ..." and "[VEXO] [<Class::method>] ...".
#define VEXO_DEVICE_LOG "[VEXO] [%s]"
#define VEXO_FEATURE_LOG "[VEXO] "
// The traffic traces carry no prefix in the updater's build.
#define VEXO_TRACE(agent_text, updater_text) updater_text
#else
#define VEXO_DEVICE_LOG "[VEXO][%s]"
#define VEXO_FEATURE_LOG "[VEXO]"
#define VEXO_TRACE(agent_text, updater_text) agent_text
#endif

namespace vexo::plog {

#ifdef HVX_FWU_BUILD
#define VEXO_LOG_FORWARD(name, severity)                                               \
  __attribute__((format(printf, 1, 2))) inline void name(const char* format, ...) { \
    va_list arguments;                                                                 \
    va_start(arguments, format);                                                       \
    hardware_device::LogManager::vlog(severity, format, arguments);                   \
    va_end(arguments);                                                                 \
  }
VEXO_LOG_FORWARD(log_error, hardware_device::LOG_SEVERITY_ERROR)
VEXO_LOG_FORWARD(log_warn, hardware_device::LOG_SEVERITY_WARNING)
VEXO_LOG_FORWARD(log_info, hardware_device::LOG_SEVERITY_INFO)
VEXO_LOG_FORWARD(log_debug, hardware_device::LOG_SEVERITY_DEBUG)
#undef VEXO_LOG_FORWARD
// Traffic goes out only while the program attached its logger with command logging on.
inline void log_command_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  hardware_device::LogManager::logCommand(hardware_device::LOG_SEVERITY_DEBUG, format, bytes);
}
inline void log_received_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  hardware_device::LogManager::logCommand(hardware_device::LOG_SEVERITY_DEBUG, format, bytes);
}
#else
using ::hvx::util::log_debug;
using ::hvx::util::log_error;
using ::hvx::util::log_info;
using ::hvx::util::log_warn;
using ::hardware_device::log_command_bytes;
using ::hardware_device::log_received_bytes;
#endif

}  // namespace vexo::plog
