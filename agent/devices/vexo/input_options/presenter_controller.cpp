// The presenter controller.
#include "agent/devices/vexo/input_options/presenter_controller.h"

#include <algorithm>

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {

// Keeps a presenter remote's settings as one cached record and moves changes between that record
// and the device. Setters check a capability gate, write only the group of fields they change, and
// update the cache once the device has accepted the write. Getters go the other way: they reload
// the whole record from the device and hand out one part of it. When an external change is
// reported, a repeated flush sends the cached record back, limited to the groups the device
// supports. The gates also guard the feature pointer, so the unchecked read and write helpers must
// run behind them.
std::uint8_t raw_intensity(std::uint8_t level) {
  return presenter_controller::vibration_intensity_levels[std::min(level, presenter_controller::max_vibration_level)];
}

const char* yes_no(bool on) { return on ? "YES" : "NO"; }

}  // namespace

std::unique_ptr<presenter_controller> presenter_controller::create(vexo::IHidDevice& device, std::string device_id,
                                                                   action_fifo& fifo) {
  auto feature = acquire_feature<vexo::Feature1A00PresenterControl>(device);
  if (!feature) return nullptr;
  // The id is logged here because the next statement moves it away.
  log_info("[presenter_controller] Reported Presenter Control feature [%s]\n", device_id.c_str());
  return std::make_unique<presenter_controller>(std::move(feature), std::move(device_id), fifo);
}

presenter_controller::presenter_controller(std::shared_ptr<vexo::Feature1A00PresenterControl> feature,
                                           std::string device_id, action_fifo& fifo)
    : option_controller(std::move(feature), std::move(device_id), fifo) {
  // A null feature leaves the object built but inert: the gates refuse each request and nothing is
  // subscribed.
  if (!feature_) return;
  if (!feature_->getFeatureInfo(capabilities_, request_timeout_ms)) {
    log_warn("[presenter_controller] Failed to get Presenter Capabilities [%s]\n", log_id());
    // The gates and flush decide by these flags, so after a failed request they go back to their
    // defaults instead of keeping whatever the call left in them.
    capabilities_ = {};
  }
  // This first read gives the setters the values they compare against, and gives flush a record to
  // write back before any setter has run.
  if (!feature_->getPresenterSettings(settings_, request_timeout_ms)) {
    log_warn("[presenter_controller] Failed to get initial Presenter Settings [%s]\n", log_id());
  }
  // The handler does not read the new values. The cache keeps what this side last set or read, and
  // the restarted flush writes exactly that back.
  feature_->subscribe([this] {
    log_info("[presenter_controller] External change notification for Presenter settings [%s]\n", log_id());
    restart_flush();
  });
}

// The stop belongs in this destructor, not only in the base class: once it ends, settings_ and
// capabilities_ are destroyed and the virtual flush no longer reaches this class.
presenter_controller::~presenter_controller() { stop(); }

// The pointer is tested before the flag, so a true result also tells the caller that feature_ may
// be dereferenced. The connection and low-battery alerts pass this gate too, as they share a write
// group with the vibration switch.
bool presenter_controller::vibration_gate() const {
  if (feature_ && capabilities_.vibrationSupported) return true;
  log_error("[presenter_controller] Component Presenter vibration is not supported [%s]\n", log_id());
  return false;
}

bool presenter_controller::keep_alive_gate() const {
  if (feature_ && capabilities_.keepAliveSupported) return true;
  log_error("[presenter_controller] Component Presenter keep alive is not supported [%s]\n", log_id());
  return false;
}

bool presenter_controller::laser_gate() const {
  if (feature_ && capabilities_.laserSupported) return true;
  log_error("[presenter_controller] Component Presenter laser is not supported [%s]\n", log_id());
  return false;
}

// Turns the group bits into the flags of the protocol's write mask. The flags follow the order of
// that struct, not of the bits: a mask of 0x0C sets the first two, intensity and switches, while
// keep_alive_activation, bit 0x01, comes fourth. Callers must have checked feature_.
bool presenter_controller::write(std::uint8_t mask, const vexo::PresenterSettings& values) {
  const vexo::PresenterWriteMask groups{(mask & vibration_intensity) != 0, (mask & feedback_switches) != 0,
                                        (mask & keep_alive_configuration) != 0, (mask & keep_alive_activation) != 0,
                                        (mask & laser_activation) != 0};
  return feature_->setPresenterSettings(groups, values, request_timeout_ms);
}

// Replaces the whole cached record, not just the value a getter asks for, so the setters'
// unchanged checks afterwards compare against what the device has just reported.
bool presenter_controller::read() { return feature_->getPresenterSettings(settings_, request_timeout_ms); }

bool presenter_controller::set_vibration_intensity(std::uint8_t level) {
  if (!vibration_gate()) return false;
  // The comparison and the cache use the device's raw value, not the level. Level 3 becomes 0x54,
  // and level 12 is capped to 8 and becomes 0xFE, so asking for 12 after 8 counts as unchanged.
  const std::uint8_t raw = raw_intensity(level);
  if (raw == settings_.vibrationIntensity) return true;
  // Only the intensity is filled in; the other fields keep their defaults, and the mask passed to
  // write leaves their groups out.
  vexo::PresenterSettings values;
  values.vibrationIntensity = raw;
  if (!write(vibration_intensity, values)) {
    log_error("[presenter_controller] Failed to set Presenter vibration intensity [%s]\n", log_id());
    return false;
  }
  // The cache changes only after a successful write. Were it set earlier, a repeat of a failed
  // request would look unchanged and never reach the device.
  settings_.vibrationIntensity = raw;
  return true;
}

// The three feedback switches go out together: the new one with the cached other two.
bool presenter_controller::set_switch(bool vexo::PresenterSettings::*field, bool on, const char* what) {
  if (!vibration_gate()) return false;
  if (settings_.*field == on) return true;
  vexo::PresenterSettings values;
  values.vibrationEnabled = settings_.vibrationEnabled;
  values.connectionAlertEnabled = settings_.connectionAlertEnabled;
  values.lowBatteryAlertEnabled = settings_.lowBatteryAlertEnabled;
  // The new value must come after the three copies, or the cached one would overwrite it. With all
  // three on and the connection alert being turned off, the device gets on, off, on.
  values.*field = on;
  if (!write(feedback_switches, values)) {
    log_error("[presenter_controller] Failed to %s Presenter %s [%s]\n", on ? "enable" : "disable", what, log_id());
    return false;
  }
  settings_.*field = on;
  return true;
}

bool presenter_controller::set_vibration_enabled(bool on) {
  return set_switch(&vexo::PresenterSettings::vibrationEnabled, on, "vibration");
}

bool presenter_controller::set_connection_alert_enabled(bool on) {
  return set_switch(&vexo::PresenterSettings::connectionAlertEnabled, on, "connection alert");
}

bool presenter_controller::set_low_battery_alert_enabled(bool on) {
  return set_switch(&vexo::PresenterSettings::lowBatteryAlertEnabled, on, "low battery alert");
}

bool presenter_controller::set_keep_alive_configuration(std::uint16_t period, std::uint8_t action_id,
                                                        std::uint16_t hid_value, std::uint8_t modifier_mask) {
  if (!keep_alive_gate()) return false;
  // The four values form one write group, so the write is skipped only when all of them match; a
  // difference in one sends all four.
  if (settings_.keepAlivePeriod == period && settings_.keepAliveActionId == action_id &&
      settings_.keepAliveHidValue == hid_value && settings_.keepAliveModifierMask == modifier_mask)
    return true;
  vexo::PresenterSettings values;
  values.keepAlivePeriod = period;
  values.keepAliveActionId = action_id;
  values.keepAliveHidValue = hid_value;
  values.keepAliveModifierMask = modifier_mask;
  if (!write(keep_alive_configuration, values)) {
    log_error("[presenter_controller] Failed to set Presenter keep alive configuration [%s]\n", log_id());
    return false;
  }
  settings_.keepAlivePeriod = period;
  settings_.keepAliveActionId = action_id;
  settings_.keepAliveHidValue = hid_value;
  settings_.keepAliveModifierMask = modifier_mask;
  return true;
}

bool presenter_controller::set_keep_alive_activated(bool on) {
  if (!keep_alive_gate()) return false;
  // There is no comparison with the cache here, so each call writes, even when the state is
  // already the requested one. The keep-alive configuration is a group of its own and is not part
  // of this write.
  vexo::PresenterSettings values;
  values.keepAliveActivated = on;
  if (!write(keep_alive_activation, values)) {
    log_error("[presenter_controller] Failed to %s Presenter keep alive [%s]\n", on ? "activate" : "deactivate",
              log_id());
    return false;
  }
  settings_.keepAliveActivated = on;
  return true;
}

bool presenter_controller::set_laser_activated(bool on) {
  if (!laser_gate()) return false;
  // As with the keep-alive switch, the write goes out without looking at the cached state.
  vexo::PresenterSettings values;
  values.laserActivated = on;
  if (!write(laser_activation, values)) {
    log_error("[presenter_controller] Failed to %s Presenter laser [%s]\n", on ? "activate" : "deactivate", log_id());
    return false;
  }
  settings_.laserActivated = on;
  return true;
}

bool presenter_controller::get_vibration_intensity(std::uint8_t& level) {
  if (!vibration_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter vibration intensity [%s]\n", log_id());
    return false;
  }
  // The first level that is at least as strong as the device's intensity.
  const auto& levels = vibration_intensity_levels;
  // An intensity between two table entries rounds up: 0x60 is above 0x54 and gives level 4, whose
  // entry is 0x66. An exact entry gives its own level, so a level that was set reads back
  // unchanged.
  const auto at = std::find_if(levels.begin(), levels.end(),
                               [&](std::uint8_t raw) { return raw >= settings_.vibrationIntensity; });
  // Only 0xFF lies above the last entry, 0xFE; the search then finds nothing and the top level is
  // reported.
  level = at == levels.end() ? max_vibration_level : static_cast<std::uint8_t>(at - levels.begin());
  return true;
}

bool presenter_controller::get_vibration_enabled(bool& on) {
  if (!vibration_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter vibration enabled state [%s]\n", log_id());
    return false;
  }
  on = settings_.vibrationEnabled;
  return true;
}

bool presenter_controller::get_connection_alert_enabled(bool& on) {
  if (!vibration_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter connection alert enabled state [%s]\n", log_id());
    return false;
  }
  on = settings_.connectionAlertEnabled;
  return true;
}

bool presenter_controller::get_low_battery_alert_enabled(bool& on) {
  if (!vibration_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter low battery alert enabled state [%s]\n", log_id());
    return false;
  }
  on = settings_.lowBatteryAlertEnabled;
  return true;
}

bool presenter_controller::get_keep_alive_configuration(std::uint16_t& period, std::uint8_t& action_id,
                                                        std::uint16_t& hid_value, std::uint8_t& modifier_mask) {
  if (!keep_alive_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter keep alive configuration [%s]\n", log_id());
    return false;
  }
  period = settings_.keepAlivePeriod;
  action_id = settings_.keepAliveActionId;
  hid_value = settings_.keepAliveHidValue;
  modifier_mask = settings_.keepAliveModifierMask;
  return true;
}

bool presenter_controller::get_keep_alive_activated(bool& on) {
  if (!keep_alive_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter keep alive activated state [%s]\n", log_id());
    return false;
  }
  on = settings_.keepAliveActivated;
  return true;
}

bool presenter_controller::get_laser_activated(bool& on) {
  if (!laser_gate()) return false;
  if (!read()) {
    log_error("[presenter_controller] Failed to get Presenter laser activated state [%s]\n", log_id());
    return false;
  }
  on = settings_.laserActivated;
  return true;
}

bool presenter_controller::get_vibration_intensity_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& res,
                                                         std::uint8_t& def) {
  if (!vibration_gate()) return false;
  // The range comes from the level table alone, so no request goes to the device.
  min = 0;
  max = max_vibration_level;
  res = 1;
  // The first level the device feels as strong (top bit set).
  const auto& levels = vibration_intensity_levels;
  const auto at = std::find_if(levels.begin(), levels.end(), [](std::uint8_t raw) { return raw >= 0x80; });
  // The result needs no end check because the table holds entries from 0x80 up. The first is 0x80
  // at index 5, which makes 5 the default level.
  def = static_cast<std::uint8_t>(at - levels.begin());
  return true;
}

bool presenter_controller::vibrate(std::uint16_t duration_ms, std::uint8_t level) {
  if (!vibration_gate()) return false;
  // The level goes through the same table and cap as the stored intensity, but the cached setting
  // is neither used nor changed.
  const std::uint8_t raw = raw_intensity(level);
  if (!feature_->vibrate(duration_ms, raw, request_timeout_ms)) {
    log_error("[presenter_controller] Failed to perform Presenter vibration with duration: %d ms, intensity: %d [%s]\n",
              duration_ms, raw, log_id());
    return false;
  }
  return true;
}

bool presenter_controller::flush(int attempt) {
  if (!feature_) {
    log_error("[presenter_controller] Component Presenter Control not initialized [%s]\n", log_id());
    // Returning true ends the repeats, as without a feature no later attempt could succeed.
    return true;
  }
  // Attempts numbered below 2 write nothing and ask for another try, which puts some time between
  // the external change and the write-back.
  if (attempt < 2) return false;
  // The mask names only supported groups. A remote with vibration alone gets 0x0C; one with all
  // three capabilities gets 0x1F.
  std::uint8_t mask = 0;
  if (capabilities_.vibrationSupported) mask |= vibration_intensity | feedback_switches;
  if (capabilities_.keepAliveSupported) mask |= keep_alive_activation | keep_alive_configuration;
  if (capabilities_.laserSupported) mask |= laser_activation;
  // Here the full cached record is the source, unlike in the setters, so every group named in the
  // mask carries its cached value. A failure returns false and leaves the cache as it is for the
  // next attempt.
  if (!write(mask, settings_)) {
    log_error("[presenter_controller] Failed to flush Presenter Settings for attepmt: %d [%s]\n", attempt, log_id());
    return false;
  }
  const auto& s = settings_;
  log_info(
      "[presenter_controller] Flush Presenter Settings, vibration intensity: %d, vibration enabled: %s, connection "
      "alert enabled: %s, low battery alert enabled: %s, keep alive configuration (period: %d, action id: %d, hid "
      "value: %d, modifier mask: %d), keep alive activated: %s, laser activated: %s [%s]\n",
      s.vibrationIntensity, yes_no(s.vibrationEnabled), yes_no(s.connectionAlertEnabled),
      yes_no(s.lowBatteryAlertEnabled), s.keepAlivePeriod, s.keepAliveActionId, s.keepAliveHidValue,
      s.keepAliveModifierMask, yes_no(s.keepAliveActivated), yes_no(s.laserActivated), log_id());
  return true;
}

}  // namespace hvx::devices
