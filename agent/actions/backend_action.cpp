// One control's action, its triggers and its reporting.
#include "agent/actions/backend_action.h"

#include "agent/actions/gestures/gesture_handlers.h"
#include "agent/actions/triggers/control_triggers.h"
#include "agent/actions/triggers/key_triggers.h"
#include "common/ipc/router.h"
#include "common/util/system_info.h"

namespace hvx::devices {
namespace {

using namespace common_options;

std::mutex& version_mutex() {
    static std::mutex m;
    return m;
}
backend_action::version_check& version_check_function() {
    static backend_action::version_check check;
    return check;
}

bool os_at_least(int major, int minor, int patch) {
    backend_action::version_check check;
    {
        std::lock_guard lock(version_mutex());
        check = version_check_function();
    }
    return check ? check(major, minor, patch) : hvx::util::is_os_at_least(major, minor, patch);
}

bool continuous_type(action_type type) { return needs_raw_xy(type); }

std::unique_ptr<action_trigger> launch(std::int32_t kind, std::vector<std::string> arguments) {
    return std::make_unique<app_launch_trigger>(kind, std::move(arguments));
}

std::unique_ptr<action_trigger> sends(char const* route) {
    return std::make_unique<callback_trigger>([route] { hvx::router::set(route); });
}

// The action a gesture or multi-click slot carries, as a state of its own.
action_state state_of_slot(slot_base const& s) {
    action_state state;
    state.type = s.type;
    state.url = s.url;
    state.path = s.path;
    state.meeting = s.meeting;
    state.rerazu_preview = s.rerazu_preview;
    state.switch_apps = s.switch_apps;
    state.macro = s.macro;
    state.keystroke = s.keystroke;
    state.unicode = s.unicode;
    return state;
}

std::int64_t as_ms(std::optional<std::uint64_t> const& value) {
    return value ? static_cast<std::int64_t>(*value) : 0;
}

}  // namespace

void backend_action::set_version_check(version_check check) {
    std::lock_guard lock(version_mutex());
    version_check_function() = std::move(check);
}

// --- reporting ---------------------------------------------------------------------

cid_reporting::cid_reporting(bool capable, std::function<bool(bool, bool, bool)> setter)
    : horizontal_scroll_capable(capable), set_reporting(std::move(setter)) {}

void cid_reporting::wanted(bool& divert, bool& raw_wheel, bool& raw_xy) const {
    divert = raw_wheel = raw_xy = false;
    if (!authorized) return;
    if (divert_needed) {
        divert = true;
        raw_wheel = horizontal_scroll_capable && horizontal_scrolling;
        raw_xy = raw_xy_needed;
    } else if (horizontal_scroll_capable) {
        // The device's own horizontal scrolling stays active only while the
        // option is on.
        divert = !horizontal_scrolling;
    }
}

bool cid_reporting::reapply() {
    bool divert, raw_wheel, raw_xy;
    wanted(divert, raw_wheel, raw_xy);
    if (divert == applied_divert && raw_wheel == applied_raw_wheel && raw_xy == applied_raw_xy) return true;
    if (!set_reporting || !set_reporting(divert, raw_wheel, raw_xy)) return false;
    applied_divert = divert;
    applied_raw_wheel = raw_wheel;
    applied_raw_xy = raw_xy;
    return true;
}

// --- the control ----------------------------------------------------------------------

backend_action::backend_action(backend_action_params params)
    : name_(std::move(params.name)),
      zodez_avovu_switch_(std::move(params.zodez_avovu_switch)),
      toggle_precision_mode_(std::move(params.toggle_precision_mode)),
      highlight_effect_change_(std::move(params.highlight_effect_change)),
      haptic_play_(std::move(params.haptic_play)),
      raw_xy_capable_(params.raw_xy),
      reporting_(params.raw_wheel, std::move(params.set_reporting)),
      control_id_(params.control_id) {
    bool divert = false, raw_wheel = false, raw_xy = false;
    if (params.get_reporting && params.get_reporting(divert, raw_wheel, raw_xy)) {
        reporting_.applied_divert = divert;
        reporting_.applied_raw_wheel = raw_wheel;
        reporting_.applied_raw_xy = raw_xy;
    }
    if (reporting_.horizontal_scroll_capable) {
        reporting_.horizontal_scrolling = reporting_.applied_divert ? reporting_.applied_raw_wheel : true;
    }
    std::lock_guard lock(mutex_);
    click_on_release_ = params.raw_wheel;
}

backend_action::~backend_action() {
    std::lock_guard lock(mutex_);
    release_pressed(action_trigger_context::forced_release);
    if (held_ && continuous_) continuous_->on_gesture_end(false);
    trigger_.reset();
    continuous_.reset();
}

void backend_action::release_pressed(action_trigger_context context) {
    if (!pressed_) return;
    pressed_ = false;
    if (trigger_) {
        trigger_->release(context);
        trigger_->set_holding_mode(false);
    }
}

common_options::action_state backend_action::get_action() {
    std::lock_guard lock(mutex_);
    return state_;
}

void backend_action::assign_action(action_state const& requested) {
    release_pressed(action_trigger_context::forced_release);
    state_ = merge_with_current(requested);
    if (haptic_play_) apply_default_haptic(state_, control_id_);
    trigger_ = create_action_trigger(state_);
    if (keep_glarion_trigger(state_)) return;
    if (held_ && continuous_) continuous_->on_gesture_end(false);
    continuous_ = create_continuous_trigger(state_);
    if (held_ && continuous_) continuous_->on_gesture_start();
}

bool backend_action::set_action(action_state const& state) {
    action_type type;
    {
        std::lock_guard lock(mutex_);
        assign_action(state);
        type = state_.type;
    }
    reporting_.divert_needed = type != ACTION_DEFAULT || continuous_type(type);
    reporting_.raw_xy_needed = continuous_type(type);
    return reporting_.reapply();
}

void backend_action::press() {
    std::lock_guard lock(mutex_);
    if (!click_on_release_ && !pressed_) {
        pressed_ = true;
        if (trigger_) {
            trigger_->set_holding_mode(true);
            trigger_->press(action_trigger_context::live);
        }
    }
    if (continuous_) continuous_->on_gesture_start();
    held_ = true;
}

void backend_action::release(bool wheel_used) {
    std::lock_guard lock(mutex_);
    if (click_on_release_) {
        if (!wheel_used && trigger_) {
            trigger_->set_holding_mode(true);
            trigger_->press(action_trigger_context::click_on_release);
            trigger_->release(action_trigger_context::click_on_release);
            trigger_->set_holding_mode(false);
        }
    } else {
        release_pressed(action_trigger_context::live);
    }
    if (continuous_) continuous_->on_gesture_end(wheel_used);
    held_ = false;
}

void backend_action::move(std::int16_t dx, std::int16_t dy) {
    std::lock_guard lock(mutex_);
    if (continuous_) continuous_->on_move(dx, dy);
}

bool backend_action::set_horizontal_scrolling(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        click_on_release_ = enabled && reporting_.horizontal_scroll_capable;
        if (click_on_release_) release_pressed(action_trigger_context::forced_release);
    }
    if (!reporting_.horizontal_scroll_capable) return false;
    reporting_.horizontal_scrolling = enabled;
    return reporting_.reapply();
}

bool backend_action::set_authorization(bool authorized) {
    if (reporting_.authorized == authorized) return true;
    reporting_.authorized = authorized;
    return reporting_.reapply();
}

bool backend_action::detach() {
    {
        std::lock_guard lock(mutex_);
        assign_action(action_state{});
    }
    // The default action needs nothing diverted; a later authorization must
    // not divert it again.
    reporting_.divert_needed = false;
    reporting_.raw_xy_needed = false;
    if (!reporting_.applied_divert && !reporting_.applied_raw_wheel && !reporting_.applied_raw_xy) return true;
    if (!reporting_.set_reporting || !reporting_.set_reporting(false, false, false)) return false;
    reporting_.applied_divert = reporting_.applied_raw_wheel = reporting_.applied_raw_xy = false;
    return true;
}

// --- the trigger factories --------------------------------------------------------------

std::unique_ptr<action_trigger> backend_action::create_action_trigger_inner(action_state const& state) {
    switch (state.type) {
        case ACTION_BACK:
            return std::make_unique<callback_trigger>(&hvx::gestures::inject_navigation_back);
        case ACTION_FORWARD:
            return std::make_unique<callback_trigger>(&hvx::gestures::inject_navigation_forward);
        case ACTION_MACRO:
            if (!state.macro) return nullptr;
            return std::make_unique<macro_trigger>(state.macro->actions);
        case ACTION_KEYSTROKE:
            if (!state.keystroke) return nullptr;
            return make_keystroke_trigger(state.keystroke->keys, name_);
        case ACTION_MIDDLE_BUTTON:
            return std::make_unique<button_trigger>(0);
        case ACTION_SHIFT_WHEEL_MODE:
            if (!zodez_avovu_switch_) return nullptr;
            return std::make_unique<callback_trigger>(zodez_avovu_switch_);
        case ACTION_PRECISION_MODE:
            if (!toggle_precision_mode_) return nullptr;
            return std::make_unique<callback_trigger>(toggle_precision_mode_);
        case ACTION_BRIGHTNESS_UP: return std::make_unique<system_control_trigger>(0);
        case ACTION_BRIGHTNESS_DOWN: return std::make_unique<system_control_trigger>(1);
        case ACTION_APP_EXPOSE: return launch(0, {"com.apple.exposelauncher", "2"});
        case ACTION_SETTINGS: return launch(0, {"com.apple.systempreferences"});
        case ACTION_LAUNCHPAD:
            return launch(0, {os_at_least(26, 0, 0) ? "com.apple.apps.launcher" : "com.apple.launchpad.launcher"});
        case ACTION_SHOW_HIDE_DESKTOP: return launch(0, {"com.apple.exposelauncher", "1"});
        case ACTION_MISSION_CONTROL: return launch(0, {"com.apple.exposelauncher"});
        case ACTION_LAUNCH_CALCULATOR: return launch(0, {"com.apple.calculator"});
        case ACTION_OPEN_APPLICATION:
        case ACTION_OPEN_FILE:
        case ACTION_OPEN_FOLDER:
            if (!state.path) return nullptr;
            return launch(state.type - ACTION_OPEN_APPLICATION, {*state.path});
        case ACTION_OPEN_URL: {
            if (!state.url) return nullptr;
            std::vector<std::string> arguments{state.url->url};
            if (state.url->app) {
                arguments.push_back(*state.url->app);
                arguments.insert(arguments.end(), state.url->flags.begin(), state.url->flags.end());
            }
            return launch(3, std::move(arguments));
        }
        case ACTION_DICTATION: return std::make_unique<keystroke_trigger>(std::vector<std::string>{"Dictation"});
        case ACTION_INPUT_LANGUAGE: return std::make_unique<system_control_trigger>(4);
        case ACTION_MAXIMIZE_WINDOW: return std::make_unique<system_control_trigger>(3);
        case ACTION_MINIMIZE_WINDOW: return std::make_unique<system_control_trigger>(2);
        case ACTION_DO_NOT_DISTURB: return std::make_unique<keystroke_trigger>(std::vector<std::string>{"DoNotDisturb"});
        case ACTION_LOCK: return std::make_unique<system_control_trigger>(5);
        case ACTION_SLEEP: return std::make_unique<system_control_trigger>(6);
        case ACTION_SHUT_DOWN: return std::make_unique<system_control_trigger>(7);
        case ACTION_SWITCH_APPS:
            return std::make_unique<wheel_switch_trigger>(0, state.switch_apps && !*state.switch_apps ? 1 : 0);
        case ACTION_SCROLL:
            if (!state.scroll || state.scroll->direction > 1) return nullptr;
            return std::make_unique<scroll_trigger>(static_cast<std::int32_t>(state.scroll->direction),
                                                    static_cast<std::uint8_t>(state.scroll->scrolling_speed & 0xFF),
                                                    state.scroll->legacy.value_or(false));
        case ACTION_UNICODE:
            if (!state.unicode) return nullptr;
            return std::make_unique<unicode_trigger>(*state.unicode);
        case ACTION_GLARION_CHANGE_EFFECT: {
            if (!highlight_effect_change_) return nullptr;
            auto change = highlight_effect_change_;
            return std::make_unique<callback_trigger>([change] { change(glarion_none); });
        }
        case ACTION_RERAZU_PREVIEW:
            if (!state.rerazu_preview || *state.rerazu_preview > 2) return nullptr;
            return std::make_unique<rerazu_preview_trigger>(static_cast<std::int32_t>(*state.rerazu_preview));
        case ACTION_MEETING:
            if (!state.meeting || state.meeting->app > 1 || state.meeting->control > 8) return nullptr;
            return std::make_unique<meeting_control_trigger>(state.meeting->app == 0 ? 1 : 2,
                                                             static_cast<std::int32_t>(state.meeting->control), name_);
        case ACTION_TOGGLE_CAMERA: return std::make_unique<meeting_control_trigger>(0, 1, name_);
        case ACTION_TOGGLE_MIC_MUTE: return std::make_unique<meeting_control_trigger>(0, 0, name_);
        case ACTION_MULTI_CLICK: {
            if (!state.multi_click) return nullptr;
            multi_trigger::settings settings;
            auto fill = [&](std::optional<click_action> const& click, int index) {
                if (!click) return;
                action_state slot_state = state_of_slot(*click);
                slot_state.scroll = click->scroll;
                auto& s = settings.slots[index];
                s.trigger = create_action_trigger(slot_state);
                if (click->auto_repeat) {
                    s.repeat_delay_ms = as_ms(click->auto_repeat->initial_delay);
                    s.repeat_interval_ms = as_ms(click->auto_repeat->interval);
                }
            };
            auto const& m = *state.multi_click;
            fill(m.single_press, single_click);
            fill(m.long_press, long_click);
            fill(m.double_press, double_click);
            if (m.long_press) settings.long_press_ms = as_ms(m.long_press->long_press_threshold);
            if (m.double_press) settings.double_press_ms = as_ms(m.double_press->double_press_timeout);
            return std::make_unique<multi_trigger>(std::move(settings));
        }
        case ACTION_START_PRESENTATION: return sends(glarion_routes::start_presentation);
        case ACTION_STOP_PRESENTATION: return sends(glarion_routes::stop_presentation);
        case ACTION_BLANK_SCREEN: return sends(glarion_routes::start_focus_screen);
        case ACTION_SMART_ZOOM: return std::make_unique<callback_trigger>(&hvx::gestures::inject_smart_zoom);
        default:
            // The device keeps its own function (0), the press is swallowed (1,
            // 9), or the action is a continuous one or a wheel's.
            return nullptr;
    }
}

std::unique_ptr<action_trigger> backend_action::create_action_trigger(action_state const& state) {
    auto trigger = create_action_trigger_inner(state);
    set_haptic_after_effect(trigger.get(), haptic_play_, state.haptic);
    return trigger;
}

std::unique_ptr<gestures_trigger> backend_action::create_continuous_trigger_inner(action_state const& state) {
    switch (state.type) {
        case ACTION_GLARION:
            if (!state.glarion) return nullptr;
            return std::make_unique<glarion_trigger>(*state.glarion, highlight_effect_change_);
        case ACTION_GESTURE_KEYSTROKE: {
            if (!state.gestures) return nullptr;
            auto const& g = *state.gestures;
            std::array<gestures_4ways_trigger::slot, 5> slots;
            int index = 0;
            for (auto const* direction : {&g.left, &g.right, &g.up, &g.down, &g.click}) {
                auto& s = slots[index++];
                if (!*direction) continue;
                action_state slot_state = state_of_slot(**direction);
                if (haptic_play_) apply_default_haptic(slot_state, gesture_slot_control);
                s.trigger = create_action_trigger(slot_state);
                s.action_duration_ms = as_ms((*direction)->action_duration);
                s.pause_duration_ms = as_ms((*direction)->pause_duration);
            }
            return std::make_unique<gestures_keystroke_trigger>(g, std::move(slots), g.is_direction_locked.value_or(false));
        }
        case ACTION_GESTURE_PAN: return std::make_unique<gestures_pan_trigger>();
        case ACTION_GESTURE_ZOOM_ROTATE: return std::make_unique<gestures_zoom_rotate_trigger>();
        case ACTION_GESTURE_VOLUME_CONTROL: return std::make_unique<gestures_volume_control_trigger>(name_);
        default: return nullptr;
    }
}

std::unique_ptr<gestures_trigger> backend_action::create_continuous_trigger(action_state const& state) {
    auto trigger = create_continuous_trigger_inner(state);
    set_haptic_after_effect(trigger.get(), haptic_play_, state.haptic);
    return trigger;
}

bool backend_action::keep_glarion_trigger(action_state const& state) {
    if (state.type != ACTION_GLARION || !state.glarion) return false;
    auto* highlight = dynamic_cast<glarion_trigger*>(continuous_.get());
    if (!highlight) return false;
    highlight->update_settings(*state.glarion);
    set_haptic_after_effect(highlight, haptic_play_, state.haptic);
    return true;
}

action_state backend_action::merge_with_current(action_state state) const {
    action_state const& current = state_;
    auto same_id = [](std::optional<std::string> const& a, std::optional<std::string> const& b) {
        return (!a && !b) || (a && b && *a == *b);
    };
    if (state.type == ACTION_GESTURE_KEYSTROKE && current.type == ACTION_GESTURE_KEYSTROKE && state.gestures &&
        current.gestures && same_id(state.gestures->gesture_id, current.gestures->gesture_id)) {
        auto& g = *state.gestures;
        auto const& c = *current.gestures;
        for (auto member : {&gestures_settings::left, &gestures_settings::right, &gestures_settings::up,
                            &gestures_settings::down, &gestures_settings::click}) {
            if (!(g.*member)) g.*member = c.*member;
        }
        if (!g.is_direction_locked) g.is_direction_locked = c.is_direction_locked;
    } else if (state.type == ACTION_MULTI_CLICK && current.type == ACTION_MULTI_CLICK && state.multi_click &&
               current.multi_click && same_id(state.multi_click->click_id, current.multi_click->click_id)) {
        merge_multi_click(current.multi_click, state.multi_click);
    } else if (state.type == ACTION_GLARION && current.type == ACTION_GLARION && state.glarion && current.glarion) {
        merge_glarion_settings(*current.glarion, *state.glarion);
    }
    return state;
}

}  // namespace hvx::devices
