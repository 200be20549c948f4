// Thread starts that report the system's refusal instead of throwing it.
#include "common/util/thread_start.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace hvx::util {
namespace {

std::atomic<bool> refusing{false};
std::atomic<std::uint64_t> refusals{0};
// The innermost count in force on this thread.
thread_local thread_refusal_count* innermost = nullptr;

void count_refusal() noexcept {
  refusals.fetch_add(1, std::memory_order_relaxed);
  count_refusal_here();
}

void tell(std::string* refusal, const char* why) noexcept {
  if (refusal == nullptr) return;
  try {
    *refusal = why;
  } catch (...) {
    refusal->clear();
  }
}

}  // namespace

bool try_start_thread(std::thread& thread, std::function<void()> body, std::string* refusal) noexcept {
  try {
    if (refusing.load(std::memory_order_acquire))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread constructor failed");
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::exception& e) {
    count_refusal();
    // std::system_error for a refused thread; std::bad_alloc for its stack or state.
    tell(refusal, e.what());
  } catch (...) {
    count_refusal();
    tell(refusal, "unknown failure");
  }
  return false;
}

std::uint64_t thread_refusals() noexcept { return refusals.load(std::memory_order_relaxed); }

thread_refusal_count::thread_refusal_count() noexcept : outer_(innermost) { innermost = this; }

thread_refusal_count::~thread_refusal_count() { innermost = outer_; }

void count_refusal_here() noexcept {
  for (auto* count = innermost; count != nullptr; count = count->outer_) ++count->refused_;
}

void refuse_thread_starts_for_testing(bool refuse) noexcept { refusing.store(refuse, std::memory_order_release); }

bool start_thread_waiting(std::thread& thread, const std::function<void()>& body, std::chrono::milliseconds wait,
                          std::string* refusal) noexcept {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (try_start_thread(thread, body, refusal)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // The last try comes at the end of the wait, however short it is.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(thread_retry_period, end - now));
  }
}

}  // namespace hvx::util
