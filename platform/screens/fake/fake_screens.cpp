// The recording screen source of the tests; see fake_screens.h.
#include "platform/screens/fake_screens.h"

#include <algorithm>

namespace hvx::platform::screens {

// Plays the desktop for tests: it returns the screens and windows it was given and passes
// announced changes to its watchers. A watcher enters itself in the owner's list through watch and
// leaves it when destroyed, so the fake must outlive its subscriptions. One mutex guards the lists
// and the query count.
struct fake_screens::watcher : subscription {
    watcher(fake_screens& owner, std::function<void(change)> changed) : owner(owner), changed(std::move(changed)) {}
    ~watcher() override {
        std::lock_guard lock(owner.mutex_);
        std::erase(owner.watchers_, this);
    }
    fake_screens& owner;
    std::function<void(change)> changed;
};

std::vector<screen> fake_screens::side_by_side(int count, double width, double height, double scale,
                                               std::int64_t first_number) {
    std::vector<screen> result;
    for (int i = 0; i < count; ++i) {
        screen s;
        // With width 1600 and first_number 5, the second screen starts at x 1600 and gets number
        // 6.
        s.frame = rect{i * width, 0, width, height};
        s.number = first_number + i;
        s.scale = scale;
        s.name = "fake-" + std::to_string(i);
        // The root rectangle repeats the frame's numbers and leaves scale out, so one point is one
        // root pixel here even at scale 2.
        s.root = pixel_rect{static_cast<int>(i * width), 0, static_cast<int>(width), static_cast<int>(height)};
        result.push_back(s);
    }
    return result;
}

void fake_screens::set_screens(std::vector<screen> screens) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

void fake_screens::set_windows(std::optional<std::vector<window_entry>> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

void fake_screens::announce(change what) {
    std::vector<std::function<void(change)>> calls;
    {
        std::lock_guard lock(mutex_);
        // The functions are copied and then called without the lock, so a callback may query the
        // fake or add a watch without deadlocking.
        for (auto* w : watchers_) calls.push_back(w->changed);
    }
    for (auto& call : calls) call(what);
}

std::vector<screen> fake_screens::screens() {
    std::lock_guard lock(mutex_);
    ++screen_queries_;
    return screens_;
}

std::optional<std::vector<window_entry>> fake_screens::windows(bool on_screen_only) {
    std::lock_guard lock(mutex_);
    // Stands for a list that cannot be read, which differs from an empty one.
    if (!windows_) return std::nullopt;
    std::vector<window_entry> result;
    for (auto const& w : *windows_) {
        if (!on_screen_only || w.on_screen) result.push_back(w);
    }
    return result;
}

std::unique_ptr<subscription> fake_screens::watch(std::function<void(change)> changed) {
    auto w = std::make_unique<watcher>(*this, std::move(changed));
    // Locked after w is created: if push_back throws, the lock is released before w's destructor
    // takes the mutex again.
    std::lock_guard lock(mutex_);
    watchers_.push_back(w.get());
    return w;
}

int fake_screens::screen_queries() const {
    std::lock_guard lock(mutex_);
    return screen_queries_;
}

std::size_t fake_screens::watchers() const {
    std::lock_guard lock(mutex_);
    return watchers_.size();
}

}  // namespace hvx::platform::screens
