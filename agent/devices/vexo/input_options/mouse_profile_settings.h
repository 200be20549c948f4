// A Vexo mouse's stored settings: the global set and one set per application profile, each a
// MouseOptions message in the device's settings store, and the values the mouse itself
// reported when its options started (or the factory values after a reset), which fill every
// gap of the stored ones. Used on the device's worker only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/common_options/queries.h"
#include "agent/devices/vexo/input_options/profile_store.h"
#include "agent/devices/vexo/input_options/zodez_avovu_controller.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace mouse_settings_keys {
inline constexpr char profiles[] = "profile_mouse_options_settings";
inline constexpr char global[] = "mouse_options_settings";
}  // namespace mouse_settings_keys

// One set of mouse settings; an absent value stays as it is wherever the record goes.
struct mouse_settings {
  // MouseOptions.RatchetMode: 0 zodez avovu, 1 ratchet, 2 free spin.
  using ratchet_mode_value = zodez_avovu_controller::ratchet_mode;

  std::string profile_name;
  std::optional<bool> percentage_display;
  std::optional<bool> swap_left_right_buttons;
  std::optional<std::uint8_t> zodez_avovu_sensitivity;
  std::optional<std::uint8_t> scrolling_force;
  std::optional<std::uint8_t> scroll_speed;
  std::optional<std::uint8_t> scroll_acceleration;
  std::optional<std::uint8_t> thumb_speed;
  std::optional<std::uint16_t> dpi;
  std::optional<std::int16_t> pointer_angle;
  std::optional<std::int16_t> pointer_scaling;
  std::optional<ratchet_mode_value> ratchet_mode;
  std::map<std::uint16_t, bool> horizontal_scrolling;
  common_options::control_actions button_actions;
  std::optional<bool> scroll_software_control;
  std::optional<bool> scroll_inversion;
  std::optional<bool> smooth_scrolling;
  std::optional<bool> thumb_inversion;
  std::optional<common_options::thumb_wheel_action> thumb_wheel_action;
  std::optional<bool> haptic_feedback;
  std::optional<bool> haptic_power_saving;
  std::optional<std::uint8_t> haptic_intensity;
  std::optional<bool> haptic_battery_depleted;  // the device's state, never stored
  std::optional<bool> haptic_for_meetings;
  std::optional<bool> haptic_for_button_actions;
};

class mouse_profile_settings {
 public:
  mouse_profile_settings(device_key key, std::string device_id);
  // Releases what it holds; writes nothing.
  virtual ~mouse_profile_settings() = default;

  // Every profile, then the global settings; what cannot be read is left out.
  bool read_all_profiles(hvx::protocol::devices::ProfileMouseOptions& out);
  // The first stored profile one of the candidates matches (the candidates then hold its one
  // stored name), completed by the global settings and then the device's values; no candidate
  // or an empty first one: the global settings completed by the device's values.
  bool read(mouse_settings& out, std::vector<std::string>& candidates);
  // Merges the record's values into the profile (made when missing) or the global settings.
  bool save(const mouse_settings& record, const std::string& profile_name);
  bool remove(const hvx::protocol::devices::MouseOptions& request);
  // An empty profile list and empty global settings.
  bool reset();
  // Empty global settings; the profiles stay.
  bool reset_global();
  void set_device_values(const mouse_settings& record);

  static void from_proto(const hvx::protocol::devices::MouseOptions& message, mouse_settings& out);
  static void to_proto(const mouse_settings& record, hvx::protocol::devices::MouseOptions& out);
  static void complete(const mouse_settings& source, mouse_settings& target);

 private:
  using store =
      profile_store<hvx::protocol::devices::MouseOptions, hvx::protocol::devices::ProfileMouseOptions, mouse_settings>;
  static store::kind store_kind();

  store store_;
  mouse_settings device_values_;
};

}  // namespace hvx::devices
