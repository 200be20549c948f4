// The framework's exception prints itself where the parent reads it; its threads are waited for.
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/util/fwu_clock.h"
#include "common/util/thread_start.h"

#include "fwupdaters/framework/updater.h"

namespace hvx {

updater_exception::updater_exception(const std::string& message) : std::runtime_error(message) {
  std::fputs("> error: ", stdout);
  std::fputs(message.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

no_thread_exception::no_thread_exception(const std::string& refused)
    : updater_exception("no thread for " + refused), m_refused(refused) {}

std::string start_framework_thread(std::thread& thread, const std::function<void()>& body, const std::string& what) {
  std::string refusal;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(fwu::clock::scaled(util::start_thread_wait));
  if (util::start_thread_waiting(thread, body, wait, &refusal)) return {};
  return what + " (" + refusal + ")";
}

std::string refused_thread_text(const std::exception& e) {
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  if (system == nullptr || system->code() != std::errc::resource_unavailable_try_again) return {};
  return std::string("a thread of the task (") + e.what() + ")";
}

}  // namespace hvx
