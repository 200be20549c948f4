// One-shot timers of the monitor: on a thread of the library's own, or, for
// tests, on a clock that only moves when told to.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/util/thread_retry.h"

namespace hdm {

class timer_queue {
 public:
  using id = std::uint64_t;
  virtual ~timer_queue() = default;
  // Runs the handler once, `seconds` from now, unless cancelled first.
  virtual id schedule(double seconds, std::function<void()> handler) = 0;
  virtual void cancel(id timer) = 0;
};

// The library's own timer thread, on the steady clock, started with the first timer.
class thread_timer_queue : public timer_queue {
 public:
  thread_timer_queue();
  ~thread_timer_queue() override;
  id schedule(double seconds, std::function<void()> handler) override;
  void cancel(id timer) override;

 private:
  void run();
  void ensure_thread();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  id next_ = 1;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<id, std::function<void()>>> due_;
  std::thread thread_;
  std::once_flag started_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

// Time stands still until `advance`, which runs the handlers that come due,
// in order, on the calling thread.
class manual_timer_queue : public timer_queue {
 public:
  id schedule(double seconds, std::function<void()> handler) override;
  void cancel(id timer) override;
  void advance(double seconds);
  double now() const { return now_; }
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  double now_ = 0;
  id next_ = 1;
  std::multimap<double, std::pair<id, std::function<void()>>> due_;
};

}  // namespace hdm
