// The mouse's stored settings and their conversions.
#include "agent/devices/vexo/input_options/mouse_profile_settings.h"

#include "agent/devices/vexo/common_options/converters.h"
#include "agent/devices/vexo/input_options/control_configs.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::devices::MouseOptions;
using hvx::protocol::devices::ProfileMouseOptions;
using hvx::util::log_warn;
using namespace hvx::devices::common_options;
namespace keys = mouse_settings_keys;

namespace {
constexpr std::uint32_t last_ratchet_mode = 2;
}  // namespace

mouse_profile_settings::store::kind mouse_profile_settings::store_kind() {
  store::kind k{};
  k.component = "[mouse_profile_settings]";
  k.global_key = keys::global;
  k.profiles_key = keys::profiles;
  k.list = &ProfileMouseOptions::mutable_profile_mouse_options;
  k.from_proto = &mouse_profile_settings::from_proto;
  k.to_proto = &mouse_profile_settings::to_proto;
  k.complete = &mouse_profile_settings::complete;
  k.strip = [](MouseOptions& stored) {
    if (stored.has_haptic_config()) stored.mutable_haptic_config()->clear_battery_depleted();
  };
  k.names_parts = [](const MouseOptions& request) {
    return request.button_configs_size() > 0 || request.has_thumb_wheel_action();
  };
  k.remove_parts = [](const MouseOptions& request, MouseOptions& stored) {
    remove_control_configs(request.button_configs(), stored.mutable_button_configs());
    if (request.has_thumb_wheel_action()) stored.clear_thumb_wheel_action();
  };
  return k;
}

mouse_profile_settings::mouse_profile_settings(device_key key, std::string device_id)
    : store_(std::move(key), std::move(device_id), store_kind()) {}

bool mouse_profile_settings::read_all_profiles(ProfileMouseOptions& out) { return store_.read_all(out); }
bool mouse_profile_settings::read(mouse_settings& out, std::vector<std::string>& candidates) {
  return store_.read(out, candidates, device_values_);
}
bool mouse_profile_settings::save(const mouse_settings& record, const std::string& profile_name) {
  return store_.save(record, profile_name);
}
bool mouse_profile_settings::remove(const MouseOptions& request) { return store_.remove(request); }
bool mouse_profile_settings::reset() { return store_.reset(); }
bool mouse_profile_settings::reset_global() { return store_.reset_global(); }

void mouse_profile_settings::set_device_values(const mouse_settings& record) {
  device_values_ = record;
  device_values_.haptic_battery_depleted.reset();
}

void mouse_profile_settings::from_proto(const MouseOptions& m, mouse_settings& out) {
  out.profile_name = m.profile_name();
  if (m.has_percentage_display()) out.percentage_display = m.percentage_display();
  if (m.has_swap_left_right_buttons()) out.swap_left_right_buttons = m.swap_left_right_buttons();
  if (m.has_veltrim_sensitivity()) out.zodez_avovu_sensitivity = static_cast<std::uint8_t>(m.veltrim_sensitivity());
  if (m.has_scrolling_force()) out.scrolling_force = static_cast<std::uint8_t>(m.scrolling_force());
  if (m.has_dpi()) out.dpi = static_cast<std::uint16_t>(m.dpi());
  if (m.has_pointer_angle()) out.pointer_angle = static_cast<std::int16_t>(m.pointer_angle());
  if (m.has_pointer_scaling()) out.pointer_scaling = static_cast<std::int16_t>(m.pointer_scaling());
  if (m.has_ratchet_mode()) {
    const auto mode = static_cast<std::uint32_t>(m.ratchet_mode());
    if (mode <= last_ratchet_mode) {
      out.ratchet_mode = static_cast<mouse_settings::ratchet_mode_value>(mode);
    } else {
      log_warn("[mouse_profile_settings] Failed to convert Ratchet Mode: %d\n", static_cast<int>(mode));
    }
  }
  for (const auto& option : m.options()) {
    out.horizontal_scrolling[static_cast<std::uint16_t>(option.id())] =
        option.has_horizontal_scrolling() && option.horizontal_scrolling();
  }
  from_proto_control_configs(m.button_configs(), config_kinds::mouse, out.button_actions);
  if (m.has_thumb_wheel_action()) {
    const auto& wheel = m.thumb_wheel_action();
    action_type type = ACTION_DEFAULT;
    if (!wheel.has_action()) {
      out.thumb_wheel_action.reset();
    } else if (from_proto_action_type(static_cast<std::uint32_t>(wheel.action()), type)) {
      thumb_wheel_action action;
      action.type = type;
      if (wheel.has_legacy()) action.legacy = wheel.legacy();
      if (wheel.has_keystroke_params()) {
        thumb_wheel_action::wheel_keystrokes keystrokes;
        if (wheel.keystroke_params().has_params_up()) {
          keystrokes.up = from_proto_keystroke_params(wheel.keystroke_params().params_up());
        }
        if (wheel.keystroke_params().has_params_down()) {
          keystrokes.down = from_proto_keystroke_params(wheel.keystroke_params().params_down());
        }
        action.keystrokes = keystrokes;
      }
      out.thumb_wheel_action = action;
    }
  }
  if (m.has_scroll_wheel()) {
    const auto& wheel = m.scroll_wheel();
    if (wheel.has_scrolling_speed()) out.scroll_speed = static_cast<std::uint8_t>(wheel.scrolling_speed());
    if (wheel.has_scrolling_acceleration()) {
      out.scroll_acceleration = static_cast<std::uint8_t>(wheel.scrolling_acceleration());
    }
    if (wheel.has_smooth_scrolling()) out.smooth_scrolling = wheel.smooth_scrolling();
    if (wheel.has_direction_inversion()) out.scroll_inversion = wheel.direction_inversion();
    if (wheel.has_use_software_control()) out.scroll_software_control = wheel.use_software_control();
  }
  if (m.has_thumb_wheel()) {
    const auto& wheel = m.thumb_wheel();
    if (wheel.has_scrolling_speed()) out.thumb_speed = static_cast<std::uint8_t>(wheel.scrolling_speed());
    if (wheel.has_direction_inversion()) out.thumb_inversion = wheel.direction_inversion();
    if (wheel.has_use_software_control()) {
      const auto wanted = wheel.use_software_control() ? ACTION_WHEEL_HORIZONTAL : ACTION_DEFAULT;
      const bool keep = out.thumb_wheel_action &&
                        (wheel.use_software_control() ? out.thumb_wheel_action->type == ACTION_WHEEL_HORIZONTAL
                                                      : out.thumb_wheel_action->type != ACTION_WHEEL_HORIZONTAL);
      if (!keep) {
        thumb_wheel_action action;
        action.type = wanted;
        out.thumb_wheel_action = action;
      }
    }
  }
  if (m.has_haptic_config()) {
    const auto& haptic = m.haptic_config();
    if (haptic.has_feedback_enabled()) out.haptic_feedback = haptic.feedback_enabled();
    if (haptic.has_power_saving()) out.haptic_power_saving = haptic.power_saving();
    if (haptic.has_intensity()) out.haptic_intensity = static_cast<std::uint8_t>(haptic.intensity());
    if (haptic.has_battery_depleted()) out.haptic_battery_depleted = haptic.battery_depleted();
    if (haptic.has_enabled_for_meetings()) out.haptic_for_meetings = haptic.enabled_for_meetings();
    if (haptic.has_enabled_for_button_actions()) out.haptic_for_button_actions = haptic.enabled_for_button_actions();
  }
}

void mouse_profile_settings::to_proto(const mouse_settings& r, MouseOptions& out) {
  out.set_profile_name(r.profile_name);
  if (r.percentage_display) out.set_percentage_display(*r.percentage_display);
  if (r.swap_left_right_buttons) out.set_swap_left_right_buttons(*r.swap_left_right_buttons);
  if (r.zodez_avovu_sensitivity) out.set_veltrim_sensitivity(*r.zodez_avovu_sensitivity);
  if (r.scrolling_force) out.set_scrolling_force(*r.scrolling_force);
  if (r.dpi) out.set_dpi(*r.dpi);
  if (r.pointer_angle) out.set_pointer_angle(*r.pointer_angle);
  if (r.pointer_scaling) out.set_pointer_scaling(*r.pointer_scaling);
  if (r.ratchet_mode) {
    if (*r.ratchet_mode <= last_ratchet_mode) {
      out.set_ratchet_mode(static_cast<MouseOptions::RatchetMode>(*r.ratchet_mode));
    } else {
      log_warn("[mouse_profile_settings] Failed to convert to Ratchet Mode: %d\n", static_cast<int>(*r.ratchet_mode));
    }
  }
  for (const auto& [id, on] : r.horizontal_scrolling) {
    hvx::protocol::devices::ControlOptions* option = nullptr;
    for (auto& existing : *out.mutable_options()) {
      if (existing.id() == id) {
        option = &existing;
        break;
      }
    }
    if (!option) {
      option = out.add_options();
      option->set_id(id);
    }
    option->set_horizontal_scrolling(on);
  }
  to_proto_control_configs(r.button_actions, config_kinds::mouse, *out.mutable_button_configs());
  action_type mapped = ACTION_DEFAULT;
  if (r.thumb_wheel_action && from_proto_action_type(static_cast<std::uint32_t>(r.thumb_wheel_action->type), mapped)) {
    auto* wheel = out.mutable_thumb_wheel_action();
    wheel->set_action(static_cast<hvx::protocol::devices::BackendAction>(mapped));
    wheel->clear_params();
    if (r.thumb_wheel_action->keystrokes) {
      auto* keystrokes = wheel->mutable_keystroke_params();
      if (r.thumb_wheel_action->keystrokes->up) {
        *keystrokes->mutable_params_up() = to_proto_keystroke_params(*r.thumb_wheel_action->keystrokes->up);
      }
      if (r.thumb_wheel_action->keystrokes->down) {
        *keystrokes->mutable_params_down() = to_proto_keystroke_params(*r.thumb_wheel_action->keystrokes->down);
      }
    } else if (r.thumb_wheel_action->legacy) {
      wheel->set_legacy(*r.thumb_wheel_action->legacy);
    }
    out.mutable_thumb_wheel()->set_use_software_control(r.thumb_wheel_action->type == ACTION_WHEEL_HORIZONTAL);
  }
  if (r.scroll_speed) out.mutable_scroll_wheel()->set_scrolling_speed(*r.scroll_speed);
  if (r.scroll_acceleration) out.mutable_scroll_wheel()->set_scrolling_acceleration(*r.scroll_acceleration);
  if (r.smooth_scrolling) out.mutable_scroll_wheel()->set_smooth_scrolling(*r.smooth_scrolling);
  if (r.scroll_inversion) out.mutable_scroll_wheel()->set_direction_inversion(*r.scroll_inversion);
  if (r.scroll_software_control) out.mutable_scroll_wheel()->set_use_software_control(*r.scroll_software_control);
  if (r.thumb_speed) out.mutable_thumb_wheel()->set_scrolling_speed(*r.thumb_speed);
  if (r.thumb_inversion) out.mutable_thumb_wheel()->set_direction_inversion(*r.thumb_inversion);
  if (r.haptic_feedback) out.mutable_haptic_config()->set_feedback_enabled(*r.haptic_feedback);
  if (r.haptic_power_saving) out.mutable_haptic_config()->set_power_saving(*r.haptic_power_saving);
  if (r.haptic_intensity) out.mutable_haptic_config()->set_intensity(*r.haptic_intensity);
  if (r.haptic_battery_depleted) out.mutable_haptic_config()->set_battery_depleted(*r.haptic_battery_depleted);
  if (r.haptic_for_meetings) out.mutable_haptic_config()->set_enabled_for_meetings(*r.haptic_for_meetings);
  if (r.haptic_for_button_actions) {
    out.mutable_haptic_config()->set_enabled_for_button_actions(*r.haptic_for_button_actions);
  }
}

void mouse_profile_settings::complete(const mouse_settings& s, mouse_settings& t) {
  auto fill = [](auto& to, const auto& from) {
    if (!to && from) to = from;
  };
  fill(t.percentage_display, s.percentage_display);
  fill(t.swap_left_right_buttons, s.swap_left_right_buttons);
  fill(t.zodez_avovu_sensitivity, s.zodez_avovu_sensitivity);
  fill(t.scrolling_force, s.scrolling_force);
  fill(t.scroll_speed, s.scroll_speed);
  fill(t.scroll_acceleration, s.scroll_acceleration);
  fill(t.thumb_speed, s.thumb_speed);
  fill(t.dpi, s.dpi);
  fill(t.pointer_angle, s.pointer_angle);
  fill(t.pointer_scaling, s.pointer_scaling);
  fill(t.ratchet_mode, s.ratchet_mode);
  fill(t.scroll_software_control, s.scroll_software_control);
  fill(t.scroll_inversion, s.scroll_inversion);
  fill(t.smooth_scrolling, s.smooth_scrolling);
  fill(t.thumb_inversion, s.thumb_inversion);
  fill(t.thumb_wheel_action, s.thumb_wheel_action);
  fill(t.haptic_feedback, s.haptic_feedback);
  fill(t.haptic_power_saving, s.haptic_power_saving);
  fill(t.haptic_intensity, s.haptic_intensity);
  fill(t.haptic_for_meetings, s.haptic_for_meetings);
  fill(t.haptic_for_button_actions, s.haptic_for_button_actions);
  for (const auto& [id, on] : s.horizontal_scrolling) t.horizontal_scrolling.emplace(id, on);
  complete_control_actions(s.button_actions, t.button_actions);
}

}  // namespace hvx::devices
