// What the option classes do with the assigned-action records besides converting them:
// completing a profile's gesture settings from another set, removing what a remove request
// names from stored control configurations, recognising an application under a moved path,
// and scanning a profile's actions for the ones that need the provider process or the
// presenter highlight. The multi-click and highlight merges, the next highlight effect and
// the raw-motion test live with the records (agent/actions/common_options.h). Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/actions/common_options.h"
#include "common/util/system_info.h"
#include "google/protobuf/repeated_field.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// Both name the same application: equal paths, or a candidate that runs translocated (a
// path inside "AppTranslocation") whose bundle is named as the profile's last component.
bool is_same_application(const std::string& candidate, const std::string& profile);

namespace common_options {

using control_configs = google::protobuf::RepeatedPtrField<hvx::protocol::devices::ControlConfig>;
using action_predicate = std::function<bool(action_type, const std::optional<keystroke_params>&)>;
using control_actions = std::map<std::uint16_t, action_state>;

// Completes the target's five directions from the source (do-nothing where the source has
// none) and its direction lock; never takes the source's gesture id. The target is present
// afterwards.
void merge_gestures(const std::optional<gestures_settings>& source, std::optional<gestures_settings>& target);

// For each request config, the first stored one of its id loses what the request names: the
// press kinds or gesture directions both hold (only the auto-repeat of a press the request
// gives without an action), or the whole config otherwise. Null or empty stored: nothing.
void remove_control_configs(const control_configs& request, control_configs* stored);

bool needs_provider(action_type type, const std::optional<keystroke_params>& keystroke);
bool needs_glarion(action_type type, const std::optional<keystroke_params>& keystroke);

// True as soon as the predicate takes an action of a control (in ascending id order), of a
// gesture keystroke's slots, of a multi-click's presses, or the thumb wheel's keystrokes.
bool any_action_matches(const action_predicate& predicate, const control_actions& actions,
                        const std::optional<thumb_wheel_action>& thumb_wheel);

// The profile names to look for when the application comes to the foreground.
std::vector<std::string> profile_names(const hvx::util::platform::application& app);

}  // namespace common_options
}  // namespace hvx::devices
