// The library's main dispatch queue: blocks run in the order queued, delayed
// blocks at their time, and after each turn the display cycle (the views
// marked as needing display draw). Every block runs under the queue's lock,
// which callers on other threads take to read the controller's state.
//
// The library runs the queue on a thread of its own (PFMainThread); tests
// drive it by hand with a clock of their own (run_until_idle, advance).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvx::highlights {

// A queued block that can be cancelled before it runs.
class PFCancellableBlock {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

class PFMainQueue {
public:
    using clock = std::chrono::steady_clock;

    // now: the queue's clock; the steady clock when empty.
    explicit PFMainQueue(std::function<clock::time_point()> now = {});
    ~PFMainQueue();
    PFMainQueue(const PFMainQueue&) = delete;
    PFMainQueue& operator=(const PFMainQueue&) = delete;

    // Any thread.
    void async(std::function<void()> block);
    std::shared_ptr<PFCancellableBlock> asyncAfter(clock::duration delay, std::function<void()> block);
    clock::time_point now() const;
    // The lock every block runs under.
    std::recursive_mutex& lock() { return lock_; }
    bool isCurrent() const;

    // Called after each turn, on the queue's thread.
    void addTurnEndHook(std::function<void()> hook);
    bool hasTurnEndHooks() const;

    // The thread that runs the queue claims it.
    void claim();
    // Runs everything due now, then the turn-end hooks; true when something ran.
    bool runDue();
    // The time of the next delayed block, or none.
    std::optional<clock::time_point> nextDeadline() const;
    // Called, on the queuing thread, after each block is queued: the thread
    // that runs the queue wakes up with it.
    void setWaker(std::function<void()> waker);
    bool hasReadyBlocks() const;

    // For tests driving the queue by hand on their own clock.
    void runUntilIdle();
    // Moves the test clock (set_test_now) forward, running each delayed
    // block at its own time on the way.
    void advance(clock::duration by);
    void setTestNow(clock::time_point now);

private:
    struct timed {
        std::shared_ptr<PFCancellableBlock> handle;
        std::function<void()> block;
    };

    std::function<clock::time_point()> now_;
    std::atomic<clock::rep> test_now_{0};
    std::atomic<bool> test_clock_{false};
    mutable std::mutex mutex_;  // guards the queues, never held while a block runs
    std::function<void()> waker_;
    std::deque<std::function<void()>> ready_;
    std::multimap<clock::time_point, timed> delayed_;
    std::vector<std::function<void()>> hooks_;
    std::recursive_mutex lock_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace hvx::highlights
