// The fake desktop backend.
#include "platform/queries/fake_desktop.h"

#include <algorithm>

namespace hvx::platform::desktop {

struct fake_desktop::shared {
    // Held while notifying, so that a subscription that goes waits for a call
    // in flight; recursive for one that goes from inside its own call.
    mutable std::recursive_mutex mutex;
    std::string zone = "Europe/Berlin";
    std::vector<std::function<void()>*> subscribers;
};

namespace {

class fake_subscription : public subscription {
public:
    fake_subscription(std::shared_ptr<fake_desktop::shared> state, std::function<void()> changed)
        : state_(std::move(state)), changed_(std::move(changed)) {
        std::lock_guard guard(state_->mutex);
        state_->subscribers.push_back(&changed_);
    }
    ~fake_subscription() override {
        std::lock_guard guard(state_->mutex);
        auto& list = state_->subscribers;
        list.erase(std::remove(list.begin(), list.end(), &changed_), list.end());
    }

private:
    std::shared_ptr<fake_desktop::shared> state_;
    std::function<void()> changed_;
};

}  // namespace

fake_desktop::fake_desktop() : shared_(std::make_shared<shared>()) { install(this); }

fake_desktop::~fake_desktop() { install(nullptr); }

void fake_desktop::change_time_zone(std::string const& name) {
    std::lock_guard guard(shared_->mutex);
    shared_->zone = name;
    auto const subscribers = shared_->subscribers;
    for (auto* changed : subscribers) {
        // One that went during an earlier call is not called.
        auto& now = shared_->subscribers;
        if (std::find(now.begin(), now.end(), changed) != now.end()) (*changed)();
    }
}

int fake_desktop::time_zone_subscriptions() const {
    std::lock_guard guard(shared_->mutex);
    return static_cast<int>(shared_->subscribers.size());
}

bool fake_desktop::open_microphone_settings() {
    ++settings_requests;
    return settings_open;
}

bool fake_desktop::request_screen_capture_access() {
    ++screen_capture_requests;
    return screen_capture;
}

std::string fake_desktop::time_zone_name() {
    std::lock_guard guard(shared_->mutex);
    return shared_->zone;
}

std::unique_ptr<subscription> fake_desktop::watch_time_zone(std::function<void()> changed) {
    return std::make_unique<fake_subscription>(shared_, std::move(changed));
}

}  // namespace hvx::platform::desktop
