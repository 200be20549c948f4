// The one clock of the firmware updaters and firmware libraries. Every wait
// and time-out they take is scaled by the features-file integer
// "fwu_time_percent" (default 100), so that a test of minutes runs in seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace hvx::fwu::clock {

using duration = std::chrono::steady_clock::duration;
using time_point = std::chrono::steady_clock::time_point;

inline constexpr int default_percent = 100;

// The scale in percent: "fwu_time_percent" of the features file, read once on
// first use; a missing flag or one below 1 is 100.
int percent();

// Test seam: the scale from now on, as if the file had said so (a value below 1
// is 100). reset_for_testing() forgets it and the cached file value, so the
// next use reads the features file again.
void set_percent_for_testing(int percent);
void reset_for_testing();

// A duration of the updater's own logic as the time it really takes; never
// overflows (a duration too long to scale stays the longest one).
duration scaled(duration d);

template <class Rep, class Period>
duration scaled(std::chrono::duration<Rep, Period> d) {
  return scaled(std::chrono::duration_cast<duration>(d));
}

// The real monotonic time; deadlines and waits compare against it.
inline time_point now() { return std::chrono::steady_clock::now(); }

// The point when a scaled span from now ends.
time_point deadline_after(duration d);
inline bool expired(time_point deadline) { return now() >= deadline; }
// The real time left until the deadline, never negative.
duration remaining(time_point deadline);

// Sleeps the calling thread for the scaled span.
void sleep_for(duration d);

// Waits on the condition variable until the predicate holds or the scaled
// time-out ends; returns the predicate's last value.
template <class Predicate>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, duration timeout,
              Predicate predicate) {
  return cv.wait_until(lock, deadline_after(timeout), std::move(predicate));
}

// The same until a deadline from deadline_after.
template <class Predicate>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                Predicate predicate) {
  return cv.wait_until(lock, deadline, std::move(predicate));
}

// Sets an Asio steady timer (boost::asio::steady_timer or any timer of the
// steady clock) to expire after the scaled span; returns what expires_after
// returns (the number of waits cancelled).
template <class Timer>
auto expires_after(Timer& timer, duration d) {
  return timer.expires_after(scaled(d));
}

}  // namespace hvx::fwu::clock
