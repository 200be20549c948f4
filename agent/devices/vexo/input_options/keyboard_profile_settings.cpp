// The keyboard's stored settings and their conversions.
#include "agent/devices/vexo/input_options/keyboard_profile_settings.h"

#include "agent/devices/vexo/input_options/control_configs.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::devices::KeyboardOptions;
using hvx::protocol::devices::ProfileKeyboardOptions;
using hvx::util::log_warn;
namespace keys = keyboard_settings_keys;

// Translates keyboard settings between the in-memory record and the stored protobuf message, and
// hands those translations to a generic profile store that does the reading, saving and removing.
// The store is built around a table of callbacks: conversion each way, gap filling between layers,
// and clean-up of stored messages. The public methods mostly forward to that store; the one piece
// of state kept beside it is the record of device defaults, which is passed in on every read as
// the lowest layer.
keyboard_profile_settings::store::kind keyboard_profile_settings::store_kind() {
  store::kind k{};
  k.component = "[keyboard_profile_settings]";
  k.global_key = keys::global;
  k.profiles_key = keys::profiles;
  k.list = &ProfileKeyboardOptions::mutable_profile_keyboard_options;
  k.from_proto = &keyboard_profile_settings::from_proto;
  k.to_proto = &keyboard_profile_settings::to_proto;
  k.complete = &keyboard_profile_settings::merge_settings;
  // The low battery flag describes the keyboard at one moment, so it is cleared from a stored
  // message; otherwise an old reading could come back later as if it were a setting.
  k.strip = [](KeyboardOptions& stored) { stored.clear_low_battery_status(); };
  // A request names parts once it lists at least one key config; the removal callback below takes
  // those same configs out of the stored message.
  k.names_parts = [](const KeyboardOptions& request) { return request.key_configs_size() > 0; };
  k.remove_parts = [](const KeyboardOptions& request, KeyboardOptions& stored) {
    common_options::remove_control_configs(request.key_configs(), stored.mutable_key_configs());
  };
  return k;
}

keyboard_profile_settings::keyboard_profile_settings(device_key key, std::string device_id)
    : store_(std::move(key), std::move(device_id), store_kind()) {}

bool keyboard_profile_settings::get_all_settings(ProfileKeyboardOptions& out) { return store_.read_all(out); }
bool keyboard_profile_settings::delete_settings() { return store_.reset(); }
bool keyboard_profile_settings::reset_global_settings() { return store_.reset_global(); }
bool keyboard_profile_settings::remove_settings(const KeyboardOptions& request) { return store_.remove(request); }

// Keeps a copy of the whole record for later reads, except the low battery state, which would be
// out of date by then.
bool keyboard_profile_settings::set_default_settings(const keyboard_settings& record) {
  defaults_ = record;
  defaults_.low_battery.reset();
  return true;
}

// Until set_default_settings has run, the defaults are an empty record, so a value that neither
// the profile nor the global settings hold stays absent.
bool keyboard_profile_settings::get_settings(keyboard_settings& out, std::vector<std::string>& names) {
  return store_.read(out, names, defaults_);
}

bool keyboard_profile_settings::update_settings(const keyboard_settings& record, const std::string& profile_name) {
  return store_.save(record, profile_name);
}

// Overwrites only what the message carries, so an absent field leaves the value already in the
// record. The profile name is the exception: it is assigned each time, even when empty.
void keyboard_profile_settings::from_proto(const KeyboardOptions& message, keyboard_settings& out) {
  out.profile_name = message.profile_name();
  if (message.has_use_standard_function_keys()) out.fn_state = message.use_standard_function_keys();
  if (message.has_backlighting()) out.backlight_on = message.backlighting();
  if (message.has_battery_saving_mode()) out.power_save = message.battery_saving_mode();
  if (message.has_automatic_brightness()) out.automatic_brightness = message.automatic_brightness();
  if (message.has_low_battery_status()) out.low_battery = message.low_battery_status();
  if (message.has_manual_brightness()) out.brightness_level = static_cast<std::uint8_t>(message.manual_brightness());
  if (message.has_backlighting_duration()) out.duration = static_cast<std::uint16_t>(message.backlighting_duration());
  if (message.has_always_keep_layout()) {
    // The unsigned cast lets one comparison reject both ends of the range: 3 passes as mac, while
    // 4 and -1, which becomes 4294967295, are logged and leave the record's layout as it was.
    const auto layout = static_cast<std::uint32_t>(message.always_keep_layout());
    if (layout <= keyboard_settings::mac) {
      out.layout = static_cast<keyboard_settings::layout_value>(layout);
    } else {
      log_warn("[keyboard_profile_settings] Failed to convert Keyboard Layout: %d\n", static_cast<int>(layout));
    }
  }
  from_proto_control_configs(message.key_configs(), config_kinds::keyboard, out.key_actions);
}

// An absent value leaves its field unset rather than writing false or 0, so from_proto can later
// tell "not chosen" from "chosen as off".
void keyboard_profile_settings::to_proto(const keyboard_settings& record, KeyboardOptions& out) {
  out.set_profile_name(record.profile_name);
  if (record.fn_state) out.set_use_standard_function_keys(*record.fn_state);
  if (record.backlight_on) out.set_backlighting(*record.backlight_on);
  if (record.power_save) out.set_battery_saving_mode(*record.power_save);
  if (record.automatic_brightness) out.set_automatic_brightness(*record.automatic_brightness);
  if (record.low_battery) out.set_low_battery_status(*record.low_battery);
  if (record.brightness_level) out.set_manual_brightness(*record.brightness_level);
  if (record.duration) out.set_backlighting_duration(*record.duration);
  if (record.layout) {
    if (*record.layout <= keyboard_settings::mac) {
      out.set_always_keep_layout(static_cast<KeyboardOptions::Layout>(*record.layout));
    } else {
      log_warn("[keyboard_profile_settings] Failed to convert to Keyboard Layout: %d\n",
               static_cast<int>(*record.layout));
    }
  }
  to_proto_control_configs(record.key_actions, config_kinds::keyboard, *out.mutable_key_configs());
}

// Fills gaps only: the target is the more specific layer and keeps what it has. With a source
// brightness of 40, a target without one gets 40 and a target holding 70 stays at 70. The profile
// name is not merged.
void keyboard_profile_settings::merge_settings(const keyboard_settings& source, keyboard_settings& target) {
  auto fill = [](auto& to, const auto& from) {
    // Tests whether a value is present, not what it is, so a stored false or 0 counts as set and
    // is not replaced.
    if (!to && from) to = from;
  };
  fill(target.fn_state, source.fn_state);
  fill(target.backlight_on, source.backlight_on);
  fill(target.power_save, source.power_save);
  fill(target.automatic_brightness, source.automatic_brightness);
  fill(target.low_battery, source.low_battery);
  fill(target.brightness_level, source.brightness_level);
  fill(target.duration, source.duration);
  fill(target.layout, source.layout);
  for (const auto& [id, action] : source.key_actions) {
    auto found = target.key_actions.find(id);
    // A key the target lacks takes the source's action whole. For a key both have, only a
    // multi-click action in the target is combined with the source's; an action of another type
    // stays untouched.
    if (found == target.key_actions.end()) {
      target.key_actions.emplace(id, action);
    } else if (found->second.type == common_options::ACTION_MULTI_CLICK) {
      common_options::merge_multi_click(action.multi_click, found->second.multi_click);
    }
  }
}

}  // namespace hvx::devices
