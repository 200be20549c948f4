// One reprogrammable control of a Vexo device: its assigned action, the
// triggers made from it (the button trigger and, for gesture and highlight
// actions, the trigger that consumes raw pointer movement), and the
// reporting flags the device must use for it. The actions controller owns one
// per control.
#pragma once

#include "agent/actions/common_options.h"
#include "agent/actions/haptics.h"
#include "agent/actions/triggers/action_trigger.h"
#include "agent/actions/triggers/gesture_triggers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hvx::devices {

struct backend_action_params {
    std::string name;  // the device identifier
    std::uint16_t control_id = 0;
    bool raw_xy = false;     // the control can report raw pointer movement (gestures)
    bool raw_wheel = false;  // the control can report raw wheel movement (horizontal scrolling)
    std::function<bool(bool divert, bool raw_wheel, bool raw_xy)> set_reporting;
    std::function<bool(bool& divert, bool& raw_wheel, bool& raw_xy)> get_reporting;
    std::function<void()> zodez_avovu_switch;
    std::function<void()> toggle_precision_mode;
    std::function<void(common_options::glarion_effect)> highlight_effect_change;
    haptic_player haptic_play;
};

// The reporting state of one control and the rule that turns it into the
// three flags the device is given.
class cid_reporting {
public:
    cid_reporting(bool horizontal_scroll_capable, std::function<bool(bool, bool, bool)> set_reporting);

    // Writes the wanted flags when they differ from the ones last applied.
    bool reapply();
    void wanted(bool& divert, bool& raw_wheel, bool& raw_xy) const;

    bool horizontal_scroll_capable;
    std::function<bool(bool, bool, bool)> set_reporting;
    bool divert_needed = false;
    bool raw_xy_needed = false;
    bool horizontal_scrolling = false;
    bool applied_divert = false;
    bool applied_raw_wheel = false;
    bool applied_raw_xy = false;
    bool authorized = false;
};

class backend_action {
public:
    // The launcher of ACTION_LAUNCHPAD depends on the system's version.
    using version_check = std::function<bool(int major, int minor, int patch)>;
    static void set_version_check(version_check check);

    explicit backend_action(backend_action_params params);
    // A pressed button trigger is released and a held gesture ended first.
    ~backend_action();
    backend_action(backend_action const&) = delete;
    backend_action& operator=(backend_action const&) = delete;

    // Installs the action (completed from the current one and with its
    // default haptic) and its triggers, then re-applies the reporting.
    bool set_action(common_options::action_state const& state);
    common_options::action_state get_action();

    void press();
    void release(bool wheel_used);
    void move(std::int16_t dx, std::int16_t dy);
    bool set_horizontal_scrolling(bool enabled);
    bool set_authorization(bool authorized);
    // Back to the default action, with nothing diverted.
    bool detach();
    bool reapply() { return reporting_.reapply(); }

    bool raw_xy_capable() const { return raw_xy_capable_; }
    bool horizontal_scroll_capable() const { return reporting_.horizontal_scroll_capable; }
    bool horizontal_scrolling() const { return reporting_.horizontal_scrolling; }
    cid_reporting const& reporting() const { return reporting_; }
    std::string const& name() const { return name_; }

    // The trigger factories and the merge of a new action with the current one.
    std::unique_ptr<action_trigger> create_action_trigger_inner(common_options::action_state const& state);
    std::unique_ptr<action_trigger> create_action_trigger(common_options::action_state const& state);
    std::unique_ptr<gestures_trigger> create_continuous_trigger_inner(common_options::action_state const& state);
    std::unique_ptr<gestures_trigger> create_continuous_trigger(common_options::action_state const& state);
    bool keep_glarion_trigger(common_options::action_state const& state);
    common_options::action_state merge_with_current(common_options::action_state state) const;

    // For tests: the triggers made for the action.
    action_trigger* button_trigger_for_test() { return trigger_.get(); }
    gestures_trigger* continuous_trigger_for_test() { return continuous_.get(); }

private:
    void assign_action(common_options::action_state const& state);
    void release_pressed(action_trigger_context context);

    std::string name_;
    std::mutex mutex_;
    common_options::action_state state_;
    std::function<void()> zodez_avovu_switch_;
    std::function<void()> toggle_precision_mode_;
    std::function<void(common_options::glarion_effect)> highlight_effect_change_;
    haptic_player haptic_play_;
    bool raw_xy_capable_;
    bool pressed_ = false;
    bool held_ = false;
    bool click_on_release_ = false;
    cid_reporting reporting_;
    std::unique_ptr<action_trigger> trigger_;
    std::unique_ptr<gestures_trigger> continuous_;
    std::uint16_t control_id_;
};

}  // namespace hvx::devices
