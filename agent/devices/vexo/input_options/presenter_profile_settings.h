// A Vexo presenter remote's stored settings: the global set and one set per application
// profile, each a PresenterOptions message in the device's settings store, and the defaults
// (what the remote reported when its options started, or the factory values after a reset)
// that fill every gap of the stored ones. Used on the device's worker only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/common_options/queries.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace presenter_settings_keys {
inline constexpr char profiles[] = "profile_presenter_options_settings";
inline constexpr char global[] = "presenter_options_settings";
}  // namespace presenter_settings_keys

// One set of presenter settings; an absent value stays as it is wherever the record goes.
struct presenter_settings {
  struct alert_entry {
    int type = 0;  // PresentationTimer.AlertType
    std::optional<bool> is_on;
    std::optional<std::uint32_t> time;
  };
  struct timer_entry {
    int type = 0;  // PresentationTimer.TimerType
    std::vector<alert_entry> alerts;
  };
  struct timer_settings {
    std::optional<bool> is_on;
    std::optional<int> selected_type;
    std::vector<timer_entry> timers;
  };

  std::string profile_name;
  std::optional<std::uint8_t> vibration_intensity;  // level 0 to 8
  std::optional<bool> vibration_on;
  std::optional<bool> connection_alert_on;
  std::optional<bool> low_battery_alert_on;
  std::optional<bool> keep_alive_activated;
  std::optional<bool> laser_activated;
  std::optional<std::uint16_t> pointer_speed;  // 50 to 150
  common_options::control_actions button_actions;
  std::optional<timer_settings> timer;
};

class presenter_profile_settings {
 public:
  presenter_profile_settings(device_key key, std::string device_id);
  virtual ~presenter_profile_settings() = default;
  presenter_profile_settings(const presenter_profile_settings&) = delete;
  presenter_profile_settings& operator=(const presenter_profile_settings&) = delete;

  // Every profile, then the global settings; what cannot be read is left out.
  bool get_all_profiles(hvx::protocol::devices::ProfilePresenterOptions& out);
  // The first stored profile one of the candidates matches (the candidates then hold its one
  // stored name), completed by the global settings and then the defaults; no candidate or an
  // empty first one: the global settings completed by the defaults.
  bool get_settings(presenter_settings& out, std::vector<std::string>& candidates);
  // Merges the record's values into the profile (made when missing) or the global settings.
  bool update(const presenter_settings& record, const std::string& profile_name);
  bool remove(const hvx::protocol::devices::PresenterOptions& request);
  // An empty profile list and empty global settings.
  bool remove_all();
  // Empty global settings; the profiles stay.
  bool reset_global();
  bool set_defaults(const presenter_settings& record);

  static void from_protocol(const hvx::protocol::devices::PresenterOptions& message, presenter_settings& out);
  static void to_protocol(const presenter_settings& record, hvx::protocol::devices::PresenterOptions& out);
  static void merge_settings(const presenter_settings& source, presenter_settings& target);

 private:
  bool read_global(hvx::protocol::devices::PresenterOptions& out, bool warn);
  bool read_profiles(hvx::protocol::devices::ProfilePresenterOptions& out, bool warn);
  bool write_global(const hvx::protocol::devices::PresenterOptions& message);
  bool write_profiles(const hvx::protocol::devices::ProfilePresenterOptions& message);

  const std::string id_;
  const device_key key_;
  presenter_settings defaults_;
};

}  // namespace hvx::devices
