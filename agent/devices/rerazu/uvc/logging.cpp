// The process-wide log callback of the UVC library and its standard-output writer.
#include "uvc/logging.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "uvc/string_helper.h"

namespace hvx::devices::uvc::util::logging {
namespace {

// Holds the process's one log callback in a function-local static, which is built on first use and
// so is ready even during static initialisation. The write function formats its printf-style
// arguments and passes the finished line on. Access to the callback takes no lock, so install it
// before other threads log.
log_callback& callback() {
  static log_callback instance;
  return instance;
}

struct level_style {
  char const* colour;  // empty: no colour
  char letter;
};

level_style style_of(log_level level) {
  switch (level) {
    case log_level::trace: return {"\x1b[34m", 'T'};
    case log_level::debug: return {"", 'D'};
    case log_level::info: return {"\x1b[32m", 'I'};
    case log_level::warning: return {"\x1b[33m", 'W'};
    case log_level::error: return {"\x1b[31m", 'E'};
  }
  return {"", 'U'};
}

}  // namespace

void set_log_callback(log_callback cb) { callback() = std::move(cb); }

void setup_stdout_logging() {
  // The lambda carries last from call to call, hence mutable; the first line's time counts from
  // installation.
  set_log_callback([last = std::chrono::steady_clock::now()](log_level level, std::string const& category,
                                                             std::string const& message) mutable {
    auto const now = std::chrono::steady_clock::now();
    // The remainder keeps the number to four digits: 12345 ms prints as 2345.
    long long const elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() % 10000;
    last = now;
    level_style const style = style_of(level);
    bool const coloured = style.colour[0] != '\0';
    std::printf("[%5lld] %s%c: [%s] %s%s\n", elapsed, style.colour, style.letter, category.c_str(),
                message.c_str(), coloured ? "\x1b[0m" : "");
    std::fflush(stdout);
  });
}

void write(log_level level, char const* category, char const* format, ...) {
  log_callback const& cb = callback();
  // Tested before formatting, which saves that work, and because calling an empty std::function
  // throws.
  if (!cb) return;
  va_list args;
  va_start(args, format);
  std::string message = string_helper::vformat(format, args);
  va_end(args);
  cb(level, category, message);
}

}  // namespace hvx::devices::uvc::util::logging
