// Haptic confirmation of actions: the after-effect a trigger plays when its
// action succeeded, the default waveform of an action the user left without
// one, and the default waveform of each event name (which the device's haptic
// responder also plays for its own events).
#pragma once

#include "agent/actions/common_options.h"
#include "agent/actions/triggers/action_trigger.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace hvx::devices {

// Plays a waveform on the device; the device decides by the context whether
// haptics are on for that kind of control.
using haptic_player = std::function<void(common_options::haptic_waveform, action_trigger_context)>;

class haptic_after_effect : public action_after_effects {
public:
    haptic_after_effect(haptic_player player, common_options::haptic_waveform waveform)
        : player_(std::move(player)), waveform_(waveform) {}
    void play(action_trigger_context context) override {
        if (player_) player_(waveform_, context);
    }
    common_options::haptic_waveform waveform() const { return waveform_; }

private:
    haptic_player player_;
    common_options::haptic_waveform waveform_;
};

// The control whose press haptics stay off unless the feature flag says so.
inline constexpr std::int32_t pallix_control = 0x1A0;
inline constexpr char pallix_haptics_flag[] = "haptic_feedback_on_pallix_press";
// The control id given for the slots of a gesture button.
inline constexpr std::int32_t gesture_slot_control = -4;

// The event names with their device waveform ids.
std::map<std::string, common_options::haptic_waveform> const& default_haptic_table();
std::optional<common_options::haptic_waveform> default_haptic_for_event(std::string const& name);
// 1 for "meeting-starting", 2 for the action and preset names, 0 otherwise.
std::int32_t haptic_event_context(std::string const& name);

std::optional<common_options::haptic_waveform> default_haptic_for_action(common_options::action_state const& state);
std::optional<common_options::haptic_waveform> default_haptic_for_wheel_action(
    common_options::thumb_wheel_action const& action);

// Fills in an absent waveform with the default, clears one of 0xFF.
void apply_default_haptic(common_options::action_state& state, std::int32_t control);
void apply_default_wheel_haptic(common_options::thumb_wheel_action& action);

// Attaches the waveform's after-effect, or removes it when there is no
// player, no waveform or 0xFF.
void set_haptic_after_effect(action_trigger_base* trigger, haptic_player const& player,
                             std::optional<common_options::haptic_waveform> waveform);

}  // namespace hvx::devices
