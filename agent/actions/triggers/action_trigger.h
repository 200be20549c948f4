// The triggers between a device control and its action: the owner presses
// and releases the trigger as the control goes down and up, the trigger asks
// the action engine for the action and, after one that succeeded, plays its
// after-effect (the haptic confirmation) for the context of the press.
#pragma once

#include "agent/actions/action_engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvx::devices {

// Handed with every press and release, and on to the after-effect.
enum class action_trigger_context : std::int32_t {
    forced_release = 0,  // a release the controller forces (reassignment, its end)
    live = 1,            // a press or release of the control
    click_on_release = 2,  // the whole click delivered when the control is let go
    thumb_wheel = 3,
    gesture = 4,         // every action a gesture trigger fires
};

class action_after_effects {
public:
    virtual ~action_after_effects() = default;
    virtual void play(action_trigger_context context) = 0;
};

// What every trigger holds: at most one after-effect.
class action_trigger_base {
public:
    // Replaces the after-effect (destroying the one before); empty removes it.
    void set_after_effect(std::unique_ptr<action_after_effects> effect) { after_effect_ = std::move(effect); }
    action_after_effects* after_effect() const { return after_effect_.get(); }

protected:
    void play_after_effect(action_trigger_context context) {
        if (after_effect_) after_effect_->play(context);
    }

private:
    std::unique_ptr<action_after_effects> after_effect_;
};

class action_trigger : public action_trigger_base {
public:
    virtual ~action_trigger() = default;
    // Told when the control starts or stops being held in the controller's
    // hold mode; only the wheel-switch trigger listens.
    virtual void set_holding_mode(bool active) {}
    virtual bool on_press() = 0;
    virtual bool on_release() = 0;

    void press(action_trigger_context context) {
        if (on_press()) play_after_effect(context);
    }
    void release(action_trigger_context context) {
        if (on_release()) play_after_effect(context);
    }
};

// The action engine's answer for a record; false without an engine.
bool execute_action(std::int32_t type, hvx::action_engine::action_params const& params);

// Opens an application, a file, a folder or a URL on press.
class app_launch_trigger : public action_trigger {
public:
    app_launch_trigger(std::int32_t kind, std::vector<std::string> arguments);
    bool on_press() override;
    bool on_release() override { return false; }

    std::int32_t kind() const { return kind_; }
    std::vector<std::string> const& arguments() const { return arguments_; }

private:
    std::int32_t kind_;
    std::vector<std::string> arguments_;
};

// A mouse button held while the control is held.
class button_trigger : public action_trigger {
public:
    explicit button_trigger(std::int32_t button) : button_(button) {}
    // A button still down goes up first.
    ~button_trigger() override;
    bool on_press() override;
    bool on_release() override;

private:
    bool pressed_ = false;
    std::int32_t button_;
};

// Runs a function on press.
class callback_trigger : public action_trigger {
public:
    explicit callback_trigger(std::function<void()> callback) : callback_(std::move(callback)) {}
    bool on_press() override;
    bool on_release() override { return false; }

private:
    std::function<void()> callback_;
};

// Joins texts with a separator.
std::string join_texts(std::vector<std::string> const& texts, char const* separator);

}  // namespace hvx::devices
