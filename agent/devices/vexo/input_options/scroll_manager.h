// The numbers behind the scrolling of a diverted scroll wheel: the timing of the wheel's
// events, the acceleration curve over a filtered scroll velocity, the dead band that swallows
// the first bit of movement after a change of direction, and (for ratchet wheels with smooth
// scrolling) the animation thread that hands each movement out in small equal steps spread
// over about one event interval.
//
// measure, accelerate and absorb_reversal keep unguarded state and run on the device's event
// thread only; push comes from there too; control from the worker. The emit callback runs on
// the animation thread without the manager's mutex held.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace hvx::devices {

// Time as the scroll manager sees it: the steady clock, or a test's.
class scroll_clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~scroll_clock() = default;
  virtual time_point now() = 0;
  // Waits on the condition (its mutex held in the lock) until ready() or the deadline;
  // time_point::max() is no deadline.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, time_point deadline,
                          const std::function<bool()>& ready) = 0;
  static scroll_clock& steady();
};

struct scroll_timing {
  double interval = 0;  // ms, 5 to 100
  double decay = 0;     // whole ms of the latest interval / 500
  bool pause = false;   // the latest interval was 101 ms or longer
};

class scroll_manager {
 public:
  using emit_callback = std::function<void(double amount, std::uint8_t speed, bool invert)>;

  static constexpr std::array<double, 5> velocity_breakpoints{0.0, 0.3, 0.6, 60.0, 120.0};
  static constexpr std::array<double, 5> acceleration_gains{0.25, 0.5, 1.0, 3.0, 12.0};

  // Without an emit callback the manager never starts a thread.
  explicit scroll_manager(emit_callback emit, scroll_clock& clock = scroll_clock::steady());
  ~scroll_manager();
  scroll_manager(const scroll_manager&) = delete;
  scroll_manager& operator=(const scroll_manager&) = delete;

  // Starts (with cleared amounts) or stops the animation thread.
  void control(bool on);
  bool is_running() const { return running_.load(std::memory_order_acquire); }

  scroll_timing measure(std::uint8_t count);
  double accelerate(std::uint8_t acceleration, bool reset, double delta, double interval, double scaling);
  double absorb_reversal(bool wide, double delta, double decay);
  void push(std::uint8_t speed, std::uint8_t acceleration, bool invert, double delta, double scaling,
            const scroll_timing& timing);

  // For tests: the filter and dead band as they stand.
  double velocity() const { return velocity_; }
  double positive_slack() const { return positive_slack_; }
  double negative_slack() const { return negative_slack_; }

 private:
  void run(std::promise<void>& started);
  double curve(std::uint8_t acceleration, bool reset, double delta, double t);

  double velocity_ = 0;
  double positive_slack_ = 0;
  double negative_slack_ = 0;
  // Guarded by mutex_.
  bool stop_ = true;
  bool idle_ = true;
  bool wake_ = false;
  bool pause_ = false;
  double interval_ = 0;
  double total_ = 0;
  double remaining_ = 0;
  std::uint8_t speed_ = 0;
  std::uint8_t acceleration_ = 0;
  bool invert_ = false;
  double scaling_ = 1.0;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  bool refused_ = false;  // the last start found no thread (logged once)
  std::condition_variable condition_;
  emit_callback emit_;
  scroll_clock& clock_;
  scroll_clock::time_point last_event_;
};

}  // namespace hvx::devices
