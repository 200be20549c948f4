// A screen source for tests: screens and windows the test sets, changes it
// announces, and a record of how often each was asked for.
#pragma once

#include <mutex>

#include "platform/screens/screens.h"

namespace hvx::platform::screens {

class fake_screens : public source {
public:
    // Screens side by side from the left, the first one primary, each
    // width x height points with the given scale, numbered from first_number.
    static std::vector<screen> side_by_side(int count, double width, double height, double scale = 1.0,
                                            std::int64_t first_number = 1);

    void set_screens(std::vector<screen> screens);
    void set_windows(std::optional<std::vector<window_entry>> windows);
    // Calls the watchers on the calling thread.
    void announce(change what);

    std::vector<screen> screens() override;
    std::optional<std::vector<window_entry>> windows(bool on_screen_only) override;
    std::unique_ptr<subscription> watch(std::function<void(change)> changed) override;

    int screen_queries() const;
    std::size_t watchers() const;

private:
    struct watcher;
    mutable std::mutex mutex_;
    std::vector<screen> screens_;
    std::optional<std::vector<window_entry>> windows_ = std::vector<window_entry>{};
    std::vector<watcher*> watchers_;
    int screen_queries_ = 0;
};

}  // namespace hvx::platform::screens
