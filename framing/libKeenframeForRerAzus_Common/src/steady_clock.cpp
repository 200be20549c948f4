// The process's steady clock and the manual clock of the tests.
#include "hvx/keen_frame/steady_clock.hpp"

#include <atomic>
#include <thread>

namespace hvx::keen_frame {
namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  time_point Now() const override { return std::chrono::steady_clock::now(); }
  void SleepUntil(time_point time) override { std::this_thread::sleep_until(time); }
};

SystemSteadyClock system_clock;
std::atomic<SteadyClock*> current_clock{&system_clock};

}  // namespace

SteadyClock::~SteadyClock() = default;

SteadyClock& Clock() { return *current_clock.load(); }

// Null puts the system clock back. The pointer is only stored, so the caller has to keep the clock
// alive for as long as it is in place.
void SetClock(SteadyClock* clock) { current_clock.store(clock ? clock : &system_clock); }

ManualClock::ManualClock(time_point start) : now_(start) {}

SteadyClock::time_point ManualClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::SleepUntil(time_point time) {
  std::unique_lock lock(mutex_);
  // Counted before the wait and announced at once, so WaitForSleepers can return while this thread
  // is still asleep. Sleepers and waiters share one condition, hence notify_all everywhere.
  ++sleepers_;
  changed_.notify_all();
  // The predicate is tested before blocking, so a time already reached returns without waiting for
  // a change.
  changed_.wait(lock, [&] { return now_ >= time; });
  --sleepers_;
  changed_.notify_all();
}

void ManualClock::Set(time_point time) {
  std::lock_guard lock(mutex_);
  now_ = time;
  changed_.notify_all();
}

void ManualClock::Advance(duration by) {
  std::lock_guard lock(mutex_);
  now_ += by;
  changed_.notify_all();
}

// Lets a test move the clock only after its threads are really inside SleepUntil.
void ManualClock::WaitForSleepers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

std::size_t ManualClock::Sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace hvx::keen_frame
