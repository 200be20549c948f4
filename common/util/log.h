// The process log calls. Texts are printf formats that carry their own "\n";
// they go to the process's log manager and are dropped when there is none.
#pragma once

namespace hvx::util {

void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats first and tests the level afterwards.
void log_error_formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes without testing the level: test log_debug_enabled() first, so that
// nothing is formatted outside debug mode. An empty text writes nothing.
void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool log_debug_enabled();

}  // namespace hvx::util
