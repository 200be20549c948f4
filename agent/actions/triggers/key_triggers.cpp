// Keystroke, provider keystroke, macro, meeting-control and multi-click triggers.
#include "agent/actions/triggers/key_triggers.h"

#include "agent/actions/input/key_names.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::devices {
namespace {

namespace ae = hvx::action_engine;

char const* control_name(std::int32_t control) {
    static char const* const names[] = {"toggle mic",     "toggle camera", "toggle recording",
                                        "toggle sharing", "toggle chat",   "toggle hand",
                                        "leave meeting",  "accept call",   "decline call"};
    return control >= 0 && control <= 8 ? names[control] : "";
}

char const* app_name(std::int32_t app) {
    static char const* const names[] = {"auto", "zoom", "teams"};
    return app >= 0 && app <= 2 ? names[app] : "";
}

bool execute_provider(ae::provider_params::operation_type operation, std::string const& device_id) {
    ae::provider_params params;
    params.operation = operation;
    params.device_id = device_id;
    return execute_action(ae::provider_action, params);
}

}  // namespace

// --- keystrokes ----------------------------------------------------------------

keystroke_trigger::keystroke_trigger(std::vector<std::string> keys) : keys_(std::move(keys)) {
    for (auto const& key : keys_) {
        if (hvx::util::validate_utf8(key.data(), key.size()).valid) continue;
        hvx::util::log_error("[keystroke_trigger] Invalid key: %s\n", key.c_str());
        keys_.clear();
        break;
    }
}

keystroke_trigger::~keystroke_trigger() { release_if_pressed(); }

void keystroke_trigger::release_if_pressed() {
    if (pressed_) on_release();
}

bool keystroke_trigger::on_press() {
    pressed_ = true;
    ae::input_params params;
    params.state = 0;
    params.keys = keys_;
    bool const done = execute_action(action_type(), params);
    if (!done) {
        hvx::util::log_error("[keystroke_trigger] Failed to trigger on press action: %s\n",
                             join_texts(keys_, " + ").c_str());
    }
    return done;
}

bool keystroke_trigger::on_release() {
    pressed_ = false;
    ae::input_params params;
    params.state = 1;
    params.keys = keys_;
    bool const done = execute_action(action_type(), params);
    if (!done) {
        hvx::util::log_error("[keystroke_trigger] Failed to trigger on release action: %s\n",
                             join_texts(keys_, " + ").c_str());
    }
    return done;
}

provider_keystroke_trigger::provider_keystroke_trigger(std::vector<std::string> keys, std::string device_id)
    : keystroke_trigger(std::move(keys)), device_id_(std::move(device_id)) {
    if (!execute_provider(ae::provider_params::register_trigger, device_id_)) {
        hvx::util::log_error("[provider_keystroke_trigger] Failed to register trigger\n");
    }
}

provider_keystroke_trigger::~provider_keystroke_trigger() {
    // Held keys go up through the provider while this is still a provider
    // trigger, and before its registration goes: the last one ends the
    // provider, which would take the release with it.
    release_if_pressed();
    if (!execute_provider(ae::provider_params::unregister_trigger, device_id_)) {
        hvx::util::log_error("[provider_keystroke_trigger] Failed to unregister trigger\n");
    }
}

std::unique_ptr<keystroke_trigger> make_keystroke_trigger(std::vector<std::string> keys,
                                                          std::string const& device_id) {
    if (hvx::util::input::has_media_key(keys)) {
        return std::make_unique<provider_keystroke_trigger>(std::move(keys), device_id);
    }
    return std::make_unique<keystroke_trigger>(std::move(keys));
}

// --- macros --------------------------------------------------------------------

std::string macro_trigger::describe() const {
    std::string text;
    for (auto const& action : actions_) {
        text += "[";
        if (action.key) text += "key: " + action.key->name + (action.key->press ? " press" : " release");
        if (action.pause) text += "pause: " + std::to_string(*action.pause) + " ms";
        text += "]";
    }
    return text;
}

bool macro_trigger::on_press() {
    ae::macro_params params;
    bool valid = true;
    for (auto const& action : actions_) {
        if (action.key.has_value() == action.pause.has_value()) {
            valid = false;
            break;
        }
        ae::macro_step step;
        if (action.key) {
            step.key = ae::macro_step::key_event{
                action.key->press, hvx::util::validate_utf8(action.key->name.data(), action.key->name.size())};
        } else {
            step.pause_ms = *action.pause;
        }
        params.steps.push_back(std::move(step));
    }
    if (valid && execute_action(ae::keyboard_macro_action, params)) return true;
    hvx::util::log_error("[macro_trigger] failed to trigger on press action with macro: %s\n", describe().c_str());
    return false;
}

// --- meeting controls -------------------------------------------------------------

meeting_control_trigger::meeting_control_trigger(std::int32_t app, std::int32_t control, std::string device_id)
    : app_(app), control_(control), device_id_(std::move(device_id)) {
    if (!execute_provider(ae::provider_params::register_trigger, device_id_)) {
        hvx::util::log_error("[meeting_control_trigger] Failed to register: %s for app: %s\n", control_name(control_),
                             app_name(app_));
    }
}

meeting_control_trigger::~meeting_control_trigger() {
    if (!execute_provider(ae::provider_params::unregister_trigger, device_id_)) {
        hvx::util::log_error("[meeting_control_trigger] Failed to unregister: %s for app: %s\n",
                             control_name(control_), app_name(app_));
    }
}

bool meeting_control_trigger::on_press() {
    if (control_ >= 0 && control_ <= 8 && app_ >= 0 && app_ <= 2) {
        ae::meeting_params params;
        params.app = app_;
        params.control = control_;
        if (execute_action(ae::provider_action, params)) return true;
    }
    hvx::util::log_error("[meeting_control_trigger] Failed to trigger: %s for app: %s\n", control_name(control_),
                         app_name(app_));
    return false;
}

// --- multi-click ----------------------------------------------------------------

multi_trigger::multi_trigger(settings s)
    : slots_(std::move(s.slots)),
      long_press_ms_(s.long_press_ms),
      double_press_ms_(s.double_press_ms),
      timer_(trigger_clock::current().make_timer([this] { run_job(); })) {}

multi_trigger::~multi_trigger() {
    timer_.reset();
    for (auto& s : slots_) s.trigger.reset();
}

void multi_trigger::fire(int index) {
    if (auto& trigger = slots_[index].trigger) {
        trigger->press(action_trigger_context::live);
        trigger->release(action_trigger_context::live);
    }
    click_state_ = fired;
}

void multi_trigger::schedule(job j, int index, std::int64_t delay_ms, std::int64_t period_ms) {
    job_ = j;
    job_slot_ = index;
    timer_->start(static_cast<std::uint64_t>(delay_ms),
                  period_ms > 0 ? static_cast<std::uint64_t>(period_ms) : trigger_timer::no_repetition);
}

void multi_trigger::run_job() {
    if (job_ == job::single_after_timeout) {
        fire(single_click);
    } else {
        tick(job_slot_);
    }
}

bool multi_trigger::on_press() {
    timer_->cancel();
    if (click_state_ == awaiting_second) {
        on_click_detected(double_click);
        return false;
    }
    click_state_ = waiting;
    if (slots_[long_click].trigger && long_press_ms_ >= 1) {
        schedule(job::tick, long_click, long_press_ms_, 0);
    } else if (!slots_[single_click].trigger) {
        // nothing to do for this press
    } else if (!slots_[double_click].trigger || double_press_ms_ < 1) {
        on_click_detected(single_click);
    } else {
        // Held this long it is a single press with its auto-repeat, not the
        // first half of a double press.
        schedule(job::tick, single_click, single_hold_ms, 0);
    }
    return false;
}

bool multi_trigger::on_release() {
    timer_->cancel();
    if (click_state_ != fired) {
        if (slots_[double_click].trigger && double_press_ms_ >= 1) {
            click_state_ = awaiting_second;
            schedule(job::single_after_timeout, single_click, double_press_ms_, 0);
        } else if (slots_[single_click].trigger) {
            fire(single_click);
        }
    }
    return false;
}

void multi_trigger::on_click_detected(multi_click_type type) {
    fire(type);
    repeat(type, false);
}

void multi_trigger::repeat(int index, bool from_timer) {
    auto const& s = slots_[index];
    if (s.repeat_interval_ms < 1) return;
    std::int64_t const delay = s.repeat_delay_ms >= 1 ? s.repeat_delay_ms : s.repeat_interval_ms;
    if (from_timer) {
        // The running timer itself: a new schedule, never a cancel from inside.
        timer_->start(static_cast<std::uint64_t>(delay), static_cast<std::uint64_t>(s.repeat_interval_ms));
    } else {
        schedule(job::tick, index, delay, s.repeat_interval_ms);
    }
}

void multi_trigger::tick(int index) {
    switch (click_state_.load()) {
        case waiting:
            fire(index);
            repeat(index, true);
            break;
        case fired:
            fire(index);
            break;
        default:
            break;
    }
}

}  // namespace hvx::devices
