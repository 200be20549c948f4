// The monitor's timers; see timers.h.
#include "timers.h"

#include <pthread.h>

#include <vector>

namespace hdm {

// Keeps pending timers in a map ordered by due time and runs a handler at most once, with the
// mutex released so that it may itself schedule or cancel. One queue sleeps on its own thread
// until the earliest timer is due or the map changes; the other runs due handlers inside
// `advance`, on its caller's thread. Both take a handler out of the map before running it, so from
// then on `cancel` no longer finds it.
thread_timer_queue::thread_timer_queue() = default;

thread_timer_queue::~thread_timer_queue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The retry was handed `thread_` to start, so it goes first; only then is `thread_` looked at
  // and joined.
  start_.reset();
  if (thread_.joinable()) thread_.join();
}

// The thread comes with the first timer. While the system refuses it (a task limit reached), the
// timers wait, due or not, and the start is tried again until it comes.
void thread_timer_queue::ensure_thread() {
  std::call_once(started_, [this] {
    start_ = std::make_unique<hvx::util::thread_start_retry>(
        "the usage monitor's timer queue", "its reports",
        hvx::util::thread_start_retry::start_of(mutex_, stopping_, thread_, [this] { run(); }));
  });
}

timer_queue::id thread_timer_queue::schedule(double seconds, std::function<void()> handler) {
  auto const at = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  id timer = 0;
  {
    std::lock_guard lock(mutex_);
    timer = next_++;
    due_.emplace(at, std::make_pair(timer, std::move(handler)));
  }
  // The new timer may be due before the one `run` sleeps for, so `run` is woken to look again.
  changed_.notify_all();
  ensure_thread();
  return timer;
}

void thread_timer_queue::cancel(id timer) {
  std::lock_guard lock(mutex_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.first == timer) {
      due_.erase(it);
      return;
    }
  }
}

void thread_timer_queue::run() {
  ::pthread_setname_np(::pthread_self(), "hdm-timers");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto const next = due_.begin()->first;
    if (std::chrono::steady_clock::now() < next) {
      changed_.wait_until(lock, next);
      continue;
    }
    auto handler = std::move(due_.begin()->second.second);
    due_.erase(due_.begin());
    lock.unlock();
    handler();
    lock.lock();
  }
}

timer_queue::id manual_timer_queue::schedule(double seconds, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  id const timer = next_++;
  due_.emplace(now_ + seconds, std::make_pair(timer, std::move(handler)));
  return timer;
}

void manual_timer_queue::cancel(id timer) {
  std::lock_guard lock(mutex_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.first == timer) {
      due_.erase(it);
      return;
    }
  }
}

void manual_timer_queue::advance(double seconds) {
  double target = 0;
  {
    std::lock_guard lock(mutex_);
    target = now_ + seconds;
  }
  for (;;) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      // The slack absorbs rounding: 0.1 + 0.2 comes out just above 0.3, yet counts as due at 0.3.
      if (due_.empty() || due_.begin()->first > target + 1e-9) {
        now_ = target;
        return;
      }
      // The clock stops at the timer's own time: during `advance(3)` from 0, a handler run at 1
      // that schedules one more second is called at 2.
      now_ = std::max(now_, due_.begin()->first);
      handler = std::move(due_.begin()->second.second);
      due_.erase(due_.begin());
    }
    handler();
  }
}

std::size_t manual_timer_queue::pending() const {
  std::lock_guard lock(mutex_);
  return due_.size();
}

}  // namespace hdm
