// A clock for the scroll manager that moves only when the test says so; the animation
// thread's waits are visible to the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "agent/devices/vexo/input_options/scroll_manager.h"

namespace hvx::devices::wheel_testing {

using namespace std::chrono_literals;
using time_point = scroll_clock::time_point;

// Each wait of the animation thread that blocks gets a new generation number, with its
// deadline (max() when idle).
class manual_clock : public scroll_clock {
 public:
  time_point now() override {
    std::lock_guard held(mutex_);
    return now_;
  }
  void set(time_point t) {
    std::lock_guard held(mutex_);
    now_ = t;
  }
  void advance(std::chrono::microseconds by) {
    std::lock_guard held(mutex_);
    now_ += by;
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, time_point deadline,
                  const std::function<bool()>& ready) override {
    if (ready() || now() >= deadline) return;
    {
      std::lock_guard held(mutex_);
      ++generation_;
      waiting_ = deadline;
    }
    changed_.notify_all();
    while (!ready() && now() < deadline) condition.wait_for(lock, 1ms);
    std::lock_guard held(mutex_);
    waiting_.reset();
  }
  std::uint64_t generation() {
    std::lock_guard held(mutex_);
    return generation_;
  }
  // The deadline of the first blocking wait after the given generation, with its generation.
  std::pair<std::uint64_t, time_point> next_wait(std::uint64_t after) {
    std::unique_lock held(mutex_);
    const bool came = changed_.wait_for(held, 5s, [&] { return generation_ > after && waiting_; });
    EXPECT_TRUE(came) << "the animation thread never waited";
    return {generation_, came ? *waiting_ : time_point::max()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_ = time_point{} + 1000s;
  std::uint64_t generation_ = 0;
  std::optional<time_point> waiting_;
};

}  // namespace hvx::devices::wheel_testing
