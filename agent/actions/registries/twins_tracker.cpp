// The twins tracker.
#include "agent/actions/registries/twins_tracker.h"

namespace hvx::devices {

// The lookup and the registration share one lock, so a twin marked from another thread is either
// seen here or finds the waiter.
bool twins_tracker::register_waiter(std::string const& key, std::function<void()> callback) {
    if (key.empty() || !callback) return false;
    std::lock_guard lock(mutex_);
    if (present_.count(key)) return true;
    waiters_[key] = std::move(callback);
    return false;
}

void twins_tracker::remove_waiter(std::string const& key) {
    if (key.empty()) return;
    std::lock_guard lock(mutex_);
    waiters_.erase(key);
}

void twins_tracker::mark_present(std::string const& key) {
    if (key.empty()) return;
    std::lock_guard lock(mutex_);
    present_.insert(key);
    // Runs on each mark, even when the key was already present.
    if (auto at = waiters_.find(key); at != waiters_.end() && at->second) at->second();
}

// Leaves the waiter registered, so the twin's next arrival calls it again.
void twins_tracker::unmark_present(std::string const& key) {
    if (key.empty()) return;
    std::lock_guard lock(mutex_);
    present_.erase(key);
}

}  // namespace hvx::devices
