// A callback after an interval, once or repeatedly, on a thread of its own.
// Start and Stop may be called from any thread, also from inside the
// callback, which then never waits for its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace utils::timer {

class Timer {
public:
    // With start set, the timer starts at once with its interval.
    Timer(std::int64_t interval_ms, std::function<void()> callback, std::string name, bool start,
          bool single_shot);
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // A non-zero interval replaces the timer's interval from now on. A
    // single-shot timer gains one more expiry per start.
    void Start(std::int64_t interval_ms = 0);
    // Ends the countdown; the timer is idle and can be started again.
    void Stop();
    // Raises std::runtime_error while the timer runs.
    void SetSingleShot(bool single_shot);
    bool IsSingleShot() const;
    bool IsRunning() const;
    std::chrono::milliseconds RemainingTime() const;

private:
    class impl;
    std::shared_ptr<impl> impl_;
    mutable std::mutex mutex_;
};

class SingleShotTimer : public Timer {
public:
    // The thread is named "(Single Shot Timer) " followed by the name.
    SingleShotTimer(std::int64_t interval_ms, std::function<void()> callback, const std::string& name,
                    bool start);
};

}  // namespace utils::timer
