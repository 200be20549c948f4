// What the agent's routes use of the installation tracker: whether the
// sibling mouse and keyboard application is installed, and a callback for
// every change of that. The actions subsystem implements it.
#pragma once

#include <atomic>
#include <functional>

namespace hvx {

class bundle_tracker {
public:
    virtual ~bundle_tracker() {
        bundle_tracker* self = this;
        current().compare_exchange_strong(self, nullptr);
    }
    bundle_tracker(bundle_tracker const&) = delete;
    bundle_tracker& operator=(bundle_tracker const&) = delete;

    // Replaces the owner's callback (an empty one only removes it) and returns
    // whether the application is installed now.
    virtual bool subscribe(void const* owner, std::function<void(bool)> callback) = 0;
    virtual void unsubscribe_noexcept(void const* owner) noexcept = 0;

    // The process's tracker, or null when there is none.
    static bundle_tracker* instance() { return current().load(); }

protected:
    bundle_tracker() { current().store(this); }

private:
    static std::atomic<bundle_tracker*>& current() {
        static std::atomic<bundle_tracker*> tracker{nullptr};
        return tracker;
    }
};

}  // namespace hvx
