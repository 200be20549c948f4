// Traffic dumps.
#include "hardware_device/log_manager.hpp"

#include <cstdio>

#include "common/util/features.h"
#include "common/util/log.h"

namespace hardware_device {

namespace {
constexpr const char* logging_flag = "vortel_logging_enabled";

// Off when the process has no feature flags.
bool logging_enabled() {
  const auto* flags = hvx::features::instance();
  return flags && flags->get_bool(logging_flag, false);
}

void dump(bool enabled, const char* format, const std::vector<std::uint8_t>& bytes) {
  // Left before cmd2Str runs, so a process that dumps nothing never builds the hex text.
  if (!enabled || !hvx::util::log_debug_enabled()) return;
  std::string text = LogManager::cmd2Str(bytes);
  // Large enough for a plain %s, whose two characters the text replaces: "Sent %s" with "[10, ff,
  // 2]" reserves 11 + 7 + 1 = 19 bytes and uses 17, the terminator included.
  std::vector<char> line(text.size() + std::char_traits<char>::length(format) + 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(line.data(), line.size(), format, text.c_str());
#pragma GCC diagnostic pop
  // Passed as an argument rather than as the format, so a percent sign left in the finished line
  // is not read as a conversion.
  hvx::util::log_debug("%s", line.data());
}
}  // namespace

std::string LogManager::cmd2Str(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%x", bytes[i]);
    if (i) text += ", ";
    text += digits;
  }
  return text + "]";
}

// Each keeps its own copy of the flag, read once per process.
void log_command_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  // Set by the first call: if the process has no feature flags at that moment, these dumps stay
  // off until it ends.
  static const bool enabled = logging_enabled();
  dump(enabled, format, bytes);
}

void log_received_bytes(const char* format, const std::vector<std::uint8_t>& bytes) {
  static const bool enabled = logging_enabled();
  dump(enabled, format, bytes);
}

bool traffic_logging_enabled() {
  static const bool enabled = logging_enabled();
  // Only the flag is kept; the log's level is asked on every call.
  return enabled && hvx::util::log_debug_enabled();
}

}  // namespace hardware_device
