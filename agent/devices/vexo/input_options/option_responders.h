// What the keyboard and mouse options responders share beyond the profile switch: the feature
// flag of the highlight effects, the actions each executor type of the action engine offers,
// the provider state of the stored profiles, and the accessibility authorization requests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/actions/registries/preferences.h"
#include "agent/core/provider_keeper.h"
#include "agent/devices/vexo/common_options/queries.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

class actions_controller;

bool pointer_effects_enabled();
const char* yes_no(bool yes);

// The executor types the action engine has, in its order; none without an engine.
std::vector<std::int32_t> executor_types();
// The actions of an executor type that keys and buttons alike are offered (types 2 to 4, 6,
// 7, 9 and 10); the others are each responder's own.
std::vector<hvx::protocol::devices::BackendAction> shared_executor_actions(std::int32_t type);

// The actions of one stored settings set that the provider scan looks at.
struct profile_actions {
  common_options::control_actions actions;
  std::optional<common_options::thumb_wheel_action> thumb_wheel;
  bool wants_provider = false;  // needs the provider whatever its actions
};
// Keeps the provider when any set needs it and the highlight registration when any set needs
// the highlight (with "pointer_effects_enabled" on).
void keep_provider_state(provider_keeper& provider, const std::vector<profile_actions>& sets);

// A SET's authorization: true asks for it (the answer goes to granted), false stops waiting.
void handle_authorization_request(const hvx::protocol::devices::SystemPreferencesControl& message,
                                  system_preferences& preferences, const char* component, const char* device_id,
                                  std::function<void(bool)> granted);
// Sets each control's action; one that cannot be set is logged ("<component> Failed to set
// <what> action with Control ID: <id> [<device>]") and taken out of the record. True when every
// action was set.
bool apply_control_actions(actions_controller& actions, common_options::control_actions& wanted,
                           const char* component, const char* what, const char* device_id);

// The answer logged and broadcast on the path as a SystemPreferencesControl of its own.
void report_authorization(bool granted, const char* component, const char* device_id, const std::string& path);

}  // namespace hvx::devices
