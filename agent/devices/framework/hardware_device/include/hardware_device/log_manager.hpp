// Hex dumps of protocol traffic, written only while the process was started with the
// "vortel_logging_enabled" flag on and the log writes debug lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hardware_device {

class LogManager {
 public:
  // "[10, ff, 2]": lower-case hex without leading zeros, ", " between bytes.
  static std::string cmd2Str(const std::vector<std::uint8_t>& bytes);
};

// `format` is a printf format with one text conversion that receives cmd2Str(bytes).
void log_command_bytes(const char* format, const std::vector<std::uint8_t>& bytes);
void log_received_bytes(const char* format, const std::vector<std::uint8_t>& bytes);
// Whether traffic is dumped at all: debug logging on and the flag set (read once per process).
bool traffic_logging_enabled();

}  // namespace hardware_device
