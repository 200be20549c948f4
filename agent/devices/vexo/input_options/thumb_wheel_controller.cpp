// The thumb wheel controller.
#include "agent/devices/vexo/input_options/thumb_wheel_controller.h"

#include <algorithm>
#include <cmath>

#include "agent/actions/triggers/control_triggers.h"
#include "agent/actions/triggers/key_triggers.h"
#include "agent/devices/vexo/input_options/scroll_wheel_controller.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;
namespace co = common_options;

namespace {

constexpr int request_timeout_ms = 2000;
constexpr std::uint8_t max_speed = 100;
// Rotation units per trigger step at speed 50.
constexpr double units_per_step = 10.0;
constexpr std::int32_t brightness_up = 0, brightness_down = 1;
constexpr std::int32_t switch_apps = 0, switch_tabs = 1;
constexpr std::int32_t scroll_left = 0, scroll_right = 1;

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

std::unique_ptr<thumb_wheel_controller> thumb_wheel_controller::create(vexo::IHidDevice& device,
                                                                       const std::string& device_id,
                                                                       action_fifo& worker, haptic_player player) {
  auto feature = acquire_feature<vexo::Feature2150ThumbWheel>(device);
  if (!feature) return nullptr;
  log_info("[thumb_wheel_controller] Reported Thumb Wheel feature [%s]\n", device_id.c_str());
  return std::make_unique<thumb_wheel_controller>(std::move(feature), device_id, worker, std::move(player));
}

thumb_wheel_controller::thumb_wheel_controller(std::shared_ptr<vexo::Feature2150ThumbWheel> feature,
                                               std::string device_id, action_fifo& worker, haptic_player player)
    : option_controller(std::move(feature), device_id, worker),
      preferences_(device_id, nullptr, worker),
      haptic_player_(std::move(player)) {
  attach_notifications(false);
  invert_ = apply_system_preferences();
}

thumb_wheel_controller::~thumb_wheel_controller() {
  preferences_.unsubscribe();
  stop();
  // The triggers only after the movement callback is gone.
  negative_trigger_.reset();
  positive_trigger_.reset();
}

void thumb_wheel_controller::attach_notifications(bool enable) {
  if (!feature_) return;
  auto external = [this] {
    log_info("[thumb_wheel_controller] External change notification for Thumb Wheel reporting [%s]\n", log_id());
    restart_flush();
  };
  if (enable) {
    if (!input_generator_) input_generator_ = hvx::util::input::InputGenerator::create();
    if (!input_generator_) {
      log_error("[thumb_wheel_controller] Create scroll input generator failed [%s]\n", log_id());
    }
    feature_->subscribe([this](vexo::ThumbWheelMovement m) { on_thumb_wheel_movement(m); }, std::move(external));
    return;
  }
  feature_->subscribe(nullptr, std::move(external));
  input_generator_.reset();
}

bool thumb_wheel_controller::apply_system_preferences() {
  if (!reporting_) {
    if (preferences_subscribed_) {
      preferences_subscribed_ = false;
      preferences_.unsubscribe();
    }
    return false;
  }
  SystemPreferencesMouse current;
  if (!preferences_subscribed_) {
    preferences_subscribed_ = true;
    if (!preferences_.subscribe(current, [this](SystemPreferencesMouse p) { system_preferences_change_event(p); })) {
      log_error("[thumb_wheel_controller] Failed to subscribe for System Preferences for the device! [%s]\n", log_id());
      return false;
    }
  } else if (!preferences_.read(current)) {
    log_error("[thumb_wheel_controller] Failed to get System Preferences for the device! [%s]\n", log_id());
    return false;
  }
  log_info("[thumb_wheel_controller] Apply scroll direction natural: %s [%s]\n",
           current.natural_scrolling ? "natural" : "default", log_id());
  return current.natural_scrolling;
}

bool thumb_wheel_controller::set_action(const co::thumb_wheel_action& action) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  action_ = action;
  auto type = action.type;
  if (type != co::ACTION_DEFAULT && !authorized_) {
    log_warn("[thumb_wheel_controller] Not authorized to enable thumb wheel action [%s]\n", log_id());
    type = co::ACTION_DEFAULT;
  }
  // The movement callback goes before the triggers it fires.
  attach_notifications(false);
  hold_ = false;
  remainder_ = 0;
  negative_trigger_.reset();
  positive_trigger_.reset();

  bool attach = true;
  bool divert = true;
  switch (type) {
    case co::ACTION_DO_NOTHING:
      attach = false;  // diverted, its events dropped
      break;
    case co::ACTION_WHEEL_HORIZONTAL:
      if (action.legacy.value_or(false)) {
        negative_trigger_ = std::make_unique<scroll_trigger>(scroll_left, true);
        positive_trigger_ = std::make_unique<scroll_trigger>(scroll_right, true);
      }
      break;
    case co::ACTION_WHEEL_KEYSTROKE:
      if (action.keystrokes && action.keystrokes->up) {
        negative_trigger_ = make_keystroke_trigger(action.keystrokes->up->keys, log_id());
      }
      if (action.keystrokes && action.keystrokes->down) {
        positive_trigger_ = make_keystroke_trigger(action.keystrokes->down->keys, log_id());
      }
      attach = divert = negative_trigger_ || positive_trigger_;
      break;
    case co::ACTION_WHEEL_BRIGHTNESS:
      negative_trigger_ = std::make_unique<system_control_trigger>(brightness_up);
      positive_trigger_ = std::make_unique<system_control_trigger>(brightness_down);
      break;
    case co::ACTION_WHEEL_SWITCH_APPS:
      negative_trigger_ = std::make_unique<wheel_switch_trigger>(switch_apps, 0);
      positive_trigger_ = std::make_unique<wheel_switch_trigger>(switch_apps, 1);
      break;
    case co::ACTION_WHEEL_SWITCH_TABS:
      negative_trigger_ = std::make_unique<wheel_switch_trigger>(switch_tabs, 0);
      positive_trigger_ = std::make_unique<wheel_switch_trigger>(switch_tabs, 1);
      break;
    default:
      attach = divert = false;
      break;
  }
  if (haptic_player_) {
    const auto waveform = action.haptic ? action.haptic : default_haptic_for_wheel_action(action);
    set_haptic_after_effect(negative_trigger_.get(), haptic_player_, waveform);
    set_haptic_after_effect(positive_trigger_.get(), haptic_player_, waveform);
  }
  if (attach) attach_notifications(true);

  if (divert == reporting_) return true;
  if (!feature_->setThumbWheelReporting(divert ? 1 : 0, inversion_ ? 1 : 0, request_timeout_ms)) {
    log_error("[thumb_wheel_controller] Failed to set Thumb Wheel action for the device! [%s]\n", log_id());
    return false;
  }
  reporting_ = divert;
  invert_ = apply_system_preferences();
  log_info("[thumb_wheel_controller] Set Thumb Wheel reporting to: %s, inversion: %s [%s]\n", on_off(reporting_),
           on_off(inversion_), log_id());
  return true;
}

bool thumb_wheel_controller::read_status(vexo::ThumbWheelStatus& status, const char* failure) {
  if (feature_->getThumbWheelStatus(status, request_timeout_ms)) return true;
  log_error(failure, log_id());
  return false;
}

bool thumb_wheel_controller::get_action(co::thumb_wheel_action& action) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  if (!authorized_) {
    action = action_;
    return true;
  }
  vexo::ThumbWheelStatus status;
  if (!read_status(status, "[thumb_wheel_controller] Failed to get Thumb Wheel inversion for the device! [%s]\n")) {
    return false;
  }
  if (status.reporting != reporting_) {
    reporting_ = status.reporting;
    invert_ = apply_system_preferences();
  }
  if (reporting_) {
    action = action_;
  } else {
    action.type = co::ACTION_DEFAULT;
  }
  return true;
}

bool thumb_wheel_controller::set_inversion(bool on) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  if (on == inversion_) return true;
  if (!feature_->setThumbWheelReporting(reporting_ ? 1 : 0, on ? 1 : 0, request_timeout_ms)) {
    log_error("[thumb_wheel_controller] Failed to set Thumb Wheel action for the device! [%s]\n", log_id());
    return false;
  }
  inversion_ = on;
  invert_ = apply_system_preferences();
  log_info("[thumb_wheel_controller] Set Thumb Wheel reporting to: %s, inversion: %s [%s]\n", on_off(reporting_),
           on_off(inversion_), log_id());
  return true;
}

bool thumb_wheel_controller::get_inversion(bool& on) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  vexo::ThumbWheelStatus status;
  if (!read_status(status, "[thumb_wheel_controller] Failed to get Thumb Wheel inversion for the device! [%s]\n")) {
    return false;
  }
  if (status.inversion != inversion_) {
    inversion_ = status.inversion;
    invert_ = apply_system_preferences();
  }
  on = inversion_;
  return true;
}

bool thumb_wheel_controller::set_speed(std::uint8_t value) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  speed_ = std::min(value, max_speed);
  return true;
}

bool thumb_wheel_controller::get_speed(std::uint8_t& value) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  value = speed_;
  return true;
}

bool thumb_wheel_controller::get_speed_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def) {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  min = 0;
  max = max_speed;
  def = default_speed;
  return true;
}

bool thumb_wheel_controller::supports_switching() {
  if (!feature_) {
    log_error("[thumb_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return false;
  }
  std::array<std::uint16_t, 3> values{};
  std::array<bool, 5> flags{};
  if (!feature_->getThumbWheelInfo(values, flags, request_timeout_ms)) {
    log_error("[thumb_wheel_controller] Failed to get Thumb Wheel info for the device! [%s]\n", log_id());
    return false;
  }
  return flags[2];  // byte 5 bit 1
}

void thumb_wheel_controller::set_authorization(bool granted) {
  if (granted == authorized_) return;
  authorized_ = granted;
  if (!set_action(action_)) {
    log_warn("[thumb_wheel_controller] Failed to apply authorization: %s [%s]\n", granted ? "TRUE" : "FALSE", log_id());
  }
}

bool thumb_wheel_controller::detach() {
  if (feature_ && (reporting_ || inversion_)) {
    if (!feature_->setThumbWheelReporting(0, 0, request_timeout_ms)) {
      log_warn("[thumb_wheel_controller] Failed to detach Thumb Wheel notifications for the device! [%s]\n", log_id());
      return false;
    }
  }
  return true;
}

void thumb_wheel_controller::on_thumb_wheel_movement(const vexo::ThumbWheelMovement& movement) {
  const double f = scroll_speed_factor(speed_.load(std::memory_order_relaxed));
  const bool invert = invert_.load(std::memory_order_relaxed);
  if (!negative_trigger_ && !positive_trigger_) {
    if (input_generator_ && movement.rotation != 0) {
      const double amount = f * movement.rotation;
      input_generator_->generate_scroll(0, invert ? -amount : amount);
    }
    return;
  }
  if (movement.active != hold_) {
    hold_ = movement.active;
    if (!hold_) remainder_ = 0;
    if (negative_trigger_) negative_trigger_->set_holding_mode(hold_);
    if (positive_trigger_) positive_trigger_->set_holding_mode(hold_);
  }
  // Rotation units per step: 10 at speed 50, 2 at 100, 50 at 0.
  const auto per_step = static_cast<std::int32_t>(std::trunc(units_per_step / (invert ? -f : f)));
  const std::int32_t v = movement.rotation + remainder_;
  const std::int32_t count = v / per_step;
  remainder_ = v % per_step;
  action_trigger* trigger = count < 0 ? negative_trigger_.get() : positive_trigger_.get();
  if (!trigger) return;
  for (std::int32_t i = 0; i < std::abs(count); ++i) {
    trigger->press(action_trigger_context::thumb_wheel);
    trigger->release(action_trigger_context::thumb_wheel);
  }
}

// The preferences come on the worker already.
void thumb_wheel_controller::system_preferences_change_event(const SystemPreferencesMouse& preferences) {
  invert_ = reporting_ ? preferences.natural_scrolling : false;
  log_info("[thumb_wheel_controller] Update thumb wheel direction natural: %s [%s]\n",
           preferences.natural_scrolling ? "natural" : "default", log_id());
}

bool thumb_wheel_controller::flush(int attempt) {
  if (!feature_) {
    log_error("[scroll_wheel_controller] Component Thumb Wheel not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt < 2) return false;
  if (!feature_->setThumbWheelReporting(reporting_ ? 1 : 0, inversion_ ? 1 : 0, request_timeout_ms)) {
    log_warn("[thumb_wheel_controller] Failed to flush Thumb Wheel actions notifications for attempt: %d [%s]\n", attempt,
             log_id());
    return false;
  }
  log_info("[thumb_wheel_controller] Flush Thumb Wheel reporting: %s, inversion: %s [%s]\n", on_off(reporting_),
           on_off(inversion_), log_id());
  return true;
}

}  // namespace hvx::devices
