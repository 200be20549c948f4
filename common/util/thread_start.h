// Starting a thread where the system may refuse it (a pids cgroup's TasksMax or the user's
// RLIMIT_NPROC reached: EAGAIN). The refusal comes back as false with the system's reason, never
// as an exception, so that the caller decides what waits; a start that must still happen is
// tried again with `hvx::util::timer_retry` (async_job.h) every `thread_retry_period`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace hvx::util {

// How often a start that the system refused is tried again.
inline constexpr std::chrono::milliseconds thread_retry_period{250};

// Starts body on `thread`, which must not hold a running thread. False, with the system's reason
// in *refusal when given, when the thread is refused; never throws.
bool try_start_thread(std::thread& thread, std::function<void()> body, std::string* refusal = nullptr) noexcept;

// How many starts the system has refused so far in this process, on any thread.
std::uint64_t thread_refusals() noexcept;

// The starts refused for what runs under it on the calling thread, from its making to its end: a
// step that failed while the count moved may have failed for want of a thread rather than for
// its own cause. The refusals that other threads meet meanwhile (another device's opening) are
// theirs, unless this thread takes one up as its own (count_refusal_here). Counts nest: each
// counts what the counts inside it count.
class thread_refusal_count {
 public:
  thread_refusal_count() noexcept;
  // Made and destroyed on one thread, innermost first.
  ~thread_refusal_count();
  thread_refusal_count(const thread_refusal_count&) = delete;
  thread_refusal_count& operator=(const thread_refusal_count&) = delete;

  // A start has been refused for it since.
  bool met() const noexcept { return refused_ != 0; }

 private:
  friend void count_refusal_here() noexcept;
  std::uint64_t refused_ = 0;
  thread_refusal_count* outer_;
};

// Counts a refusal that another thread met on behalf of a step of this one (the reader of a
// transport that this thread opens, asked for by a chunk's wake) in the counts in force here.
void count_refusal_here() noexcept;

// For tests: while set, every try_start_thread is refused as a task limit refuses it.
void refuse_thread_starts_for_testing(bool refuse) noexcept;

// How long a program's first threads are waited for at its start, before anything could try them
// again later (the jobs' timer thread is itself a thread the limit refuses).
inline constexpr std::chrono::seconds start_thread_wait{10};

// For a thread that a program's start cannot go on without (its signal watch, its log's writer):
// tried every thread_retry_period on the calling thread, and once more at the end of `wait`;
// false, with the system's last reason, when it was refused all that time. Never throws.
bool start_thread_waiting(std::thread& thread, const std::function<void()>& body, std::chrono::milliseconds wait,
                          std::string* refusal = nullptr) noexcept;

}  // namespace hvx::util
