// The assigned actions to and from their control configurations.
#include "agent/devices/vexo/input_options/control_configs.h"

#include "agent/devices/vexo/common_options/converters.h"

namespace hvx::devices {

using namespace hvx::devices::common_options;
using hvx::protocol::devices::ControlConfig;

namespace {

action_state action_of(const ControlConfig& config, action_type type, config_kinds kinds) {
  action_state state;
  state.type = type;
  switch (config.params_case()) {
    case ControlConfig::kUrlParams: state.url = from_proto_url_params(config.url_params()); break;
    case ControlConfig::kPathParams: state.path = from_proto_path_params(config.path_params()); break;
    case ControlConfig::kMeetingParams: state.meeting = from_proto_meeting_params(config.meeting_params()); break;
    case ControlConfig::kRerazuPreviewParams:
      state.rerazu_preview = from_proto_rerazu_preview_params(config.rerazu_preview_params());
      break;
    case ControlConfig::kSwitchAppsParams:
      state.switch_apps = from_proto_switch_apps_params(config.switch_apps_params());
      break;
    case ControlConfig::kMacroParams: state.macro = from_proto_macro_params(config.macro_params()); break;
    case ControlConfig::kKeystrokeParams: state.keystroke = from_proto_keystroke_params(config.keystroke_params()); break;
    case ControlConfig::kUnicodeParams: state.unicode = from_proto_unicode_params(config.unicode_params()); break;
    case ControlConfig::kScrollParams: state.scroll = from_proto_scroll_params(config.scroll_params()); break;
    case ControlConfig::kMultiClickParams:
      state.multi_click = from_proto_multi_click_params(config.multi_click_params());
      break;
    case ControlConfig::kGesturesParams:
      if (kinds != config_kinds::keyboard) state.gestures = from_proto_gestures_params(config.gestures_params());
      break;
    case ControlConfig::kGlarionParams:
      if (kinds != config_kinds::keyboard) state.glarion = make_glarion_settings(config.glarion_params());
      break;
    default: break;
  }
  return state;
}

// The press kinds the action holds replace those of the stored configuration.
void merge_presses(const multi_click_settings& settings, hvx::protocol::devices::MultiClickParams& params) {
  const auto written = to_proto_multi_click_params(settings);
  if (settings.single_press) *params.mutable_single_press() = written.single_press();
  if (settings.long_press) *params.mutable_long_press() = written.long_press();
  if (settings.double_press) *params.mutable_double_press() = written.double_press();
}

void merge_slots(const gestures_settings& settings, hvx::protocol::devices::GesturesParams& params) {
  const auto written = to_proto_gestures_params(settings);
  if (settings.left) *params.mutable_left() = written.left();
  if (settings.right) *params.mutable_right() = written.right();
  if (settings.up) *params.mutable_up() = written.up();
  if (settings.down) *params.mutable_down() = written.down();
  if (settings.click) *params.mutable_click() = written.click();
  if (settings.is_direction_locked) params.set_is_direction_locked(*settings.is_direction_locked);
}

void write_params(const action_state& action, config_kinds kinds, ControlConfig& config) {
  const bool mouse = kinds != config_kinds::keyboard;
  if (action.multi_click && config.has_action() && config.action() == hvx::protocol::devices::ACTION_MULTI_CLICK &&
      config.has_multi_click_params() && config.multi_click_params().has_click_id() && action.multi_click->click_id &&
      config.multi_click_params().click_id() == *action.multi_click->click_id) {
    merge_presses(*action.multi_click, *config.mutable_multi_click_params());
    return;
  }
  if (mouse && action.gestures && config.has_action() &&
      config.action() == hvx::protocol::devices::ACTION_GESTURE_KEYSTROKE && config.has_gestures_params() &&
      config.gestures_params().has_gesture_id() && action.gestures->gesture_id &&
      config.gestures_params().gesture_id() == *action.gestures->gesture_id) {
    merge_slots(*action.gestures, *config.mutable_gestures_params());
    return;
  }
  config.clear_params();
  if (action.url) {
    *config.mutable_url_params() = to_proto_url_params(*action.url);
  } else if (action.path) {
    *config.mutable_path_params() = to_proto_path_params(*action.path);
  } else if (action.meeting) {
    *config.mutable_meeting_params() = to_proto_meeting_params(*action.meeting);
  } else if (action.rerazu_preview) {
    *config.mutable_rerazu_preview_params() = to_proto_rerazu_preview_params(*action.rerazu_preview);
  } else if (action.switch_apps) {
    *config.mutable_switch_apps_params() = to_proto_switch_apps_params(*action.switch_apps);
  } else if (action.macro) {
    *config.mutable_macro_params() = to_proto_macro_params(*action.macro);
  } else if (action.keystroke) {
    *config.mutable_keystroke_params() = to_proto_keystroke_params(*action.keystroke);
  } else if (mouse && action.gestures) {
    *config.mutable_gestures_params() = to_proto_gestures_params(*action.gestures);
  } else if (action.unicode) {
    *config.mutable_unicode_params() = to_proto_unicode_params(*action.unicode);
  } else if (action.scroll) {
    *config.mutable_scroll_params() = to_proto_scroll_params(*action.scroll);
  } else if (action.multi_click) {
    *config.mutable_multi_click_params() = to_proto_multi_click_params(*action.multi_click);
  } else if (mouse && action.glarion) {
    fill_proto_glarion_params(*action.glarion, *config.mutable_glarion_params());
  }
}

}  // namespace

void from_proto_control_configs(const control_configs& configs, config_kinds kinds, control_actions& actions) {
  for (const auto& config : configs) {
    const auto id = static_cast<std::uint16_t>(config.id());
    if (!config.has_action()) {
      actions.erase(id);
      continue;
    }
    action_type type = ACTION_DEFAULT;
    if (!from_proto_action_type(static_cast<std::uint32_t>(config.action()), type)) continue;
    actions[id] = action_of(config, type, kinds);
  }
}

void to_proto_control_configs(const control_actions& actions, config_kinds kinds, control_configs& configs) {
  for (const auto& [id, action] : actions) {
    action_type mapped = ACTION_DEFAULT;
    if (!from_proto_action_type(static_cast<std::uint32_t>(action.type), mapped)) continue;
    ControlConfig* config = nullptr;
    for (auto& existing : configs) {
      if (existing.id() == id) {
        config = &existing;
        break;
      }
    }
    if (!config) {
      config = configs.Add();
      config->set_id(id);
    }
    write_params(action, kinds, *config);
    config->set_action(static_cast<hvx::protocol::devices::BackendAction>(mapped));
  }
}

void complete_control_actions(const control_actions& source, control_actions& target) {
  for (const auto& [id, action] : source) {
    auto found = target.find(id);
    if (found == target.end()) {
      target.emplace(id, action);
      continue;
    }
    auto& into = found->second;
    if (into.type == ACTION_GESTURE_KEYSTROKE) {
      merge_gestures(action.gestures, into.gestures);
    } else if (into.type == ACTION_MULTI_CLICK) {
      merge_multi_click(action.multi_click, into.multi_click);
    } else if (into.type == ACTION_GLARION && action.type == ACTION_GLARION && action.glarion) {
      if (into.glarion) {
        merge_glarion_settings(*action.glarion, *into.glarion);
      } else {
        into.glarion = action.glarion;
      }
    }
  }
}

}  // namespace hvx::devices
