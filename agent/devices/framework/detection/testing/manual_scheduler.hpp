// A scheduler for tests: posted tasks wait until the test runs them, and time moves only when
// the test advances the clock, so detection's second-long waits take no real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "detection/scheduler.hpp"

namespace device_detection::testing {

class manual_scheduler final : public scheduler {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_cv.notify_all();
  }

  timer_id start_timer(std::chrono::milliseconds delay, std::function<void()> task, bool repeat) override {
    timer_id id = m_next++;
    m_timers[id] = {m_now + delay, delay, repeat, std::move(task)};
    return id;
  }

  void cancel_timer(timer_id id) override { m_timers.erase(id); }
  bool on_scheduler_thread() const override { return std::this_thread::get_id() == m_thread; }

  std::chrono::milliseconds now() const { return m_now; }
  std::size_t pending_timers() const { return m_timers.size(); }

  // Runs every posted task (and those they post); returns how many ran.
  int run_pending() {
    int count = 0;
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) return count;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
      ++count;
    }
  }

  // Moves the clock forward, firing due timers in time order with posted tasks run between.
  void advance(std::chrono::milliseconds by) {
    auto target = m_now + by;
    run_pending();
    while (true) {
      auto next = m_timers.end();
      for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
      if (next == m_timers.end()) break;
      m_now = next->second.due;
      auto task = next->second.task;
      if (next->second.repeat)
        next->second.due += next->second.period;
      else
        m_timers.erase(next);
      task();
      run_pending();
    }
    m_now = target;
  }

  // Runs posted tasks until the predicate holds (tasks come from device-layer threads).
  bool run_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      run_pending();
      if (predicate()) return true;
      std::unique_lock lock(m_mutex);
      if (std::chrono::steady_clock::now() >= until) return false;
      m_cv.wait_for(lock, std::chrono::milliseconds(5), [this] { return !m_tasks.empty(); });
    }
  }

 private:
  struct timer {
    std::chrono::milliseconds due;
    std::chrono::milliseconds period;
    bool repeat;
    std::function<void()> task;
  };
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_tasks;
  std::map<timer_id, timer> m_timers;
  timer_id m_next = 1;
  std::chrono::milliseconds m_now{0};
  std::thread::id m_thread = std::this_thread::get_id();
};

}  // namespace device_detection::testing
