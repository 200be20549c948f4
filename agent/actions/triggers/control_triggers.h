// Triggers of one action each: a window or system command, text typed from
// code points, the webcam preview, application or tab switching by wheel
// steps, and horizontal scrolling (a single step, or repeated while held).
#pragma once

#include "agent/actions/triggers/action_trigger.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hvx::devices {

class system_control_trigger : public action_trigger {
public:
    explicit system_control_trigger(std::int32_t command) : command_(command) {}
    bool on_press() override;
    bool on_release() override { return false; }

private:
    std::int32_t command_;
};

class unicode_trigger : public action_trigger {
public:
    // One text per list, each element one hexadecimal code point; a bad list
    // leaves the trigger without texts.
    explicit unicode_trigger(std::vector<std::vector<std::string>> const& code_points);
    bool on_press() override;
    bool on_release() override { return false; }

    std::vector<std::u16string> const& texts() const { return texts_; }

private:
    std::vector<std::u16string> texts_;
};

class rerazu_preview_trigger : public action_trigger {
public:
    explicit rerazu_preview_trigger(std::int32_t command) : command_(command) {}
    bool on_press() override;
    bool on_release() override { return false; }

private:
    std::int32_t command_;
};

class wheel_switch_trigger : public action_trigger {
public:
    wheel_switch_trigger(std::int32_t kind, std::int32_t direction) : kind_(kind), direction_(direction) {}
    // Lets the executor release the modifier.
    ~wheel_switch_trigger() override;
    void set_holding_mode(bool active) override;
    bool on_press() override;
    bool on_release() override { return false; }

private:
    std::int32_t kind_;
    std::int32_t direction_;
};

class scroll_trigger : public action_trigger {
public:
    // A single step per press.
    scroll_trigger(std::int32_t direction, bool legacy);
    // Repeated while held.
    scroll_trigger(std::int32_t direction, std::uint8_t speed, bool legacy);
    // A repeat still running is stopped.
    ~scroll_trigger() override;
    bool on_press() override;
    // Never plays the after-effect.
    bool on_release() override;

private:
    bool pressed_ = false;
    bool legacy_;
    bool repeated_;
    std::uint8_t speed_;
    std::int32_t direction_;
};

}  // namespace hvx::devices
