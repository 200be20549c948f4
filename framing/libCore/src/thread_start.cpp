// Thread starts and their refusals; see thread_start.hpp.
#include "hvx/core/thread_start.hpp"

#include <atomic>

#include "hvx/core/logger.hpp"

namespace hvx {
namespace {

// Set from a refused start until the next start that succeeds.
std::atomic<bool>& RefusalSpell() {
  static std::atomic<bool> spell{false};
  return spell;
}

}  // namespace

ThreadRefusedError::ThreadRefusedError(std::error_code code, const std::string& message)
    : std::system_error(code, message) {}
ThreadRefusedError::~ThreadRefusedError() = default;
const char* ThreadRefusedError::what() const noexcept { return std::system_error::what(); }

// Runs `body` on a new thread and hands the joinable thread back; the caller has to join or detach
// it, since destroying a joinable std::thread ends the process.
std::thread StartThread(std::string_view what, std::function<void()> body, std::string_view meanwhile) {
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    const std::string waiting(what);
    // The exchange tests and sets in one step, so when several threads are refused at once a
    // single one logs the error and the rest log at debug level.
    if (!RefusalSpell().exchange(true)) {
      HVX_LOG_ERROR().SetAutoSpace(false) << "No thread for " << waiting << " (" << e.code().message()
                                          << "): " << meanwhile;
    } else {
      HVX_LOG_DEBUG().SetAutoSpace(false) << "Still no thread for " << waiting;
    }
    throw ThreadRefusedError(e.code(), "no thread for " + waiting);
  }
  // Ends the spell: the first start to succeed after a refusal logs the recovery, and later ones
  // find false and stay quiet.
  if (RefusalSpell().exchange(false)) {
    HVX_LOG_INFO().SetAutoSpace(false) << "Threads can be had again: " << what << " started";
  }
  return thread;
}

}  // namespace hvx
