// The presenter's stored settings and their conversions.
#include "agent/devices/vexo/input_options/presenter_profile_settings.h"

#include "agent/devices/vexo/input_options/control_configs.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::devices::PresenterOptions;
using hvx::protocol::devices::ProfilePresenterOptions;
using hvx::util::log_error;
using hvx::util::log_warn;
using namespace hvx::devices::common_options;
namespace keys = presenter_settings_keys;
using timer_message = PresenterOptions::PresentationTimer;

presenter_profile_settings::presenter_profile_settings(device_key key, std::string device_id)
    : id_(std::move(device_id)), key_(std::move(key)) {}

bool presenter_profile_settings::read_global(PresenterOptions& out, bool warn) {
  if (device_settings::get_message(key_, keys::global, out)) return true;
  (warn ? log_warn : log_error)("[presenter_profile_settings] Failed to read global settings [%s]\n", id_.c_str());
  out.Clear();
  return false;
}

bool presenter_profile_settings::read_profiles(ProfilePresenterOptions& out, bool warn) {
  if (device_settings::get_message(key_, keys::profiles, out)) return true;
  (warn ? log_warn : log_error)("[presenter_profile_settings] Failed to read profile settings [%s]\n", id_.c_str());
  out.Clear();
  return false;
}

bool presenter_profile_settings::write_global(const PresenterOptions& message) {
  if (device_settings::set_message(key_, keys::global, message)) return true;
  log_error("[presenter_profile_settings] Failed to write global settings [%s]\n", id_.c_str());
  return false;
}

bool presenter_profile_settings::write_profiles(const ProfilePresenterOptions& message) {
  if (device_settings::set_message(key_, keys::profiles, message)) return true;
  log_error("[presenter_profile_settings] Failed to write profile settings [%s]\n", id_.c_str());
  return false;
}

bool presenter_profile_settings::get_all_profiles(ProfilePresenterOptions& out) {
  read_profiles(out, true);
  PresenterOptions global;
  if (read_global(global, true)) *out.add_profile_presenter_options() = global;
  return true;
}

bool presenter_profile_settings::get_settings(presenter_settings& out, std::vector<std::string>& candidates) {
  PresenterOptions global;
  presenter_settings temporary;
  if (candidates.empty() || candidates.front().empty()) {
    if (!read_global(global, false)) return false;
    from_protocol(global, temporary);
    merge_settings(temporary, out);
    merge_settings(defaults_, out);
    return true;
  }
  ProfilePresenterOptions profiles;
  if (!read_profiles(profiles, false)) return false;
  const PresenterOptions* chosen = nullptr;
  for (const auto& candidate : candidates) {
    for (const auto& profile : profiles.profile_presenter_options()) {
      if (is_same_application(candidate, profile.profile_name())) {
        chosen = &profile;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) return false;
  if (!read_global(global, false)) return false;
  candidates = {chosen->profile_name()};
  from_protocol(*chosen, out);
  from_protocol(global, temporary);
  merge_settings(temporary, out);
  merge_settings(defaults_, out);
  return true;
}

bool presenter_profile_settings::update(const presenter_settings& record, const std::string& profile_name) {
  if (!profile_name.empty()) {
    ProfilePresenterOptions profiles;
    read_profiles(profiles, true);
    PresenterOptions* entry = nullptr;
    for (auto& profile : *profiles.mutable_profile_presenter_options()) {
      if (profile.profile_name() == profile_name) {
        entry = &profile;
        break;
      }
    }
    if (!entry) entry = profiles.add_profile_presenter_options();
    to_protocol(record, *entry);
    entry->set_profile_name(profile_name);
    return write_profiles(profiles);
  }
  PresenterOptions global;
  read_global(global, true);
  to_protocol(record, global);
  global.clear_profile_name();
  return write_global(global);
}

bool presenter_profile_settings::remove(const PresenterOptions& request) {
  const bool parts = request.button_configs_size() > 0;
  if (!request.profile_name().empty()) {
    ProfilePresenterOptions profiles;
    if (!read_profiles(profiles, false)) return false;
    auto* list = profiles.mutable_profile_presenter_options();
    auto found = list->end();
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->profile_name() == request.profile_name()) {
        found = it;
        break;
      }
    }
    if (found == list->end()) return false;
    if (parts) {
      remove_control_configs(request.button_configs(), found->mutable_button_configs());
    } else {
      list->erase(found);
    }
    return write_profiles(profiles);
  }
  PresenterOptions global;
  if (!read_global(global, false)) return false;
  if (parts) {
    remove_control_configs(request.button_configs(), global.mutable_button_configs());
  } else {
    global.Clear();
  }
  return write_global(global);
}

bool presenter_profile_settings::remove_all() {
  if (!device_settings::set_message(key_, keys::profiles, ProfilePresenterOptions())) {
    log_error("[presenter_profile_settings] Failed to delete profile settings [%s]\n", id_.c_str());
    return false;
  }
  return reset_global();
}

bool presenter_profile_settings::reset_global() {
  if (!device_settings::set_message(key_, keys::global, PresenterOptions())) {
    log_error("[presenter_profile_settings] Failed to delete global settings [%s]\n", id_.c_str());
    return false;
  }
  return true;
}

bool presenter_profile_settings::set_defaults(const presenter_settings& record) {
  defaults_ = record;
  return true;
}

void presenter_profile_settings::from_protocol(const PresenterOptions& m, presenter_settings& out) {
  out.profile_name = m.profile_name();
  if (m.has_vibration_intensity()) out.vibration_intensity = static_cast<std::uint8_t>(m.vibration_intensity());
  if (m.has_is_vibration_on()) out.vibration_on = m.is_vibration_on();
  if (m.has_is_connection_alert_on()) out.connection_alert_on = m.is_connection_alert_on();
  if (m.has_is_low_battery_alert_on()) out.low_battery_alert_on = m.is_low_battery_alert_on();
  if (m.has_is_keep_alive_activated()) out.keep_alive_activated = m.is_keep_alive_activated();
  if (m.has_is_laser_activated()) out.laser_activated = m.is_laser_activated();
  if (m.has_pointer_speed()) out.pointer_speed = static_cast<std::uint16_t>(m.pointer_speed());
  from_proto_control_configs(m.button_configs(), config_kinds::presenter, out.button_actions);
  if (m.has_timer()) {
    const auto& t = m.timer();
    presenter_settings::timer_settings timer;
    if (t.has_is_on()) timer.is_on = t.is_on();
    if (t.has_selected_type()) timer.selected_type = t.selected_type();
    for (const auto& entry : t.timers()) {
      presenter_settings::timer_entry e;
      e.type = entry.type();
      for (const auto& alert : entry.alerts()) {
        presenter_settings::alert_entry a;
        a.type = alert.type();
        if (alert.has_is_on()) a.is_on = alert.is_on();
        if (alert.has_time()) a.time = alert.time();
        e.alerts.push_back(a);
      }
      timer.timers.push_back(std::move(e));
    }
    out.timer = std::move(timer);
  }
}

void presenter_profile_settings::to_protocol(const presenter_settings& r, PresenterOptions& out) {
  out.set_profile_name(r.profile_name);
  if (r.vibration_intensity) out.set_vibration_intensity(*r.vibration_intensity);
  if (r.vibration_on) out.set_is_vibration_on(*r.vibration_on);
  if (r.connection_alert_on) out.set_is_connection_alert_on(*r.connection_alert_on);
  if (r.low_battery_alert_on) out.set_is_low_battery_alert_on(*r.low_battery_alert_on);
  if (r.keep_alive_activated) out.set_is_keep_alive_activated(*r.keep_alive_activated);
  if (r.laser_activated) out.set_is_laser_activated(*r.laser_activated);
  if (r.pointer_speed) out.set_pointer_speed(*r.pointer_speed);
  to_proto_control_configs(r.button_actions, config_kinds::presenter, *out.mutable_button_configs());
  if (r.timer) {
    timer_message timer;
    if (r.timer->is_on) timer.set_is_on(*r.timer->is_on);
    if (r.timer->selected_type) timer.set_selected_type(static_cast<timer_message::TimerType>(*r.timer->selected_type));
    for (const auto& entry : r.timer->timers) {
      auto* e = timer.add_timers();
      e->set_type(static_cast<timer_message::TimerType>(entry.type));
      for (const auto& alert : entry.alerts) {
        auto* a = e->add_alerts();
        a->set_type(static_cast<timer_message::AlertType>(alert.type));
        if (alert.is_on) a->set_is_on(*alert.is_on);
        if (alert.time) a->set_time(*alert.time);
      }
    }
    *out.mutable_timer() = std::move(timer);
  }
}

void presenter_profile_settings::merge_settings(const presenter_settings& s, presenter_settings& t) {
  auto fill = [](auto& to, const auto& from) {
    if (!to && from) to = from;
  };
  fill(t.vibration_intensity, s.vibration_intensity);
  fill(t.vibration_on, s.vibration_on);
  fill(t.connection_alert_on, s.connection_alert_on);
  fill(t.low_battery_alert_on, s.low_battery_alert_on);
  fill(t.keep_alive_activated, s.keep_alive_activated);
  fill(t.laser_activated, s.laser_activated);
  fill(t.pointer_speed, s.pointer_speed);
  complete_control_actions(s.button_actions, t.button_actions);
  if (!s.timer) return;
  if (!t.timer) {
    t.timer = s.timer;
    return;
  }
  fill(t.timer->is_on, s.timer->is_on);
  fill(t.timer->selected_type, s.timer->selected_type);
  for (const auto& source : s.timer->timers) {
    presenter_settings::timer_entry* target = nullptr;
    for (auto& entry : t.timer->timers) {
      if (entry.type == source.type) target = &entry;
    }
    if (!target) {
      t.timer->timers.push_back(source);
      continue;
    }
    for (const auto& alert : source.alerts) {
      presenter_settings::alert_entry* into = nullptr;
      for (auto& a : target->alerts) {
        if (a.type == alert.type) into = &a;
      }
      if (!into) {
        target->alerts.push_back(alert);
        continue;
      }
      fill(into->is_on, alert.is_on);
      fill(into->time, alert.time);
    }
  }
}

}  // namespace hvx::devices
