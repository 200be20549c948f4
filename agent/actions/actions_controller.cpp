// The actions controller.
#include "agent/actions/actions_controller.h"

#include "agent/actions/vexo_special_keys.h"
#include "common/util/log.h"

#include <algorithm>

namespace hvx::devices {
namespace {

bool raw_wheel_control(std::uint16_t control) { return control == 0x53 || control == 0x56 || control == 0xFD; }

char const* enabled_word(bool value) { return value ? "enabled" : "disabled"; }

}  // namespace

std::unique_ptr<actions_controller> actions_controller::create(special_keys::feature_finder const& find,
                                                               callbacks calls, std::string name, action_fifo& fifo) {
    auto feature = find ? find(find_timeout_ms) : nullptr;
    if (!feature) return nullptr;
    hvx::util::log_info("[actions_controller] Reported Actions feature [%s]\n", name.c_str());
    return std::make_unique<actions_controller>(std::move(feature), std::move(calls), std::move(name), fifo);
}

std::unique_ptr<actions_controller> actions_controller::create(std::shared_ptr<vexo::IHidDevice> device,
                                                               callbacks calls, std::string name, action_fifo& fifo) {
    return create(special_keys::finder_for(std::move(device)), std::move(calls), std::move(name), fifo);
}

actions_controller::actions_controller(std::shared_ptr<special_keys::feature> feature, callbacks calls,
                                       std::string name, action_fifo& fifo)
    : fifo_(fifo), name_(std::move(name)), callbacks_(std::move(calls)), feature_(std::move(feature)) {
    init_backend_actions_map();
    if (!feature_) return;
    special_keys::event_callbacks events;
    events.pressed = [this](special_keys::pressed_buttons const& e) { on_pressed_buttons(e); };
    events.raw_xy = [this](special_keys::raw_mouse_movement const& e) { on_raw_mouse_movement(e); };
    events.analytics = nullptr;
    events.raw_wheel = [this](special_keys::raw_wheel_movement const& e) { on_raw_wheel_movement(e); };
    events.external_change = [this] { cid_reporting_external_change_notification(); };
    feature_->subscribe(std::move(events));
}

actions_controller::~actions_controller() {
    flush_repeater_.reset();
    if (feature_) feature_->unsubscribe();
    backend_actions_.clear();
    fifo_.drop_tasks(this);
    feature_.reset();
}

void actions_controller::init_backend_actions_map() {
    if (!feature_) {
        hvx::util::log_error("[actions_controller] Component Actions not initialized for finding control info [%s]\n",
                             name_.c_str());
        return;
    }
    std::uint8_t count = 0;
    if (!feature_->getCount(count, request_timeout_ms)) {
        hvx::util::log_error("[actions_controller] Failed to get Actions control data count for the device! [%s]\n",
                             name_.c_str());
        return;
    }
    std::uint8_t left_mask = 0, right_mask = 0;
    for (std::uint8_t index = 0; index < count; ++index) {
        std::uint16_t control = 0;
        special_keys::cid_info info;
        if (!feature_->getCidInfo(index, control, info, request_timeout_ms)) {
            hvx::util::log_error("[actions_controller] Failed to get Actions control info for index: %d [%s]\n", index,
                                 name_.c_str());
            return;
        }
        if (control == 0) continue;
        if (control == right_button) {
            right_mask = info.remap_mask;
            continue;
        }
        if (control == left_button) {
            left_mask = info.remap_mask;
            continue;
        }
        if (!info.reprogrammable() || !info.divertable()) continue;
        if (info.raw_wheel() && !raw_wheel_control(control)) {
            hvx::util::log_error(
                "[actions_controller] Failed to find horizontal scrolling action for entry with Control ID: %d [%s]\n",
                control, name_.c_str());
            continue;
        }
        backend_action_params params;
        params.name = name_;
        params.control_id = control;
        params.raw_xy = info.raw_xy();
        params.raw_wheel = info.raw_wheel();
        params.set_reporting = [this, control](bool divert, bool raw_wheel, bool raw_xy) {
            return set_cid_reporting(control, divert, raw_wheel, raw_xy);
        };
        params.get_reporting = [this, control](bool& divert, bool& raw_wheel, bool& raw_xy) {
            return get_cid_reporting(control, divert, raw_wheel, raw_xy);
        };
        params.zodez_avovu_switch = [this] {
            fifo_.post_task(
                [this] {
                    if (callbacks_.zodez_avovu_switch) callbacks_.zodez_avovu_switch();
                },
                this);
        };
        params.toggle_precision_mode = [this] {
            fifo_.post_task(
                [this] {
                    if (callbacks_.toggle_precision_mode) callbacks_.toggle_precision_mode();
                },
                this);
        };
        params.highlight_effect_change = [this, control](common_options::glarion_effect effect) {
            fifo_.post_task(
                [this, control, effect] {
                    if (callbacks_.highlight_effect_change) callbacks_.highlight_effect_change(control, effect);
                },
                this);
        };
        params.haptic_play = callbacks_.haptic_play;
        backend_actions_.emplace(control, std::make_unique<backend_action>(std::move(params)));
    }
    swap_buttons_supported_ = left_mask != 0 && left_mask == right_mask;
    if (!swap_buttons_supported_) {
        hvx::util::log_warn("[actions_controller] Swap Left / Right buttons is not supported by the device [%s]\n",
                            name_.c_str());
    }
}

backend_action* actions_controller::find(std::uint16_t control) {
    auto at = backend_actions_.find(control);
    if (at != backend_actions_.end()) return at->second.get();
    hvx::util::log_error("[actions_controller] Missed Control ID: %d [%s]\n", control, name_.c_str());
    return nullptr;
}

std::vector<std::uint16_t> actions_controller::get_control_ids() const {
    std::vector<std::uint16_t> ids;
    for (auto const& [id, action] : backend_actions_) ids.push_back(id);
    return ids;
}

bool actions_controller::get_action(std::uint16_t control, common_options::action_state& state) {
    auto* action = find(control);
    if (!action) return false;
    state = action->get_action();
    return true;
}

bool actions_controller::set_action(std::uint16_t control, common_options::action_state const& state) {
    auto* action = find(control);
    return action && action->set_action(state);
}

bool actions_controller::supports_gesture(std::uint16_t control) {
    auto* action = find(control);
    return action && action->raw_xy_capable();
}

bool actions_controller::supports_horizontal_scrolling(std::uint16_t control) {
    auto* action = find(control);
    return action && action->horizontal_scroll_capable();
}

bool actions_controller::get_control_options(std::uint16_t control, bool& horizontal_scrolling) {
    auto* action = find(control);
    if (!action || !action->horizontal_scroll_capable()) return false;
    horizontal_scrolling = action->horizontal_scrolling();
    return true;
}

bool actions_controller::set_horizontal_scrolling(std::uint16_t control, bool enabled) {
    auto at = backend_actions_.find(control);
    if (at == backend_actions_.end()) {
        hvx::util::log_error("[actions_controller] Horizontal scrolling is not supported for action with id: %d [%s]\n",
                             control, name_.c_str());
        return false;
    }
    return at->second->set_horizontal_scrolling(enabled);
}

bool actions_controller::detach_all() {
    if (!feature_) return true;
    bool all = true;
    for (auto const& [id, action] : backend_actions_) {
        if (action->detach()) continue;
        hvx::util::log_warn("[actions_controller] Failed to detach actions notifications with Control ID: %d [%s]\n", id,
                            name_.c_str());
        all = false;
    }
    return all;
}

void actions_controller::apply_authorization(bool authorized) {
    if (!feature_) return;
    for (auto const& [id, action] : backend_actions_) {
        if (action->set_authorization(authorized)) continue;
        hvx::util::log_warn("[actions_controller] Failed to apply authorization: %s for Control ID: %d [%s]\n",
                            authorized ? "TRUE" : "FALSE", id, name_.c_str());
    }
}

bool actions_controller::reset_cid_settings() {
    if (!feature_) {
        hvx::util::log_error("[actions_controller] Component Actions not initialized for reset cid settings [%s]\n",
                             name_.c_str());
        return false;
    }
    bool resettable = false;
    if (feature_->getCapabilities(resettable, request_timeout_ms) && resettable) {
        return feature_->resetAllCidReportSettings(request_timeout_ms);
    }
    return true;
}

bool actions_controller::set_cid_reporting(std::uint16_t control, bool divert, bool raw_wheel, bool raw_xy) {
    if (!feature_) {
        hvx::util::log_error("[actions_controller] Device doesn't have Actions control for setting cit reporting! [%s]\n",
                             name_.c_str());
        return false;
    }
    special_keys::reporting_flags values, marks;
    values.divert = divert;
    values.raw_xy = raw_xy;
    values.raw_wheel = raw_wheel;
    marks.divert = marks.raw_xy = marks.raw_wheel = true;
    if (!feature_->setCidReporting(control, control, values, marks, request_timeout_ms)) {
        hvx::util::log_error("[actions_controller] Failed to set Control ID: %d reporting data for the device! [%s]\n",
                             control, name_.c_str());
        return false;
    }
    if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug(
            "[actions_controller] Set cit for Control ID: %d, divert: %s, raw_wheel: %s, raw_xy: %s [%s]\n", control,
            enabled_word(divert), enabled_word(raw_wheel), enabled_word(raw_xy), name_.c_str());
    }
    return true;
}

bool actions_controller::get_cid_reporting(std::uint16_t control, bool& divert, bool& raw_wheel, bool& raw_xy) {
    if (!feature_) {
        hvx::util::log_error("[actions_controller] Device doesn't have Actions control for getting cit reporting! [%s]\n",
                             name_.c_str());
        return false;
    }
    std::uint16_t remap = 0;
    special_keys::reporting_flags values;
    if (!feature_->getCidReporting(control, remap, values, request_timeout_ms)) {
        hvx::util::log_error("[actions_controller] Failed to get Control ID: %d reporting data for the device! [%s]\n",
                             control, name_.c_str());
        return false;
    }
    divert = values.divert;
    raw_wheel = values.raw_wheel;
    raw_xy = values.raw_xy;
    return true;
}

bool actions_controller::get_swap_buttons(bool& swapped) {
    if (!feature_ || !swap_buttons_supported_) {
        hvx::util::log_error(
            "[actions_controller] Swap Left / Right buttons is not supported or component not initialized! [%s]\n",
            name_.c_str());
        return false;
    }
    std::uint16_t left_target = 0, right_target = 0;
    special_keys::reporting_flags values;
    if (!feature_->getCidReporting(left_button, left_target, values, request_timeout_ms) ||
        !feature_->getCidReporting(right_button, right_target, values, request_timeout_ms)) {
        hvx::util::log_error("[actions_controller] Failed to get Control ID reporting data for the device! [%s]\n",
                             name_.c_str());
        return false;
    }
    swapped_ = left_target == right_button && right_target == left_button;
    swapped = swapped_;
    return true;
}

bool actions_controller::set_swap_buttons(bool swap) {
    if (!feature_ || !swap_buttons_supported_) {
        hvx::util::log_error(
            "[actions_controller] Swap Left / Right buttons is not supported or component not initialized! [%s]\n",
            name_.c_str());
        return false;
    }
    if (swap == swapped_) return true;
    special_keys::reporting_flags const none;
    bool const done =
        feature_->setCidReporting(left_button, static_cast<std::uint16_t>(left_button + (swap ? 1 : 0)), none, none,
                                  request_timeout_ms) &&
        feature_->setCidReporting(right_button, static_cast<std::uint16_t>(right_button - (swap ? 1 : 0)), none, none,
                                  request_timeout_ms);
    if (!done) {
        hvx::util::log_error("[actions_controller] Failed to set Control ID reporting data for the device! [%s]\n",
                             name_.c_str());
        return false;
    }
    swapped_ = swap;
    return true;
}

// --- events ---------------------------------------------------------------------------

void actions_controller::on_pressed_buttons(special_keys::pressed_buttons const& event) {
    std::map<std::uint16_t, bool> now;
    for (auto cid : event.cids) {
        if (cid != 0) now.emplace(cid, false);
    }
    for (auto const& [id, wheel_used] : now) {
        if (pressed_.count(id)) continue;
        if (auto at = backend_actions_.find(id); at != backend_actions_.end()) at->second->press();
    }
    for (auto const& [id, wheel_used] : pressed_) {
        if (now.count(id)) continue;
        if (auto at = backend_actions_.find(id); at != backend_actions_.end()) at->second->release(wheel_used);
    }
    pressed_ = std::move(now);
}

void actions_controller::on_raw_mouse_movement(special_keys::raw_mouse_movement const& event) {
    for (auto const& [id, wheel_used] : pressed_) {
        if (auto at = backend_actions_.find(id); at != backend_actions_.end()) at->second->move(event.x, event.y);
    }
}

void actions_controller::on_raw_wheel_movement(special_keys::raw_wheel_movement const& event) {
    if (event.delta == 0) return;
    if (callbacks_.horizontal_scroll) callbacks_.horizontal_scroll(event.delta);
    for (auto& [id, wheel_used] : pressed_) wheel_used = true;
}

void actions_controller::cid_reporting_external_change_notification() {
    hvx::util::log_info("[actions_controller] External change notification for Actions cid reporting [%s]\n",
                        name_.c_str());
    fifo_.post_task(
        [this] {
            flush_repeater_ = std::make_unique<action_repeater>(
                fifo_, flush_period, flush_attempts, [this](int attempt) { return flush_cid_reporting(attempt); },
                nullptr, nullptr);
        },
        this);
}

bool actions_controller::flush_cid_reporting(int attempt) {
    if (!feature_) {
        hvx::util::log_error("[actions_controller] Component Actions not initialized [%s]\n", name_.c_str());
        return true;
    }
    if (attempt == 1) return false;
    for (auto const& [id, action] : backend_actions_) {
        if (action->reapply()) continue;
        hvx::util::log_warn("[actions_controller] Failed to flush actions notifications with Control ID: %d [%s]\n", id,
                            name_.c_str());
        return false;
    }
    hvx::util::log_info("[actions_controller] Flush Actions cid reporting for %d entries [%s]\n",
                        static_cast<int>(backend_actions_.size()), name_.c_str());
    return true;
}

}  // namespace hvx::devices
