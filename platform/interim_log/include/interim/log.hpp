// Stand-in for the foundation's printf-style log calls until common/util is merged;
// same names and shapes, so callers switch by changing one include.
#pragma once

#include <functional>
#include <string>

namespace hvx::util {

void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool log_debug_enabled();

// Tests watch the lines through this sink: level tag ("Error", "Warn ", "Info ", "Debug") and text.
void set_interim_log_sink(std::function<void(const std::string& level, const std::string& text)> sink);
void set_interim_log_debug(bool enabled);

}  // namespace hvx::util
