// Tells whether a registered callback is still running, so that its removal
// can wait for the calls in progress without a lock held around them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace hvx::router {

class call_gate {
public:
    void enter() {
        std::lock_guard guard(mutex_);
        inside_.push_back(std::this_thread::get_id());
    }

    void leave() {
        {
            std::lock_guard guard(mutex_);
            auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
            if (it != inside_.end()) inside_.erase(it);
        }
        idle_.notify_all();
    }

    // Waits until no thread but the calling one is inside: a callback that
    // removes its own registration does not wait for itself.
    void wait_until_idle() {
        auto const me = std::this_thread::get_id();
        std::unique_lock guard(mutex_);
        idle_.wait(guard, [&] {
            return std::all_of(inside_.begin(), inside_.end(), [&](auto id) { return id == me; });
        });
    }

    // Keeps the gate entered for one call, also when the call throws.
    class scope {
    public:
        explicit scope(call_gate& gate) : gate_(gate) {}
        ~scope() { gate_.leave(); }
        scope(scope const&) = delete;
        scope& operator=(scope const&) = delete;

    private:
        call_gate& gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::thread::id> inside_;
};

}  // namespace hvx::router
