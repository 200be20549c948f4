// A Vexo keyboard's stored settings: the global set and one set per application profile, each
// a KeyboardOptions message in the device's settings store, and the values the keyboard itself
// reported when its options started. Reading layers a profile over the global settings and
// those over the device's values. Used on the device's worker only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/common_options/queries.h"
#include "agent/devices/vexo/input_options/profile_store.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace keyboard_settings_keys {
inline constexpr char profiles[] = "profile_keyboard_options_settings";
inline constexpr char global[] = "keyboard_options_settings";
}  // namespace keyboard_settings_keys

// One set of keyboard settings; an absent value stays as it is wherever the record goes.
struct keyboard_settings {
  enum layout_value : std::uint32_t { disabled = 0, automatic = 1, windows = 2, mac = 3 };

  std::string profile_name;
  std::optional<bool> fn_state;
  std::optional<bool> backlight_on;
  std::optional<bool> power_save;
  std::optional<bool> automatic_brightness;
  std::optional<bool> low_battery;  // the device's state, never stored
  std::optional<std::uint8_t> brightness_level;
  std::optional<std::uint16_t> duration;  // seconds
  std::optional<layout_value> layout;
  common_options::control_actions key_actions;
};

class keyboard_profile_settings {
 public:
  keyboard_profile_settings(device_key key, std::string device_id);
  virtual ~keyboard_profile_settings() = default;

  // Every profile, then the global settings; what cannot be read is left out.
  bool get_all_settings(hvx::protocol::devices::ProfileKeyboardOptions& out);
  // An empty profile list and empty global settings.
  bool delete_settings();
  // Empty global settings; the profiles stay.
  bool reset_global_settings();
  bool remove_settings(const hvx::protocol::devices::KeyboardOptions& request);
  bool set_default_settings(const keyboard_settings& record);
  // The first stored profile one of the names matches (the names then hold its one stored
  // name), over the global settings, over the defaults; no names or an empty first name: the
  // global settings over the defaults. False when nothing matches or the store fails.
  bool get_settings(keyboard_settings& out, std::vector<std::string>& names);
  bool update_settings(const keyboard_settings& record, const std::string& profile_name);

  static void from_proto(const hvx::protocol::devices::KeyboardOptions& message, keyboard_settings& out);
  static void to_proto(const keyboard_settings& record, hvx::protocol::devices::KeyboardOptions& out);
  static void merge_settings(const keyboard_settings& source, keyboard_settings& target);

 private:
  using store = profile_store<hvx::protocol::devices::KeyboardOptions, hvx::protocol::devices::ProfileKeyboardOptions,
                              keyboard_settings>;
  static store::kind store_kind();

  store store_;
  keyboard_settings defaults_;
};

}  // namespace hvx::devices
