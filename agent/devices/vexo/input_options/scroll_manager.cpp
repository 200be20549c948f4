// The scroll manager.
#include "agent/devices/vexo/input_options/scroll_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "common/util/log.h"
#include "common/util/thread_start.h"

namespace hvx::devices {

namespace {

// Turns wheel movement into scroll amounts, either directly or through an animation thread. The
// event thread calls measure first and feeds the timing to accelerate and absorb_reversal, or to
// push, which adds the movement to amounts shared under mutex_ and wakes run to emit them in
// steps. Both paths end in curve, whose velocity filter has no lock, so one thread at a time may
// be using it. control decides which path is open by starting or stopping the thread.
constexpr double epsilon = std::numeric_limits<double>::epsilon();
constexpr double filter_keep = 0.95;
constexpr double filter_take = 0.050000000000000044;  // 1 - 0.95 as a double
constexpr std::int64_t shortest_interval_ns = 5'000'000;
constexpr std::int64_t pause_ns = 101'000'000;

class steady_scroll_clock : public scroll_clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, time_point deadline,
                  const std::function<bool()>& ready) override {
    if (deadline == time_point::max()) {
      condition.wait(lock, ready);
    } else {
      condition.wait_until(lock, deadline, ready);
    }
  }
};

}  // namespace

scroll_clock& scroll_clock::steady() {
  static steady_scroll_clock clock;
  return clock;
}

scroll_manager::scroll_manager(emit_callback emit, scroll_clock& clock)
    : emit_(std::move(emit)), clock_(clock), last_event_(clock.now()) {}

scroll_manager::~scroll_manager() {
  {
    // Set under the mutex so that run cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard held(mutex_);
    stop_ = true;
  }
  condition_.notify_all();
  if (thread_.joinable()) thread_.join();
  running_.store(false, std::memory_order_release);
}

void scroll_manager::control(bool on) {
  if (!emit_) return;
  std::unique_lock lock(mutex_);
  if (on) {
    if (thread_.joinable()) return;
    stop_ = false;
    idle_ = true;
    wake_ = false;
    pause_ = true;
    interval_ = total_ = remaining_ = 0;
    std::promise<void> started;
    auto running = started.get_future();
    std::string refusal;
    if (!hvx::util::try_start_thread(
            thread_, [this, signal = std::make_shared<std::promise<void>>(std::move(started))] { run(*signal); },
            &refusal)) {
      // The wheel scrolls step by step meanwhile; the next control(true) asks again.
      stop_ = true;
      if (!std::exchange(refused_, true))
        hvx::util::log_error("[scroll_manager] No thread for smooth scrolling (%s): the wheel scrolls without it\n",
                             refusal.c_str());
      return;
    }
    refused_ = false;
    running_.store(true, std::memory_order_release);
    lock.unlock();
    running.wait();
    return;
  }
  if (!thread_.joinable()) return;
  stop_ = true;
  // run needs the mutex to see stop_, so joining with it held would never end.
  lock.unlock();
  condition_.notify_all();
  thread_.join();
  // Cleared after the join, so is_running stays true until the last step has been emitted.
  running_.store(false, std::memory_order_release);
}

scroll_timing scroll_manager::measure(std::uint8_t count) {
  // With an emit callback but no running thread, one event counts as ten intervals: a count of 1
  // after 600 ms gives an interval of 60 ms.
  if (emit_ && !is_running()) count = static_cast<std::uint8_t>(count * 10);
  const auto now = clock_.now();
  std::int64_t dt = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_event_).count();
  if (count != 0) dt /= count;
  last_event_ = now;
  const std::int64_t ms = dt / 1'000'000;
  scroll_timing timing;
  timing.pause = dt >= pause_ns;
  timing.interval = dt < shortest_interval_ns ? 5.0 : dt < pause_ns ? static_cast<double>(ms) : 100.0;
  timing.decay = static_cast<double>(ms) / 500.0;
  return timing;
}

double scroll_manager::curve(std::uint8_t acceleration, bool reset, double delta, double t) {
  const double v = delta / t;
  velocity_ = (reset ? 0.0 : velocity_) * filter_keep + std::fabs(v) * filter_take;
  const double g = std::fabs(velocity_);
  const std::size_t h = g < velocity_breakpoints[1] ? 1 : g < velocity_breakpoints[2] ? 2 : g < velocity_breakpoints[3] ? 3 : 4;
  const double k = acceleration / 100.0;
  const double low = 1 + k * (acceleration_gains[h - 1] - 1);
  const double high = 1 + k * (acceleration_gains[h] - 1);
  // The last band is not capped: above its top the line goes on.
  const double fraction = (g - velocity_breakpoints[h - 1]) / (velocity_breakpoints[h] - velocity_breakpoints[h - 1]);
  const double factor = low + (high - low) * fraction;
  return v * factor * t;
}

double scroll_manager::accelerate(std::uint8_t acceleration, bool reset, double delta, double interval, double scaling) {
  if (acceleration == 0) return delta * scaling;
  return curve(acceleration, reset, delta, interval / 300.0) * scaling;
}

// Movement one way uses up that way's slack and builds up the slack of the other way. With a band
// of 0.5 and a full negative slack, -0.2 is swallowed whole and leaves 0.3; a following -0.4 loses
// 0.3 and comes out as -0.1.
double scroll_manager::absorb_reversal(bool wide, double delta, double decay) {
  const double band = wide ? 0.5 : 0.25;
  if (decay > 1) {
    // After a long pause both dead bands move back toward their width.
    auto refill = [&](double& slack) {
      // decay is above 1 here and no band is wider than 0.5, so a single refill reaches the full
      // width.
      slack = slack < band ? std::min(band, slack + decay) : std::max(band, slack - decay);
    };
    refill(positive_slack_);
    refill(negative_slack_);
  }
  if (delta > epsilon) {
    negative_slack_ = std::min(band, negative_slack_ + delta);
    const double absorbed = std::min(positive_slack_, delta);
    positive_slack_ -= absorbed;
    return delta - absorbed;
  }
  if (delta < -epsilon) {
    positive_slack_ = std::min(band, positive_slack_ - delta);
    const double absorbed = std::min(negative_slack_, -delta);
    negative_slack_ -= absorbed;
    return delta + absorbed;
  }
  return delta;
}

void scroll_manager::push(std::uint8_t speed, std::uint8_t acceleration, bool invert, double delta, double scaling,
                          const scroll_timing& timing) {
  {
    std::lock_guard held(mutex_);
    remaining_ += delta;
    // The steps are sized afresh over all that is left: 4 still to go plus a delta of 10 spreads
    // 14 over the next interval.
    total_ = remaining_;
    interval_ = !timing.pause && interval_ != 0 ? (interval_ + timing.interval) * 0.5 : timing.interval;
    pause_ = timing.pause;
    speed_ = speed;
    acceleration_ = acceleration;
    invert_ = invert;
    scaling_ = scaling;
    // A thread in mid-animation is not woken early; it picks up the new amounts at its next
    // deadline.
    if (idle_) wake_ = true;
  }
  condition_.notify_all();
}

void scroll_manager::run(std::promise<void>& started) {
  started.set_value();
  auto deadline = scroll_clock::time_point::max();
  std::unique_lock lock(mutex_);
  for (;;) {
    clock_.wait_until(lock, condition_, deadline, [this] { return wake_ || stop_; });
    if (stop_) return;
    const bool reset = pause_;
    pause_ = false;
    // At least five steps per interval, more for long ones: 30 ms gives 5 steps 6 ms apart, 100 ms
    // gives 10 steps 10 ms apart.
    const double divisor = std::max(5.0, interval_ * 10 / 100);
    double step = total_ / divisor;
    const double tick = interval_ / divisor;
    // Never beyond what is left.
    if (remaining_ > epsilon) {
      step = std::min(step, remaining_);
    } else if (remaining_ < -epsilon && step < remaining_) {
      step = remaining_;
    }
    // Copied while the mutex is held, because push may change them once it is released for the
    // emit.
    const std::uint8_t speed = speed_;
    const std::uint8_t acceleration = acceleration_;
    const bool invert = invert_;
    const double scaling = scaling_;
    remaining_ -= step;
    // A wake is used up by the step it woke: left set on an idle thread it would make the
    // next wait return at once and step past the end.
    wake_ = false;
    if (std::fabs(remaining_) > epsilon) {
      idle_ = false;
      // Taken before the emit, so the time the callback needs counts toward the tick.
      deadline = clock_.now() + std::chrono::microseconds(static_cast<std::int64_t>(tick * 1000));
    } else {
      idle_ = true;
      deadline = scroll_clock::time_point::max();
    }
    lock.unlock();
    if (acceleration != 0) step = curve(acceleration, reset, step, tick / 300.0);
    emit_(step * scaling, speed, invert);
    lock.lock();
  }
}

}  // namespace hvx::devices
