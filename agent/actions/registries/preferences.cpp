// The keyboard and mouse settings and their watcher.
#include "agent/actions/registries/preferences.h"

#include "common/util/log.h"
#include "platform/preferences/user_defaults.h"
#include "platform/queries/window_system.h"

#include <algorithm>

namespace hvx::devices {
namespace {

namespace pp = hvx::platform::preferences;

// The first level whose threshold the value is at or below, as 32-bit floats.
std::int32_t level_of(double value, std::vector<std::pair<float, std::int32_t>> const& thresholds,
                      std::int32_t otherwise) {
    float const v = static_cast<float>(value);
    for (auto const& [threshold, level] : thresholds) {
        if (v <= threshold) return level;
    }
    return otherwise;
}

}  // namespace

SystemPreferencesKeyboard keyboard_levels(std::optional<double> key_repeat, std::optional<double> initial_key_repeat,
                                          std::optional<double> saved_delay_level) {
    SystemPreferencesKeyboard levels;
    if (!key_repeat) {
        levels.key_repeat = 6;
    } else {
        double const v = *key_repeat;
        levels.key_repeat = v < 3 ? 7 : v < 7 ? 6 : v < 13 ? 5 : v < 31 ? 4 : v < 61 ? 3 : v < 91 ? 2 : 1;
    }
    if (!initial_key_repeat) {
        levels.delay_until_repeat = 5;
    } else if (*initial_key_repeat == 300000) {
        levels.key_repeat = 0;
        levels.delay_until_repeat = saved_delay_level ? static_cast<std::int32_t>(*saved_delay_level) : 5;
    } else {
        double const v = *initial_key_repeat;
        levels.delay_until_repeat = v < 16 ? 6 : v < 26 ? 5 : v < 36 ? 4 : v < 69 ? 3 : v < 95 ? 2 : 1;
    }
    return levels;
}

std::int32_t tracking_speed_level(std::optional<double> scaling) {
    if (!scaling) return 8;
    return level_of(*scaling,
                    {{1.1920929e-07f, 0},
                     {0.12500012f, 1},
                     {0.5000001f, 2},
                     {0.6875001f, 3},
                     {0.8750001f, 4},
                     {1.0000001f, 5},
                     {1.5000001f, 6},
                     {2.0f, 7},
                     {2.5f, 8}},
                    9);
}

std::int32_t double_click_speed_level(std::optional<double> threshold) {
    if (!threshold) return 8;
    return level_of(*threshold,
                    {{0.15000013f, 10},
                     {0.20000012f, 9},
                     {0.5000001f, 8},
                     {0.8000001f, 7},
                     {1.1000001f, 6},
                     {1.4000001f, 5},
                     {1.7000002f, 4},
                     {1.8000001f, 3},
                     {2.0f, 2},
                     {3.0f, 1}},
                    0);
}

std::int32_t scrolling_speed_level(std::optional<double> scaling) {
    if (!scaling) return 3;
    return level_of(*scaling,
                    {{1.1920929e-07f, 0},
                     {0.12500012f, 1},
                     {0.21500012f, 2},
                     {0.3125001f, 3},
                     {0.5000001f, 4},
                     {0.7500001f, 6},
                     {1.0000001f, 7}},
                    8);
}

// --- the watcher -----------------------------------------------------------------------

preferences_watcher& preferences_watcher::shared() {
    static auto* instance = new preferences_watcher();
    return *instance;
}

void preferences_watcher::subscribe(void const* owner, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    subscriptions_.emplace_back(owner, std::move(callback));
    active_ = true;
    if (!watch_) {
        // A desktop without settings notices leaves the subscription silent;
        // the next subscription tries again.
        watch_ = pp::current().watch([this] { on_change(); });
    }
}

void preferences_watcher::unsubscribe(void const* owner) {
    std::unique_ptr<hvx::platform::preferences::change_watch> ended;
    {
        std::lock_guard lock(mutex_);
        subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                            [&](auto const& s) { return s.first == owner; }),
                             subscriptions_.end());
        if (!subscriptions_.empty()) return;
        active_ = false;
        ended = std::move(watch_);
    }
    // Outside the lock: a notice in flight waits for it.
    ended.reset();
}

bool preferences_watcher::is_subscribed(void const* owner) {
    std::lock_guard lock(mutex_);
    return std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](auto const& s) { return s.first == owner; });
}

void preferences_watcher::on_change() {
    std::lock_guard lock(mutex_);
    for (auto const& [owner, callback] : subscriptions_) {
        if (callback) callback();
    }
}

// --- authorization ------------------------------------------------------------------------

namespace {
std::atomic<std::int64_t> authorization_period_ms{1000};
}  // namespace

void system_preferences::set_authorization_period(std::chrono::milliseconds period) {
    authorization_period_ms = period.count();
}

system_preferences::system_preferences(std::string const&, hvx::router::protobuf_responder*, action_fifo& fifo)
    : fifo_(fifo) {}

system_preferences::~system_preferences() {
    fifo_.drop_tasks(this);
    authorization_.reset();
}

bool system_preferences::is_process_trusted() { return hvx::platform::desktop::windows().accessibility_trusted(); }

void system_preferences::requestAuthorization(std::function<void(bool)> callback) {
    // There is no question to put to the user on this desktop: the checks
    // follow the system's trust as it is.
    authorization_ = std::make_unique<action_repeater>(
        fifo_, std::chrono::milliseconds(authorization_period_ms.load()), authorization_attempts,
        [callback](int attempt) {
            if (is_process_trusted()) {
                if (callback) callback(true);
                return true;
            }
            if (attempt == authorization_attempts) {
                hvx::util::log_error("Accessibility authorization request reached the timeout\n");
                if (callback) callback(false);
            }
            return false;
        },
        nullptr, nullptr);
}

void system_preferences::stop() {
    authorization_.reset();
    fifo_.drop_tasks(this);
}

template <typename Values>
bool system_preferences::follow(Values& current, Values const& last, std::function<bool(Values&)> read,
                                std::function<void(Values)> on_change, char const* failure) {
    if (!read(current)) {
        hvx::util::log_error("%s", failure);
        return false;
    }
    preferences_watcher::shared().subscribe(this, [this, &last, read, on_change] {
        fifo_.post_task(
            [&last, read, on_change] {
                auto const before = last;
                Values now;
                if (read(now) && on_change && !(now == before)) on_change(now);
            },
            this);
    });
    return true;
}

// --- keyboard ---------------------------------------------------------------------------------

keyboard_preferences::~keyboard_preferences() { unsubscribe(); }

bool keyboard_preferences::read(SystemPreferencesKeyboard& out) {
    auto& defaults = pp::current();
    if (!defaults.available()) {
        hvx::util::log_error("Failed to get NSUserDefaults preferences!\n");
        return false;
    }
    values_ = keyboard_levels(defaults.number("KeyRepeat"), defaults.number("InitialKeyRepeat"),
                              defaults.number("InitialKeyRepeat_Level_Saved"));
    out = values_;
    return true;
}

bool keyboard_preferences::subscribe(SystemPreferencesKeyboard& current,
                                     std::function<void(SystemPreferencesKeyboard)> on_change) {
    return follow<SystemPreferencesKeyboard>(
        current, values_, [this](SystemPreferencesKeyboard& out) { return read(out); }, std::move(on_change),
        "Reading current keyboard preferences failed!\n");
}

void keyboard_preferences::unsubscribe() { preferences_watcher::shared().unsubscribe(this); }

bool keyboard_preferences::set_key_repeat(std::int32_t) {
    hvx::util::log_error("Setting system preferences Key Repeat failed!\n");
    return false;
}

bool keyboard_preferences::set_delay_until_repeat(std::int32_t) {
    hvx::util::log_error("Setting system preferences Delay Until Repeat failed!\n");
    return false;
}

bool keyboard_preferences::reset() {
    hvx::util::log_error("Setting system preferences Key Repeat failed!\n");
    hvx::util::log_error("Reset keyboard system preferences failed!\n");
    return false;
}

// --- mouse ---------------------------------------------------------------------------------------

mouse_preferences::~mouse_preferences() { unsubscribe(); }

bool mouse_preferences::read(SystemPreferencesMouse& out) {
    auto& defaults = pp::current();
    if (!defaults.available()) {
        hvx::util::log_error("Failed to get NSUserDefaults preferences!\n");
        return false;
    }
    auto const swap = defaults.number("com.apple.mouse.swapLeftRightButton");
    auto const natural = defaults.number("com.apple.swipescrolldirection");
    values_.swap_buttons = swap && *swap != 0;
    values_.natural_scrolling = !natural || *natural != 0;
    values_.tracking_speed = tracking_speed_level(defaults.number("com.apple.mouse.scaling"));
    values_.double_click_speed = double_click_speed_level(defaults.number("com.apple.mouse.doubleClickThreshold"));
    values_.scroll_speed = scrolling_speed_level(defaults.number("com.apple.scrollwheel.scaling"));
    out = values_;
    return true;
}

bool mouse_preferences::subscribe(SystemPreferencesMouse& current,
                                  std::function<void(SystemPreferencesMouse)> on_change) {
    return follow<SystemPreferencesMouse>(
        current, values_, [this](SystemPreferencesMouse& out) { return read(out); }, std::move(on_change),
        "Reading current mouse preferences failed!\n");
}

void mouse_preferences::unsubscribe() { preferences_watcher::shared().unsubscribe(this); }

bool mouse_preferences::set_swap_buttons(bool) {
    hvx::util::log_error("Setting system preferences Primary mouse button failed!\n");
    return false;
}

bool mouse_preferences::set_natural_scrolling(bool) {
    hvx::util::log_error("Setting system preferences Scroll direction failed!\n");
    return false;
}

bool mouse_preferences::set_tracking_speed(std::int32_t) {
    hvx::util::log_error("Setting system preferences Tracking speed failed!\n");
    return false;
}

bool mouse_preferences::set_double_click_speed(std::int32_t) {
    hvx::util::log_error("Setting system preferences Double-Click speed failed!\n");
    return false;
}

bool mouse_preferences::set_scrolling_speed(std::int32_t) {
    hvx::util::log_error("Setting system preferences Scrolling speed failed!\n");
    return false;
}

bool mouse_preferences::reset() {
    hvx::util::log_error("Setting system preferences Primary mouse button failed!\n");
    hvx::util::log_error("Reset mouse system preferences failed!\n");
    return false;
}

}  // namespace hvx::devices
