// The backlight controller.
#include "agent/devices/vexo/input_options/backlight_controller.h"

#include <algorithm>

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;

namespace {
// The effect argument of setBacklightConfig: change() and flush() pass effect_keep, and reset()
// alone passes effect_factory.
constexpr std::uint8_t effect_keep = 0xFF;
constexpr std::uint8_t effect_factory = 0x00;
// The device counts durations in units of 5 s, and durations_ holds those units. Seconds appear
// only at the getters and setters.
constexpr std::uint16_t duration_unit_s = 5;
constexpr std::uint16_t duration_min_s = 5;
constexpr std::uint16_t duration_max_s = 1800;
constexpr std::uint16_t duration_default_s = 30;
// 1800 / 5 = 360 units, the most get_duration converts.
constexpr std::uint16_t duration_max_units = duration_max_s / duration_unit_s;
constexpr std::uint8_t status_low_battery = 1;

// What an operation logs when the feature or the capability it serves is missing.
constexpr const char* backlight_missing =
    "[backlight_controller] Component Backlight not supported [%s]\n";
// Each of these texts has exactly one %s, which supported() fills with log_id(). The failure texts
// handed to change() follow the same rule.
constexpr const char* power_save_missing =
    "[backlight_controller] Component Backlight power save not supported [%s]\n";
constexpr const char* automatic_missing =
    "[backlight_controller] Component Backlight automatic brightness not supported [%s]\n";
constexpr const char* level_missing =
    "[backlight_controller] Component Backlight brightness level not supported [%s]\n";
constexpr const char* duration_missing =
    "[backlight_controller] Component Backlight duration not supported [%s]\n";

const char* on_off(bool on) { return on ? "ON" : "OFF"; }
// Mode 1 is automatic brightness. In modes 2 to 4 the level in the configuration counts as the
// chosen one; see take_level.
bool manual(std::uint8_t mode) { return mode == 2 || mode == 3 || mode == 4; }
}  // namespace

// Returns null when the device lacks the feature, so the caller must check. The worker is passed
// by reference and has to outlive the controller.
std::unique_ptr<backlight_controller> make_backlight_controller(vexo::IHidDevice& device,
                                                                backlight_controller::level_callback on_level_changed,
                                                                backlight_controller::low_battery_callback on_low_battery,
                                                                const std::string& device_id, action_fifo& worker) {
  auto feature = acquire_feature<vexo::Feature1982Backlight>(device);
  if (!feature) return nullptr;
  log_info("[backlight_controller] Reported Backlight feature [%s]\n", device_id.c_str());
  return std::make_unique<backlight_controller>(std::move(feature), std::move(on_level_changed),
                                                std::move(on_low_battery), device_id, worker);
}

// A failed first read only logs a warning: the controller still exists, and later getters read
// from the device again. The state is read before subscribing, so that events are compared with
// the device's values rather than with defaults.
backlight_controller::backlight_controller(std::shared_ptr<vexo::Feature1982Backlight> feature,
                                           level_callback on_level_changed, low_battery_callback on_low_battery_changed,
                                           std::string device_id, action_fifo& worker)
    : option_controller(std::move(feature), std::move(device_id), worker),
      on_level_changed_(std::move(on_level_changed)),
      on_low_battery_changed_(std::move(on_low_battery_changed)) {
  if (!read_state()) hvx::util::log_warn("[backlight_controller] Failed to read Backlight info [%s]\n", log_id());
  if (!feature_) return;
  // The callbacks capture this, so none of them may run once the controller is gone. A level or
  // status event updates the members; a configuration change from elsewhere restarts the flush,
  // which writes the settings held here back to the device.
  feature_->subscribe([this](vexo::BacklightInfo info) { backlight_change_event(info); },
                      [this] {
                        log_info("[backlight_controller] External change notification for Backlight configuration [%s]\n",
                                 log_id());
                        restart_flush();
                      },
                      nullptr);
}

// Called here and not left to the base class, because by the time the base destructor runs, the
// members that the callbacks and posted actions use are already destroyed.
backlight_controller::~backlight_controller() { stop(); }

// Fills the members for the first time. Configuration and info are both needed: the info tells the
// battery status and the number of levels, from which the starting level follows.
bool backlight_controller::read_state() {
  if (!feature_) {
    log_error("[backlight_controller] Component Backlight not initialized [%s]\n", log_id());
    return false;
  }
  std::array<bool, 7> effects{};
  std::uint8_t level = 0;
  if (!feature_->getBacklightConfig(config_, capabilities_, effects, durations_, level)) {
    log_error("[backlight_controller] Failed to get Backlight supported options [%s]\n", log_id());
    return false;
  }
  vexo::BacklightInfo info;
  std::array<std::uint16_t, 4> values{};
  if (!feature_->getBacklightInfo(info, values)) {
    log_error("[backlight_controller] Failed to get Backlight info [%s]\n", log_id());
    return false;
  }
  // Must come before the next statement, which depends on it.
  low_battery_ = is_power_save_supported() && info.lowBatteryStatus == status_low_battery;
  // The reported level counts only in a manual mode with a good battery; otherwise the middle
  // level stands in. With 8 levels, mode 3 and level 5 give 5, while mode 1 gives 8 / 2 = 4.
  // Switching to manual later sends this value.
  level_ = manual(config_.brightnessMode) && !low_battery_ ? level : static_cast<std::uint8_t>(info.levelCount / 2);
  return true;
}

// Reads into locals first, so a failed read leaves the members as they were. It does not check
// feature_, so callers go through supported() before it.
bool backlight_controller::read_config() {
  std::array<bool, 7> effects{};
  std::uint8_t level = 0;
  vexo::BacklightConfig config;
  std::array<bool, 8> capabilities{};
  durations times{};
  if (!feature_->getBacklightConfig(config, capabilities, effects, times, level)) return false;
  config_ = config;
  capabilities_ = capabilities;
  durations_ = times;
  // Comes after config_ is replaced, because take_level judges by the new brightness mode.
  take_level(level);
  return true;
}

// In automatic mode or with a low battery the device's level is not the chosen one, so the last
// chosen level is kept for the return to manual.
void backlight_controller::take_level(std::uint8_t level) {
  if (manual(config_.brightnessMode) && !low_battery_) level_ = level;
}

// Sends the given settings with the held level and changes no member; flush uses it to repeat what
// is already held.
bool backlight_controller::write(const vexo::BacklightConfig& config, const durations& times, std::uint8_t effect) {
  return feature_->setBacklightConfig(config, effect, times, level_);
}

// The members follow only once the device has accepted the write. After a failure they keep the
// old values, so repeating the same setter call differs from them again and is sent again instead
// of being taken as done.
bool backlight_controller::change(const vexo::BacklightConfig& config, const durations& times, std::uint8_t level,
                                  const char* failure) {
  if (!feature_->setBacklightConfig(config, effect_keep, times, level)) {
    log_error(failure, log_id());
    return false;
  }
  config_ = config;
  durations_ = times;
  level_ = level;
  return true;
}

// The guard in front of the uses of feature_ in the getters and setters. Passing true as the
// capability tests for the feature alone, as get_state and set_state do.
bool backlight_controller::supported(bool capability, const char* missing) const {
  if (feature_ && capability) return true;
  log_error(missing, log_id());
  return false;
}

// Asks the device instead of answering from config_, and refreshes the held settings on the way.
// On failure the out value stays untouched; the other getters do the same.
bool backlight_controller::get_state(bool& out) {
  if (!supported(true, backlight_missing)) return false;
  if (!read_config()) {
    log_error("[backlight_controller] Failed to get Backlight state [%s]\n", log_id());
    return false;
  }
  out = config_.enabled;
  return true;
}

bool backlight_controller::get_power_save(bool& out) {
  if (!supported(is_power_save_supported(), power_save_missing)) return false;
  if (!read_config()) {
    log_error("[backlight_controller] Failed to get Backlight power save state [%s]\n", log_id());
    return false;
  }
  out = config_.powerSave;
  return true;
}

bool backlight_controller::get_low_battery_status(bool& out) {
  if (!supported(is_power_save_supported(), power_save_missing)) return false;
  vexo::BacklightInfo info;
  std::array<std::uint16_t, 4> values{};
  if (!feature_->getBacklightInfo(info, values)) {
    log_error("[backlight_controller] Failed to get Backlight low battery status [%s]\n", log_id());
    return false;
  }
  // Updates the held status without calling on_low_battery_changed_, since the caller gets the
  // answer directly. A later event with the same status is then no change and is not reported.
  low_battery_ = info.lowBatteryStatus == status_low_battery;
  out = low_battery_;
  return true;
}

bool backlight_controller::get_automatic_brightness(bool& out) {
  if (!supported(is_automatic_brightness_supported(), automatic_missing)) return false;
  if (!read_config()) {
    log_error("[backlight_controller] Failed to get Backlight automatic brightness [%s]\n", log_id());
    return false;
  }
  out = config_.brightnessMode == 1;
  return true;
}

bool backlight_controller::get_brightness_level(std::uint8_t& out) {
  if (!supported(is_brightness_level_supported(), level_missing)) return false;
  if (!read_config()) {
    log_error("[backlight_controller] Failed to get Backlight brightness level [%s]\n", log_id());
    return false;
  }
  // The held level, not the raw one: in automatic mode or with a low battery this is the last
  // level kept by take_level.
  out = level_;
  return true;
}

bool backlight_controller::get_duration(std::uint16_t& seconds) {
  if (!supported(is_duration_supported(), duration_missing)) return false;
  if (!read_config()) {
    log_error("[backlight_controller] Failed to get Backlight backlighting duration [%s]\n", log_id());
    return false;
  }
  // Zero units are reported as the minimum of 5 s. Otherwise 6 units give 30 s and 400 are cut to
  // 360, giving 1800 s. The cap comes before the multiplication, so the product fits in 16 bits.
  seconds = durations_[0] == 0 ? duration_min_s
                               : static_cast<std::uint16_t>(std::min(durations_[0], duration_max_units) * duration_unit_s);
  return true;
}

bool backlight_controller::get_brightness_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& step,
                                                std::uint8_t& def) {
  if (!supported(is_brightness_level_supported(), level_missing)) return false;
  vexo::BacklightInfo info;
  std::array<std::uint16_t, 4> values{};
  if (!feature_->getBacklightInfo(info, values)) {
    log_error("[backlight_controller] Failed to get Backlight Info [%s]\n", log_id());
    return false;
  }
  min = 0;
  // Levels count from 0, so 8 levels give the range 0 to 7 with a default of 4, the same middle
  // that read_state and reset use.
  max = static_cast<std::uint8_t>(info.levelCount - 1);
  step = 1;
  def = static_cast<std::uint8_t>(info.levelCount / 2);
  return true;
}

// Answers from the constants without asking the device; set_duration clamps to the same limits.
bool backlight_controller::get_duration_range(std::uint16_t& min, std::uint16_t& max, std::uint16_t& step,
                                              std::uint16_t& def) {
  if (!supported(is_duration_supported(), duration_missing)) return false;
  min = duration_min_s;
  max = duration_max_s;
  step = duration_unit_s;
  def = duration_default_s;
  return true;
}

bool backlight_controller::set_state(bool on) {
  if (!supported(true, backlight_missing)) return false;
  // Compares with the held state, not with a fresh read, so an unchanged value costs no write.
  if (on == config_.enabled) return true;
  // A copy, so that config_ stays as it was if the write fails.
  auto config = config_;
  config.enabled = on;
  if (!change(config, durations_, level_, "[backlight_controller] Failed to set Backlight state [%s]\n")) return false;
  // The battery status may differ after the write, so it is read again on the worker.
  check_low_battery_status();
  return true;
}

bool backlight_controller::set_power_save(bool on) {
  if (!supported(is_power_save_supported(), power_save_missing)) return false;
  if (on == config_.powerSave) return true;
  auto config = config_;
  config.powerSave = on;
  if (!change(config, durations_, level_, "[backlight_controller] Failed to set Backlight power save mode [%s]\n")) return false;
  check_low_battery_status();
  return true;
}

bool backlight_controller::set_automatic_brightness(bool on) {
  if (!supported(is_automatic_brightness_supported(), automatic_missing)) return false;
  // Turning automatic off prefers mode 3 if capability 5 is there, then mode 2 if capability 4 is,
  // and mode 0 if neither is. The held level goes along in the write.
  const std::uint8_t mode = on ? 1 : capabilities_[5] ? 3 : capabilities_[4] ? 2 : 0;
  if (mode == config_.brightnessMode) return true;
  auto config = config_;
  config.brightnessMode = mode;
  return change(config, durations_, level_, "[backlight_controller] Failed to set Backlight automatic brightness [%s]\n");
}

bool backlight_controller::set_brightness_level(std::uint8_t level) {
  if (!supported(is_brightness_level_supported(), level_missing)) return false;
  // The level alone is not enough: in automatic mode with 4 held, setting 4 must still write,
  // because it switches to the manual mode.
  if (level == level_ && config_.brightnessMode == manual_mode()) return true;
  auto config = config_;
  config.brightnessMode = manual_mode();
  return change(config, durations_, level, "[backlight_controller] Failed to set Backlight brightness level [%s]\n");
}

bool backlight_controller::set_duration(std::uint16_t seconds) {
  if (!supported(is_duration_supported(), duration_missing)) return false;
  // Clamps before dividing, and the division rounds down: 32 s become 6 units (30 s), 3 s become 5
  // s and so 1 unit, 4000 s become 1800 s and so 360 units.
  const auto units = static_cast<std::uint16_t>(std::max(std::min(seconds, duration_max_s), duration_min_s) /
                                                duration_unit_s);
  // The first two durations are set together, so both must match before the write is skipped. The
  // last two are passed on as held.
  if (durations_[0] == units && durations_[1] == units) return true;
  const durations times{units, units, durations_[2], durations_[3]};
  return change(config_, times, level_, "[backlight_controller] Failed to set Backlight duration [%s]\n");
}

// Starts from a fresh read of configuration and info, since the defaults depend on what the device
// can do and how many levels it has.
bool backlight_controller::reset() {
  if (!feature_) {
    log_error("[backlight_controller] Component Backlight not initialized [%s]\n", log_id());
    return false;
  }
  std::array<bool, 7> effects{};
  std::uint8_t level = 0;
  vexo::BacklightConfig config;
  std::array<bool, 8> capabilities{};
  durations times{};
  vexo::BacklightInfo info;
  std::array<std::uint16_t, 4> values{};
  if (!feature_->getBacklightConfig(config, capabilities, effects, times, level) ||
      !feature_->getBacklightInfo(info, values)) {
    log_error("[backlight_controller] Failed to get Backlight info or configuration [%s]\n", log_id());
    return false;
  }
  // Taken over even if the write below fails, whereas config_, durations_ and level_ change only
  // after it succeeds.
  capabilities_ = capabilities;
  // Enables the backlight and each option whose capability is present; the mode is automatic if
  // capability 3 is there, otherwise 0. The values are positional, so they must match the order of
  // the fields in BacklightConfig.
  config = {true, capabilities[0], capabilities[1], capabilities[2], static_cast<std::uint8_t>(capabilities[3] ? 1 : 0)};
  // 30 / 5 = 6 units for the first two durations; the other two keep what was just read.
  if (is_duration_supported()) times[0] = times[1] = duration_default_s / duration_unit_s;
  auto new_level = level_;
  if (is_brightness_level_supported()) new_level = static_cast<std::uint8_t>(info.levelCount / 2);
  if (!feature_->setBacklightConfig(config, effect_factory, times, new_level)) {
    log_error("[backlight_controller] Failed to reset Backlight configuration [%s]\n", log_id());
    return false;
  }
  config_ = config;
  durations_ = times;
  level_ = new_level;
  check_low_battery_status();
  return true;
}

void backlight_controller::backlight_change_event(vexo::BacklightInfo info) {
  // Levels run from 0 to levelCount - 1, so with 8 levels a report of 8 is dropped. A count of 0
  // rejects any level.
  if (info.currentLevel >= info.levelCount) {
    log_error("[backlight_controller] Invalid Backlight level: %d reported for change event [%s]\n",
              info.currentLevel, log_id());
    return;
  }
  // The members are changed on the worker, not in the notification. The info is captured by value
  // because the action may run after this call has returned.
  post([this, info] {
    // Indexed by status: 0 gives mode 2, 1 gives 3, 2 and 3 give 1, and 4 to 6 give 2 to 4. A
    // status past the end gives mode 0, so the bounds check has to stay with the table.
    static constexpr std::uint8_t mode_of_status[] = {2, 3, 1, 1, 2, 3, 4};
    const auto status = info.lowBatteryStatus;
    config_.brightnessMode = status < std::size(mode_of_status) ? mode_of_status[status] : 0;
    // Statuses 4 to 6 are the ones whose level is taken as chosen. Status 1 also maps to a manual
    // mode, but there the battery is low and the held level must survive. The comparison avoids a
    // callback for an unchanged level.
    if (status >= 4 && status <= 6 && is_brightness_level_supported() && info.currentLevel != level_) {
      level_ = info.currentLevel;
      if (on_level_changed_) on_level_changed_(level_);
    }
    if (is_power_save_supported()) {
      const bool low = status == status_low_battery;
      if (low != low_battery_) {
        low_battery_ = low;
        if (on_low_battery_changed_) on_low_battery_changed_(low);
      }
    }
  });
}

// Runs on the worker, so the setters return without waiting for this read. Without a callback to
// tell, the device is not asked at all.
void backlight_controller::check_low_battery_status() {
  if (!is_power_save_supported()) return;
  post([this] {
    if (!on_low_battery_changed_) return;
    vexo::BacklightInfo info;
    std::array<std::uint16_t, 4> values{};
    if (!feature_->getBacklightInfo(info, values)) {
      log_error("[backlight_controller] Could not get Backlight low battery status [%s]\n", log_id());
      return;
    }
    const bool low = info.lowBatteryStatus == status_low_battery;
    // Reports a change once: the new status is stored before the callback, and an equal one ends
    // here.
    if (low == low_battery_) return;
    low_battery_ = low;
    on_low_battery_changed_(low);
  });
}

// True means finished and false asks for another attempt. Without the feature it returns true, as
// trying again could not help.
bool backlight_controller::flush(int attempt) {
  if (!feature_) {
    log_error("[backlight_controller] Component Backlight not initialized [%s]\n", log_id());
    return true;
  }
  // Attempts below 2 write nothing, so the settings go out from attempt 2 on.
  if (attempt < 2) return false;
  if (!write(config_, durations_, effect_keep)) {
    log_error("[backlight_controller] Failed to flush Backlight configuration for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  check_low_battery_status();
  // The durations are logged in the device's units, so 6 stands for 30 s.
  log_info("[backlight_controller] Flush Backlight configuration, backlighting: %s, battery saving: %s, low backlighting "
           "handsIn: %d,  backlighting handsOut: %d, automatic brightness: %s, manual brightness: %d [%s]\n",
           on_off(config_.enabled), is_power_save_supported() ? on_off(config_.powerSave) : "NotSupported",
           durations_[1], durations_[0],
           is_automatic_brightness_supported() ? on_off(config_.brightnessMode == 1) : "NotSupported", level_, log_id());
  return true;
}

}  // namespace hvx::devices
