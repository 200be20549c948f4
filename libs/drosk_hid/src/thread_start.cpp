// Starting the library's threads.
#include "thread_start.hpp"

#include <atomic>
#include <exception>
#include <system_error>

#include "library_logger.hpp"

namespace hvx::drosk {
namespace {

std::atomic<std::uint64_t> refusals{0};

}  // namespace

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
  } catch (const std::system_error& e) {
    refusals.fetch_add(1);
    log(log_level::error, "No thread %s: %s", what, e.what());
  } catch (const std::exception& e) {
    refusals.fetch_add(1);
    log(log_level::error, "No thread %s: %s", what, e.what());
  }
  return false;
}

std::uint64_t thread_refusals() noexcept { return refusals.load(); }

}  // namespace hvx::drosk
