// The UVC library's own log entry points: one process-wide callback, so the library
// needs nothing of the agent's foundation and the firmware updater can link it alone.
#pragma once

#include <functional>
#include <string>

namespace hvx::devices::uvc::util::logging {

enum class log_level : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4 };

using log_callback = std::function<void(log_level, std::string const& category, std::string const& message)>;

// Replaces the callback; installed before any camera is opened, read afterwards.
void set_log_callback(log_callback callback);

// Installs a writer to standard output with the time since its previous line.
void setup_stdout_logging();

// Formats and hands one line to the callback; silent while none is installed.
void write(log_level level, char const* category, char const* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace hvx::devices::uvc::util::logging

#define UVC_LOG_ERROR(category, ...) \
  ::hvx::devices::uvc::util::logging::write(::hvx::devices::uvc::util::logging::log_level::error, category, __VA_ARGS__)
#define UVC_LOG_WARNING(category, ...) \
  ::hvx::devices::uvc::util::logging::write(::hvx::devices::uvc::util::logging::log_level::warning, category, __VA_ARGS__)
#define UVC_LOG_INFO(category, ...) \
  ::hvx::devices::uvc::util::logging::write(::hvx::devices::uvc::util::logging::log_level::info, category, __VA_ARGS__)
#define UVC_LOG_DEBUG(category, ...) \
  ::hvx::devices::uvc::util::logging::write(::hvx::devices::uvc::util::logging::log_level::debug, category, __VA_ARGS__)
#define UVC_LOG_TRACE(category, ...) \
  ::hvx::devices::uvc::util::logging::write(::hvx::devices::uvc::util::logging::log_level::trace, category, __VA_ARGS__)
