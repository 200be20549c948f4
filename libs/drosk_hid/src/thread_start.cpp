// Starting the library's threads.
#include "thread_start.hpp"

#include <exception>
#include <system_error>

#include "library_logger.hpp"

namespace hvx::drosk {

bool start_thread(std::thread& thread, const char* what, std::function<void()> body) noexcept {
  try {
    thread = std::thread([what, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log(log_level::error, "A thread (%s) ended on an error: %s", what, e.what());
      } catch (...) {
        log(log_level::error, "A thread (%s) ended on an error", what);
      }
    });
    return true;
  } catch (const std::exception& e) {
    log_no_thread(what, e.what());
  }
  return false;
}

void log_no_thread(const char* what, const char* reason) noexcept {
  try {
    log(log_level::error, "%.*s%s: %s", static_cast<int>(no_thread_text.size()), no_thread_text.data(), what, reason);
  } catch (...) {
    // No memory for the line: the refusal is still answered.
  }
}

}  // namespace hvx::drosk
