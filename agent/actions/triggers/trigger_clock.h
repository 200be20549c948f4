// The monotonic clock and the timers of the triggers: by default the steady
// clock and async_job (a shared thread pool); tests install a clock of their
// own that they move forward by hand, running the due timers on their thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace hvx::devices {

// One timer; destroying it cancels it. Like async_job: start replaces an
// earlier schedule and may be called from the timer's own function; cancel
// returns once no run is in progress and must not be called from it.
class trigger_timer {
public:
    static constexpr std::uint64_t no_repetition = INT64_MAX;

    virtual ~trigger_timer() = default;
    // The first run after the delay, then one every period (0 or
    // no_repetition: a single run).
    virtual void start(std::uint64_t delay_ms, std::uint64_t period_ms) = 0;
    void start_once(std::uint64_t delay_ms) { start(delay_ms, no_repetition); }
    virtual void cancel() = 0;
};

class trigger_clock {
public:
    virtual ~trigger_clock() = default;
    // Monotonic nanoseconds.
    virtual std::int64_t now_ns() = 0;
    virtual std::unique_ptr<trigger_timer> make_timer(std::function<void()> function) = 0;

    // The installed clock, else the steady clock with async_job timers.
    static trigger_clock& current();
    static void install(trigger_clock* replacement);
};

}  // namespace hvx::devices
