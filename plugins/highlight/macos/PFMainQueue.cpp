// The library's main dispatch queue; see PFMainQueue.h.
#include "macos/PFMainQueue.h"

namespace hvx::highlights {

PFMainQueue::PFMainQueue(std::function<clock::time_point()> now) : now_(std::move(now)) {
    if (!now_) now_ = [] { return clock::now(); };
}

PFMainQueue::~PFMainQueue() = default;

void PFMainQueue::async(std::function<void()> block) {
    // The waker is copied under the mutex and called after its release, so it may call back into
    // the queue; mutex_ is not recursive and would deadlock otherwise.
    std::function<void()> waker;
    {
        std::lock_guard guard(mutex_);
        ready_.push_back(std::move(block));
        waker = waker_;
    }
    if (waker) waker();
}

std::shared_ptr<PFCancellableBlock> PFMainQueue::asyncAfter(clock::duration delay, std::function<void()> block) {
    auto handle = std::make_shared<PFCancellableBlock>();
    std::function<void()> waker;
    {
        std::lock_guard guard(mutex_);
        // Blocks with equal times keep their queuing order in the multimap. now() runs under
        // mutex_ here, so a supplied clock must not call into the queue.
        delayed_.emplace(now() + delay, timed{handle, std::move(block)});
        waker = waker_;
    }
    if (waker) waker();
    return handle;
}

// Once setTestNow has been called, the test clock replaces the queue's own clock for good.
PFMainQueue::clock::time_point PFMainQueue::now() const {
    if (test_clock_) return clock::time_point(clock::duration(test_now_.load()));
    return now_();
}

// False on every thread until one calls claim, since the default thread id matches no running
// thread.
bool PFMainQueue::isCurrent() const { return owner_.load() == std::this_thread::get_id(); }

void PFMainQueue::addTurnEndHook(std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    hooks_.push_back(std::move(hook));
}

bool PFMainQueue::hasTurnEndHooks() const {
    std::lock_guard guard(mutex_);
    return !hooks_.empty();
}

void PFMainQueue::claim() { owner_ = std::this_thread::get_id(); }

bool PFMainQueue::runDue() {
    bool ran = false;
    // Held for the whole turn, hooks included. It is recursive, so a block may itself take lock()
    // or call runDue.
    std::lock_guard run(lock_);
    // Blocks queued while a block runs wait for the next turn, as on a run
    // loop; delayed blocks due now run in this turn in time order.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(mutex_);
        batch.swap(ready_);
    }
    for (auto& block : batch) {
        ran = true;
        try {
            block();
        } catch (...) {
            // A failing block must not stop the queue.
        }
    }
    // Takes one block at a time and reads the clock again each round, so a delayed block that
    // queues another with no delay has it run in this same turn.
    for (;;) {
        timed next;
        {
            std::lock_guard guard(mutex_);
            auto first = delayed_.begin();
            if (first == delayed_.end() || first->first > now()) break;
            next = std::move(first->second);
            delayed_.erase(first);
        }
        // Cancelling leaves the block in the map until its time, so the check comes just before
        // the call. A block can thus still cancel a later one of the same turn.
        if (next.handle->isCancelled()) continue;
        ran = true;
        try {
            next.block();
        } catch (...) {
        }
    }
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard guard(mutex_);
        // The hooks run from a copy and without the mutex; a hook added by a hook is first called
        // after the next turn.
        hooks = hooks_;
    }
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
        }
    }
    return ran;
}

// Cancelled blocks still count, so the thread may wake for a deadline at which nothing runs.
std::optional<PFMainQueue::clock::time_point> PFMainQueue::nextDeadline() const {
    std::lock_guard guard(mutex_);
    if (delayed_.empty()) return std::nullopt;
    return delayed_.begin()->first;
}

void PFMainQueue::setWaker(std::function<void()> waker) {
    std::lock_guard guard(mutex_);
    waker_ = std::move(waker);
}

bool PFMainQueue::hasReadyBlocks() const {
    std::lock_guard guard(mutex_);
    return !ready_.empty();
}

void PFMainQueue::runUntilIdle() {
    claim();
    // The limit ends the loop even when a block keeps queuing itself again.
    for (int turns = 0; turns < 10000; ++turns) {
        bool pending = false;
        {
            std::lock_guard guard(mutex_);
            pending = !ready_.empty() || (!delayed_.empty() && delayed_.begin()->first <= now());
        }
        if (!pending) {
            runDue();  // the display cycle of the last turn
            return;
        }
        runDue();
    }
}

// With blocks due at 10 and 30 ms, advancing by 20 ms runs the first with the clock at 10, then
// leaves the clock at 20 and the second waiting.
void PFMainQueue::advance(clock::duration by) {
    auto const end = now() + by;
    runUntilIdle();
    for (;;) {
        auto next = nextDeadline();
        if (!next || *next > end) break;
        setTestNow(*next);
        runUntilIdle();
    }
    setTestNow(end);
    runUntilIdle();
}

void PFMainQueue::setTestNow(clock::time_point now) {
    // The time is stored before the flag, so a thread that sees the flag also sees a valid time.
    test_now_ = now.time_since_epoch().count();
    test_clock_ = true;
}

}  // namespace hvx::highlights
