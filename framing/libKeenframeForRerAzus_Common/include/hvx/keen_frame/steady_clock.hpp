// The one steady clock of the framing pipeline: every "now", every worker's sleep and every time
// stamp the pipeline makes goes through it, so that tests can put a manual clock in its place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace hvx::keen_frame {

class SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~SteadyClock();
  virtual time_point Now() const = 0;
  // Returns at `time` or later (at once when `time` has passed).
  virtual void SleepUntil(time_point time) = 0;
};

// The process's clock: the system's steady clock unless a test has put another in its place.
SteadyClock& Clock();
// Puts `clock` in place (nullptr: the system's steady clock again); the clock must outlive its use.
void SetClock(SteadyClock* clock);
inline SteadyClock::time_point Now() { return Clock().Now(); }

// A clock that stands still until it is moved; a sleeper wakes when the clock reaches its time.
class ManualClock : public SteadyClock {
 public:
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1));
  time_point Now() const override;
  void SleepUntil(time_point time) override;

  void Set(time_point time);
  void Advance(duration by);
  // Blocks until at least `count` threads sleep on this clock.
  void WaitForSleepers(std::size_t count) const;
  std::size_t Sleepers() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_;
  std::size_t sleepers_ = 0;
};

// Puts a clock in place for the life of the object.
class ScopedClock {
 public:
  explicit ScopedClock(SteadyClock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace hvx::keen_frame
