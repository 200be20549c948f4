// The registry through which the two appearances of one Vexo device (for
// example directly and through a receiver) find each other: one kind of
// connection marks the device's key present, the other asks for it and
// leaves a callback for when it arrives. One tracker serves every Vexo
// device thread of the agent.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace hvx::devices {

class twins_tracker {
public:
    // True when the twin is present (nothing is registered); otherwise the
    // callback waits under the key (replacing an earlier one) and false.
    // An empty key or callback registers nothing: false.
    bool register_waiter(std::string const& key, std::function<void()> callback);
    void remove_waiter(std::string const& key);
    // Calls the key's waiter, which stays registered; it runs with the
    // tracker's lock held and must not call the tracker.
    void mark_present(std::string const& key);
    void unmark_present(std::string const& key);

private:
    std::mutex mutex_;
    std::set<std::string> present_;
    std::map<std::string, std::function<void()>> waiters_;
};

}  // namespace hvx::devices
