// The shared parts of the option responders.
#include "agent/devices/vexo/input_options/option_responders.h"

#include "agent/actions/action_engine.h"
#include "agent/actions/actions_controller.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log.h"

namespace hvx::devices {

namespace proto = hvx::protocol::devices;

bool pointer_effects_enabled() {
  const auto* flags = hvx::features::instance();
  return flags ? flags->get_bool("pointer_effects_enabled", true) : true;
}

const char* yes_no(bool yes) { return yes ? "YES" : "NO"; }

bool apply_control_actions(actions_controller& actions, common_options::control_actions& wanted,
                           const char* component, const char* what, const char* device_id) {
  bool all = true;
  for (auto it = wanted.begin(); it != wanted.end();) {
    if (actions.set_action(it->first, it->second)) {
      ++it;
      continue;
    }
    hvx::util::log_error("%s Failed to set %s action with Control ID: %d [%s]\n", component, what, it->first,
                         device_id);
    all = false;
    it = wanted.erase(it);
  }
  return all;
}

std::vector<std::int32_t> executor_types() {
  auto* engine = hvx::action_engine::action_engine::instance();
  return engine ? engine->action_types() : std::vector<std::int32_t>{};
}

std::vector<proto::BackendAction> shared_executor_actions(std::int32_t type) {
  switch (type) {
    case 2: return {proto::ACTION_MACRO};
    case 3: return {proto::ACTION_KEYSTROKE};
    case 4: return {proto::ACTION_UNICODE};
    case 6:
      return {proto::ACTION_LAUNCH_CALCULATOR, proto::ACTION_OPEN_APPLICATION, proto::ACTION_OPEN_FILE,
              proto::ACTION_OPEN_FOLDER,       proto::ACTION_OPEN_URL,         proto::ACTION_APP_EXPOSE,
              proto::ACTION_SETTINGS,          proto::ACTION_LAUNCHPAD,        proto::ACTION_SHOW_HIDE_DESKTOP,
              proto::ACTION_MISSION_CONTROL};
    case 7: return {proto::ACTION_SWITCH_APPS};
    case 9: return {proto::ACTION_MEETING, proto::ACTION_TOGGLE_CAMERA, proto::ACTION_TOGGLE_MIC_MUTE};
    case 10: return {proto::ACTION_RERAZU_PREVIEW};
    default: return {};
  }
}

void keep_provider_state(provider_keeper& provider, const std::vector<profile_actions>& sets) {
  const bool glarion_wanted = pointer_effects_enabled();
  bool needs_provider = false, needs_glarion = false;
  for (const auto& set : sets) {
    if (!needs_provider) {
      needs_provider = common_options::any_action_matches(common_options::needs_provider, set.actions, set.thumb_wheel) ||
                       set.wants_provider;
    }
    if (glarion_wanted && !needs_glarion) {
      needs_glarion = common_options::any_action_matches(common_options::needs_glarion, set.actions, set.thumb_wheel);
    }
    if (needs_provider && (!glarion_wanted || needs_glarion)) break;
  }
  provider.keep_provider(needs_provider);
  provider.set_registration(needs_glarion);
}

void handle_authorization_request(const proto::SystemPreferencesControl& message, system_preferences& preferences,
                                  const char* component, const char* device_id, std::function<void(bool)> granted) {
  if (!message.has_authorization()) return;
  if (message.authorization()) {
    hvx::util::log_info("%s Request the system preferences authorization [%s]\n", component, device_id);
    preferences.requestAuthorization(std::move(granted));
  } else {
    hvx::util::log_info("%s Stop waiting for the system preferences authorization [%s]\n", component, device_id);
    preferences.stop();
  }
}

void report_authorization(bool granted, const char* component, const char* device_id, const std::string& path) {
  hvx::util::log_info("%s System preferences authorization granted: %s [%s]\n", component, yes_no(granted), device_id);
  proto::SystemPreferencesControl message;
  message.set_authorization(granted);
  hvx::router::broadcast(path, message);
}

}  // namespace hvx::devices
