// The system's keyboard and mouse settings as the Vexo option classes show
// them next to the device settings (on the level scales of the user
// interface), their changes, and the accessibility authorization the actions
// controller needs before it may divert buttons. The settings come from the
// user-defaults layer (platform/preferences); the changes from its notices,
// through one process-wide watcher.
#pragma once

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/action_repeater.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::router {
class protobuf_responder;
}

namespace hvx::platform::preferences {
class change_watch;
}

namespace hvx::devices {

struct SystemPreferencesKeyboard {
    std::int32_t key_repeat = 0;          // 0 off, 1 slowest to 7 fastest
    std::int32_t delay_until_repeat = 0;  // 1 longest to 6 shortest
    bool operator==(SystemPreferencesKeyboard const&) const = default;
};

struct SystemPreferencesMouse {
    bool swap_buttons = false;
    bool natural_scrolling = false;
    std::int32_t tracking_speed = 0;      // 0 to 9
    std::int32_t double_click_speed = 0;  // 0 to 10
    std::int32_t scroll_speed = 0;        // 0 to 8, never 5
    bool operator==(SystemPreferencesMouse const&) const = default;
};

// The level ranges {minimum, maximum}.
struct level_range {
    std::int32_t minimum, maximum;
};
inline constexpr level_range key_repeat_levels{0, 7};
inline constexpr level_range delay_until_repeat_levels{1, 6};
inline constexpr level_range tracking_speed_levels{0, 9};
inline constexpr level_range double_click_speed_levels{0, 10};
inline constexpr level_range scrolling_speed_levels{0, 8};

// The one process-wide watcher of the settings' change notices: it watches
// while it has subscriptions and calls each, in registration order.
class preferences_watcher {
public:
    static preferences_watcher& shared();
    void subscribe(void const* owner, std::function<void()> callback);
    void unsubscribe(void const* owner);
    bool is_subscribed(void const* owner);

private:
    void on_change();

    std::mutex mutex_;
    std::atomic<bool> active_{false};
    std::vector<std::pair<void const*, std::function<void()>>> subscriptions_;
    std::unique_ptr<hvx::platform::preferences::change_watch> watch_;
};

class system_preferences {
public:
    static constexpr int authorization_attempts = 30;
    // One second between the checks; tests shorten it.
    static void set_authorization_period(std::chrono::milliseconds period);

    system_preferences(std::string const& device_id, hvx::router::protobuf_responder* responder, action_fifo& fifo);
    virtual ~system_preferences();

    static bool is_process_trusted();
    // On the fifo: answers true at once when trusted, else asks and checks
    // once a second, 30 times.
    void requestAuthorization(std::function<void(bool)> callback);
    void stop();

protected:
    // Reads the values now; then, on the fifo after each change notice,
    // reads them again and reports them when they differ from the last read.
    template <typename Values>
    bool follow(Values& current, Values const& last, std::function<bool(Values&)> read,
                std::function<void(Values)> on_change, char const* failure);

    action_fifo& fifo_;

private:
    std::unique_ptr<action_repeater> authorization_;
};

class keyboard_preferences : public system_preferences {
public:
    using system_preferences::system_preferences;
    ~keyboard_preferences() override;

    bool read(SystemPreferencesKeyboard& out);
    bool subscribe(SystemPreferencesKeyboard& current, std::function<void(SystemPreferencesKeyboard)> on_change);
    void unsubscribe();
    bool set_key_repeat(std::int32_t level);
    bool set_delay_until_repeat(std::int32_t level);
    bool reset();

private:
    SystemPreferencesKeyboard values_;
};

class mouse_preferences : public system_preferences {
public:
    using system_preferences::system_preferences;
    ~mouse_preferences() override;

    bool read(SystemPreferencesMouse& out);
    bool subscribe(SystemPreferencesMouse& current, std::function<void(SystemPreferencesMouse)> on_change);
    void unsubscribe();
    bool set_swap_buttons(bool swap);
    bool set_natural_scrolling(bool natural);
    bool set_tracking_speed(std::int32_t level);
    bool set_double_click_speed(std::int32_t level);
    bool set_scrolling_speed(std::int32_t level);
    bool reset();

private:
    SystemPreferencesMouse values_;
};

// The level conversions of the user defaults' values.
SystemPreferencesKeyboard keyboard_levels(std::optional<double> key_repeat, std::optional<double> initial_key_repeat,
                                          std::optional<double> saved_delay_level);
std::int32_t tracking_speed_level(std::optional<double> scaling);
std::int32_t double_click_speed_level(std::optional<double> threshold);
std::int32_t scrolling_speed_level(std::optional<double> scaling);

}  // namespace hvx::devices
