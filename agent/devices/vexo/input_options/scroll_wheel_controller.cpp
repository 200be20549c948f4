// The scroll wheel controller.
#include "agent/devices/vexo/input_options/scroll_wheel_controller.h"

#include <algorithm>
#include <cmath>

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {

// Drives a wheel through its HiRes or its Ratchet feature and, while the wheel is diverted
// (reporting_), turns its movement events into generated scroll input. A mode change is written to
// the device, then attach_notifications brings callbacks, input generator and scroll manager into
// line with it. The movement handlers work on a copy of settings_, through which speed,
// acceleration, inversion and monitor scaling reach them. Authorization masks what was asked for:
// the request is kept apart from the state in force, so a later grant can carry it out. flush
// writes the remembered mode to the device again.
constexpr int request_timeout_ms = 2000;
constexpr std::uint8_t max_percent = 100;

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

// An exponential scale centred on 50: speed 0 gives 0.2, 50 gives 1, 75 about 2.24 and 100 gives
// 5.
double scroll_speed_factor(std::uint8_t speed) { return std::pow(5.0, (static_cast<double>(speed) - 50.0) / 50.0); }

// HiRes wins when the device has both features, and Ratchet is asked for only when HiRes is
// absent, so a controller holds exactly one of them. A device with neither gets a null pointer.
std::unique_ptr<scroll_wheel_controller> scroll_wheel_controller::create(vexo::IHidDevice& device,
                                                                         ratchet_switch_callback ratchet_switch_changed,
                                                                         started_callback scroll_manager_started,
                                                                         const std::string& device_id,
                                                                         action_fifo& worker, scroll_clock& clock) {
  scroll_wheel_features features;
  if ((features.hi_res = acquire_feature<vexo::Feature2121HiResWheel>(device))) {
    log_info("[scroll_wheel_controller] Reported HiRes Wheel feature [%s]\n", device_id.c_str());
  } else if ((features.ratchet = acquire_feature<vexo::Feature2130RatchetWheel>(device))) {
    log_info("[scroll_wheel_controller] Reported Ratchet Wheel feature [%s]\n", device_id.c_str());
    ratchet_switch_changed = nullptr;  // a plain ratchet wheel has no switch
  } else {
    return nullptr;
  }
  return std::make_unique<scroll_wheel_controller>(std::move(features), std::move(ratchet_switch_changed),
                                                   std::move(scroll_manager_started), device_id, worker, clock);
}

scroll_wheel_controller::scroll_wheel_controller(scroll_wheel_features features,
                                                 ratchet_switch_callback ratchet_switch_changed,
                                                 started_callback scroll_manager_started, std::string device_id,
                                                 action_fifo& worker, scroll_clock& clock)
    : option_controller(std::make_shared<scroll_wheel_features>(std::move(features)), device_id, worker),
      preferences_(device_id, nullptr, worker),
      ratchet_switch_changed_(std::move(ratchet_switch_changed)),
      scroll_manager_started_(std::move(scroll_manager_started)),
      clock_(clock) {
  if (feature_->hi_res && !read_capabilities()) {
    log_warn("[scroll_wheel_controller] Failed to get HiRes Wheel info [%s]\n", log_id());
  }
  // Even before the wheel is diverted, the ratchet switch and changes from outside have to be
  // heard.
  attach_notifications(false);
  settings_.store({apply_system_preferences(), default_speed, default_acceleration, 1.0});
}

scroll_wheel_controller::~scroll_wheel_controller() {
  // The subscription's callback captures this, so it is ended before any member goes away.
  preferences_.unsubscribe();
  stop();
}

// Fills the multiplier, the hardware inversion flag and, if the wheel has a switch, the
// free-spinning state. The first two are stored before the switch is queried, so they stay in
// place even when that query fails and the result is false.
bool scroll_wheel_controller::read_capabilities() {
  if (!feature_->hi_res) {
    log_error("[scroll_wheel_controller] Component HiRes Wheel not initialized [%s]\n", log_id());
    return false;
  }
  std::uint8_t multiplier = 0, byte2 = 0, byte3 = 0;
  bool has_switch = false, inversion = false, third = false;
  if (!feature_->hi_res->getHiResWheelCapability(multiplier, byte2, byte3, has_switch, inversion, third,
                                                  request_timeout_ms)) {
    log_error("[scroll_wheel_controller] Failed to get HiRes Wheel capability for the device! [%s]\n", log_id());
    return false;
  }
  hi_res_multiplier_ = multiplier;
  hardware_inversion_ = inversion;
  if (!hardware_inversion_) {
    log_warn("[scroll_wheel_controller] Hardware scroll inversion is not supported by the device [%s]\n", log_id());
  }
  // Not a failure: a multiplier of zero makes has_smooth_scrolling answer false for a HiRes wheel,
  // and the movement handler then skips its division.
  if (hi_res_multiplier_ == 0) {
    log_warn("[scroll_wheel_controller] HiRes multiplier is not reported by the device [%s]\n", log_id());
  }
  if (has_switch) {
    bool state = false;
    if (!feature_->hi_res->getRatchetSwitchState(state, request_timeout_ms)) {
      log_error("[scroll_wheel_controller] Failed to get HiRes Wheel ratchet mode for the device! [%s]\n", log_id());
      return false;
    }
    free_spinning_ = !state;
  }
  return true;
}

// The feature's callbacks in one call; the switch and external-change callbacks stay in every
// state, the movement callback only while diverted.
void scroll_wheel_controller::subscribe(bool with_movement) {
  if (feature_->hi_res) {
    vexo::Feature2121HiResWheel::MovementCallback movement;
    // Left empty when movement is not wanted, so the same subscribe call also takes an earlier
    // movement callback away.
    if (with_movement) movement = [this](vexo::HiResWheelMovement m) { on_hi_res_wheel_movement(m); };
    feature_->hi_res->subscribe(
        std::move(movement), [this](bool state) { ratchet_switch_change_event(state); },
        [this] {
          log_info("[scroll_wheel_controller] External change notification for HiRes Wheel mode [%s]\n", log_id());
          restart_flush();
        });
  } else if (feature_->ratchet) {
    vexo::Feature2130RatchetWheel::MovementCallback movement;
    if (with_movement) movement = [this](vexo::RatchetWheelMovement m) { on_ratchet_wheel_movement(m); };
    feature_->ratchet->subscribe(std::move(movement), [this] {
      log_info("[scroll_wheel_controller] External change notification for Ratchet Wheel mode [%s]\n", log_id());
      restart_flush();
    });
  }
}

// The generator and the manager exist before the movement callback comes and go only after it
// has gone: the feature calls it under the mutex its subscribe takes.
void scroll_wheel_controller::attach_notifications(bool enable) {
  if (enable) {
    // Kept over repeated calls, since a change of smooth scrolling comes through here while the
    // wheel is already diverted.
    if (!input_generator_) input_generator_ = hvx::util::input::InputGenerator::create();
    if (!input_generator_) {
      log_error("[scroll_wheel_controller] Create scroll input generator failed [%s]\n", log_id());
      return;
    }
    // Software smoothing is for the ratchet wheel; a HiRes wheel delivers the finer steps itself.
    control_scroll_manager(smooth_scrolling_, feature_->ratchet != nullptr);
    // This also restores the movement callback that control_scroll_manager drops while the
    // animation thread starts.
    subscribe(true);
    return;
  }
  // The order matters: first the movement handlers stop, then the manager's destructor joins the
  // animation thread, which may still be scrolling through the generator, and the generator goes
  // last.
  subscribe(false);
  if (scroll_manager_) {
    log_info("[scroll_wheel_controller] Stop scroll manager [%s]\n", log_id());
    scroll_manager_.reset();
  }
  input_generator_.reset();
}

// Builds the manager on first use, and after that only switches its thread. Without software
// smoothing it gets no emit callback, so control does nothing and the manager serves just for
// timing, acceleration and the dead band.
void scroll_wheel_controller::control_scroll_manager(bool smooth, bool software_smoothing) {
  if (!scroll_manager_) {
    scroll_manager::emit_callback emit;
    if (software_smoothing) {
      log_info("[scroll_wheel_controller] Start scroll manager with SW smooth support [%s]\n", log_id());
      emit = [this](double amount, std::uint8_t speed, bool invert) { on_smooth_scroll_step(amount, speed, invert); };
    } else {
      log_info("[scroll_wheel_controller] Start scroll manager [%s]\n", log_id());
    }
    scroll_manager_ = std::make_unique<scroll_manager>(std::move(emit), clock_);
    if (scroll_manager_started_) scroll_manager_started_();
  }
  // The generator serves one thread at a time: the reading thread scrolls with it while the
  // animation thread does not run. So while the thread starts, no movement handler may be
  // half-way through a scroll of its own; the feature's subscribe waits for a running one.
  if (software_smoothing && smooth && !scroll_manager_->is_running()) subscribe(false);
  scroll_manager_->control(smooth);
}

// Returns the direction flag that the caller must store with set_invert. While diverted, the
// generated scroll has to follow the system's setting, so the result is natural scrolling combined
// with inversion_ by exclusive or: natural on with inversion off inverts, natural on with
// inversion on does not. When not diverted, or when the preferences cannot be had, it is
// inversion_ alone. It also keeps the subscription in step with reporting_, so reporting_ must be
// up to date before the call.
bool scroll_wheel_controller::apply_system_preferences() {
  if (!reporting_) {
    if (preferences_subscribed_) {
      preferences_subscribed_ = false;
      preferences_.unsubscribe();
    }
    return inversion_;
  }
  SystemPreferencesMouse current;
  if (!preferences_subscribed_) {
    // Set first: after a failed subscription the next call reads instead.
    preferences_subscribed_ = true;
    if (!preferences_.subscribe(current, [this](SystemPreferencesMouse p) { system_preferences_change_event(p); })) {
      log_error("[scroll_wheel_controller] Failed to subscribe for System Preferences for the device! [%s]\n", log_id());
      return inversion_;
    }
  } else if (!preferences_.read(current)) {
    log_error("[scroll_wheel_controller] Failed to get System Preferences for the device! [%s]\n", log_id());
    return inversion_;
  }
  log_info("[scroll_wheel_controller] Apply scroll direction natural: %s [%s]\n",
           current.natural_scrolling ? "natural" : "default", log_id());
  return current.natural_scrolling != inversion_;
}

// The device takes the whole mode in one write, so each write must carry all the fields. High
// resolution is dropped when the wheel is not diverted, but hardware inversion is kept, because it
// applies to the wheel's own scrolling too.
vexo::HiResWheelMode scroll_wheel_controller::mode_word(bool target, bool resolution) const {
  vexo::HiResWheelMode mode;
  mode.reporting = target;
  mode.highResolution = target && resolution;
  mode.inversion = hardware_inversion_ && inversion_;
  mode.auxFlag = false;
  return mode;
}

bool scroll_wheel_controller::write_mode(bool target, bool resolution) {
  return feature_->hi_res->setHiResWheelMode(mode_word(target, resolution), request_timeout_ms);
}

void scroll_wheel_controller::set_invert(bool invert) {
  // Changes one field and leaves the others as the other setters stored them.
  settings_.update([invert](scroll_settings& s) { s.invert = invert; });
}

bool scroll_wheel_controller::set_reporting(bool on) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  // Recorded before authorization is looked at, so that set_authorization can repeat the request
  // later.
  requested_reporting_ = on;
  bool effective = on && authorized_;
  if (on && !authorized_) {
    log_warn("[scroll_wheel_controller] Not authorized to enable scroll wheel control [%s]\n", log_id());
  }
  // A request refused for lack of authorization also ends here with true if the wheel is not
  // diverted: the state in force is already the right one.
  if (effective == reporting_) return true;
  if (feature_->hi_res) {
    if (!write_mode(effective, smooth_scrolling_)) {
      log_error("[scroll_wheel_controller] Failed to set HiRes Wheel reporting for the device! [%s]\n", log_id());
      return false;
    }
  } else if (!feature_->ratchet->setRatchetWheelMode(effective ? 1 : 0, request_timeout_ms)) {
    log_error("[scroll_wheel_controller] Failed to set Ratchet Wheel reporting for the device! [%s]\n", log_id());
    return false;
  }
  // Reached only after the device has accepted the mode, so a failed write leaves the old state
  // standing. The two calls below both work from the new value.
  reporting_ = effective;
  attach_notifications(reporting_);
  set_invert(apply_system_preferences());
  log_info("[scroll_wheel_controller] Set Scroll Wheel reporting to: %s, inversion: %s [%s]\n", on_off(reporting_),
           on_off(inversion_), log_id());
  return true;
}

bool scroll_wheel_controller::get_reporting(bool& on) {
  // Without authorization the device cannot show what was asked for, so the remembered request is
  // reported instead.
  if (!authorized_) {
    on = requested_reporting_;
    return true;
  }
  bool device = false;
  if (feature_->hi_res) {
    vexo::HiResWheelMode mode;
    if (!feature_->hi_res->getHiResWheelMode(mode, request_timeout_ms)) {
      log_error("[scroll_wheel_controller] Failed to get HiRes Wheel reporting for the device! [%s]\n", log_id());
      return false;
    }
    device = mode.reporting;
  } else if (feature_->ratchet) {
    if (!feature_->ratchet->getRatchetWheelMode(device, request_timeout_ms)) {
      log_error("[scroll_wheel_controller] Failed to get Ratchet Wheel reporting for the device! [%s]\n", log_id());
      return false;
    }
  } else {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  if (device != reporting_) {
    // Another application moved the wheel: take its state over.
    reporting_ = device;
    attach_notifications(device);
    set_invert(apply_system_preferences());
  }
  on = device;
  return true;
}

bool scroll_wheel_controller::set_inversion(bool on) {
  if (feature_->hi_res) {
    if (on == inversion_) return true;
    if (hardware_inversion_) {
      vexo::HiResWheelMode mode = mode_word(reporting_, smooth_scrolling_);
      // inversion_ still holds the old value here and is changed only once the device has accepted
      // the new one, so the word from mode_word is corrected by hand.
      mode.inversion = on;
      if (!feature_->hi_res->setHiResWheelMode(mode, request_timeout_ms)) {
        log_error("[scroll_wheel_controller] Failed to set HiRes Wheel reporting for the device! [%s]\n", log_id());
        return false;
      }
    }
  } else {
    if (!feature_->ratchet) {
      log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
      return false;
    }
    // No write follows for a ratchet wheel; its inversion takes effect in the generated scroll,
    // through settings_.
    if (on == inversion_) return true;
  }
  inversion_ = on;
  // The flag has to be worked out again, because the system's natural scrolling may turn the new
  // value round while the wheel is diverted.
  set_invert(apply_system_preferences());
  log_info("[scroll_wheel_controller] Set HiRes Wheel reporting to: %s, inversion: %s [%s]\n", on_off(reporting_),
           on_off(inversion_), log_id());
  return true;
}

bool scroll_wheel_controller::get_inversion(bool& on) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  // With no inversion in the hardware, the remembered value is the only one there is.
  if (!hardware_inversion_) {
    on = inversion_;
    return true;
  }
  vexo::HiResWheelMode mode;
  if (!feature_->hi_res->getHiResWheelMode(mode, request_timeout_ms)) {
    log_error("[scroll_wheel_controller] Failed to get HiRes Wheel inversion for the device! [%s]\n", log_id());
    return false;
  }
  // The device's answer wins over the remembered value, and the direction of generated scrolling
  // follows it.
  if (mode.inversion != inversion_) {
    inversion_ = mode.inversion;
    set_invert(apply_system_preferences());
  }
  on = inversion_;
  return true;
}

// A HiRes wheel needs a known multiplier to turn its fine steps into whole ones. A ratchet wheel
// can do it regardless, because the animation thread supplies the smoothness.
bool scroll_wheel_controller::has_smooth_scrolling() const {
  return (feature_->hi_res && hi_res_multiplier_ != 0) || feature_->ratchet != nullptr;
}

bool scroll_wheel_controller::set_smooth_scrolling(bool on) {
  if (!has_smooth_scrolling()) {
    log_error("[scroll_wheel_controller] Smooth scrolling is not supported [%s]\n", log_id());
    return false;
  }
  // The state in force, not the remembered one: a wheel that is not diverted counts as not smooth.
  const bool old = reporting_ ? smooth_scrolling_ : false;
  // Remembered even when it cannot take effect yet; set_reporting uses it the next time the wheel
  // is diverted.
  smooth_scrolling_ = on;
  const bool effective = on && authorized_;
  if (on && !authorized_) {
    log_warn("[scroll_wheel_controller] Not authorized to enable smooth scrolling control [%s]\n", log_id());
  }
  if (effective == old) return true;
  // For a wheel that is not diverted, mode_word leaves high resolution out, so this write does not
  // switch it on early.
  if (feature_->hi_res && !write_mode(reporting_, effective)) {
    log_error("[scroll_wheel_controller] Failed to set HiRes Wheel reporting for the device! [%s]\n", log_id());
    return false;
  }
  // On a ratchet wheel this starts or stops the animation thread.
  attach_notifications(reporting_);
  return true;
}

bool scroll_wheel_controller::get_smooth_scrolling(bool& on) {
  if (!has_smooth_scrolling()) {
    log_error("[scroll_wheel_controller] Smooth scrolling is not supported [%s]\n", log_id());
    return false;
  }
  // Nothing in force to ask about in these states, so the remembered wish is the answer.
  if (!authorized_ || !reporting_) {
    on = smooth_scrolling_;
    return true;
  }
  if (feature_->hi_res) {
    vexo::HiResWheelMode mode;
    if (!feature_->hi_res->getHiResWheelMode(mode, request_timeout_ms)) {
      log_error("[scroll_wheel_controller] Failed to get HiRes Wheel reporting for the device! [%s]\n", log_id());
      return false;
    }
    on = mode.reporting && mode.highResolution;
    return true;
  }
  // For a ratchet wheel the running thread is the truth: if it could not be started, smooth
  // scrolling reads as off although it was asked for.
  on = scroll_manager_ && scroll_manager_->is_running();
  return true;
}

bool scroll_wheel_controller::set_speed(std::uint8_t value) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  // Values above 100 are cut to 100, not refused, so 130 is stored as 100 and the call still
  // succeeds.
  settings_.update([value](scroll_settings& s) { s.speed = std::min(value, max_percent); });
  return true;
}

bool scroll_wheel_controller::get_speed(std::uint8_t& value) {
  value = settings_.load().speed;
  return true;
}

bool scroll_wheel_controller::get_speed_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  min = 0;
  max = max_percent;
  def = default_speed;
  return true;
}

bool scroll_wheel_controller::set_acceleration(std::uint8_t value) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  // Cut to 100 like the speed; 0 makes the scroll manager bypass its curve and scale the movement
  // linearly.
  settings_.update([value](scroll_settings& s) { s.acceleration = std::min(value, max_percent); });
  return true;
}

bool scroll_wheel_controller::get_acceleration(std::uint8_t& value) {
  value = settings_.load().acceleration;
  return true;
}

bool scroll_wheel_controller::get_acceleration_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  min = 0;
  max = max_percent;
  def = default_acceleration;
  return true;
}

bool scroll_wheel_controller::set_monitor_scaling_factor(double factor) {
  if (!held()) {
    log_error("[scroll_wheel_controller] Component Scroll Wheel not initialized [%s]\n", log_id());
    return false;
  }
  log_info("[scroll_wheel_controller] Set monitor scaling factor: %.2f [%s]\n", factor, log_id());
  // The log line above shows the factor as it was passed; what the movement handlers use is this
  // clamped one.
  const double clamped = std::clamp(factor, min_monitor_scaling, max_monitor_scaling);
  settings_.update([clamped](scroll_settings& s) { s.monitor_scaling = clamped; });
  return true;
}

void scroll_wheel_controller::set_authorization(bool granted) {
  if (granted == authorized_) return;
  authorized_ = granted;
  // Repeats the remembered request under the new permission. Losing authorization ends a diversion
  // but leaves requested_reporting_ set, so a later grant diverts the wheel again without a new
  // call to set_reporting.
  if (!set_reporting(requested_reporting_)) {
    log_warn("[scroll_wheel_controller] Failed to apply authorization: %s [%s]\n", granted ? "TRUE" : "FALSE", log_id());
  }
}

void scroll_wheel_controller::scroll_horizontally(std::int16_t amount) {
  // A generator of its own, because input_generator_ exists only while the wheel is diverted and
  // serves one thread at a time.
  auto generator = hvx::util::input::InputGenerator::create();
  if (!generator) {
    log_error("[scroll_wheel_controller] Create scroll input generator failed [%s]\n", log_id());
    return;
  }
  const auto s = settings_.load();
  // Speed and inversion apply here, acceleration and monitor scaling do not: an amount of 2 at
  // speed 100 scrolls by 10, or by -10 when inverted.
  const double value = scroll_speed_factor(s.speed) * amount;
  generator->generate_scroll(0, s.invert ? -value : value);
}

bool scroll_wheel_controller::detach() {
  // Hardware inversion outlasts the diversion, so it has to be undone on the device even when
  // reporting is off. Only the device is told; the members keep their values.
  if (feature_->hi_res && (reporting_ || (hardware_inversion_ && inversion_))) {
    if (!feature_->hi_res->setHiResWheelMode(vexo::HiResWheelMode{}, request_timeout_ms)) {
      log_warn("[scroll_wheel_controller] Failed to detach HiRes Wheel notifications for the device! [%s]\n", log_id());
      return false;
    }
  }
  if (feature_->ratchet && reporting_) {
    if (!feature_->ratchet->setRatchetWheelMode(0, request_timeout_ms)) {
      log_warn("[scroll_wheel_controller] Failed to detach Ratchet Wheel notifications for the device! [%s]\n", log_id());
      return false;
    }
  }
  return true;
}

void scroll_wheel_controller::scroll(double vertical, double horizontal) {
  // No null check here: both movement handlers and on_smooth_scroll_step test the generator before
  // they get this far.
  input_generator_->generate_scroll(vertical, horizontal);
}

void scroll_wheel_controller::on_hi_res_wheel_movement(const vexo::HiResWheelMovement& movement) {
  if (!input_generator_ || movement.delta == 0) return;
  // One copy serves the whole event, so a setter running meanwhile cannot mix old and new values
  // within it.
  const scroll_settings s = settings_.load();
  const double f = s.invert ? -scroll_speed_factor(s.speed) : scroll_speed_factor(s.speed);
  // Measured before the count is tested, so an event with count 0 scrolls nothing but still
  // restarts the clock for the next interval.
  const scroll_timing timing = scroll_manager_->measure(movement.count);
  if (movement.count == 0) return;
  // The delta is scrolled once per period, not shared out: a count of 3 with delta 2 makes three
  // scrolls of 2 before scaling. The interval fits this, as measure has divided the elapsed time
  // by the count.
  for (int period = 0; period < movement.count; ++period) {
    // Only the first period of an event follows the time since the event before.
    const bool first = period == 0;
    double amount = 0;
    if (movement.highResolution) {
      // Brings the fine steps to the scale of whole ones: a delta of 4 with a multiplier of 8 is
      // 0.5.
      double x = hi_res_multiplier_ == 0 ? movement.delta : static_cast<double>(movement.delta) / hi_res_multiplier_;
      if (hi_res_multiplier_ >= 4) {
        // The dead band is used from a multiplier of 4 upward, and its wide form only for a freely
        // spinning wheel of 8 or more. Later periods pass a decay of 0, so one pause refills the
        // bands once.
        x = scroll_manager_->absorb_reversal(hi_res_multiplier_ >= 8 && free_spinning_, x, first ? timing.decay : 0);
      }
      amount = scroll_manager_->accelerate(s.acceleration, first && timing.pause, x, timing.interval, s.monitor_scaling);
    } else {
      amount = scroll_manager_->accelerate(s.acceleration, first && timing.pause, movement.delta, timing.interval,
                                           s.monitor_scaling);
    }
    scroll(f * amount, 0);
  }
}

void scroll_wheel_controller::on_ratchet_wheel_movement(const vexo::RatchetWheelMovement& movement) {
  const int d = movement.delta;
  if (!input_generator_ || d == 0) return;
  const scroll_settings s = settings_.load();
  // While the animation thread runs, this thread must neither use the generator nor touch the
  // velocity filter, so it only queues the movement. Speed and inversion travel with it and are
  // applied in on_smooth_scroll_step.
  if (scroll_manager_->is_running()) {
    // The animation thread hands it out in steps.
    scroll_manager_->push(s.speed, s.acceleration, s.invert, d, s.monitor_scaling, scroll_manager_->measure(1));
    return;
  }
  const double f = s.invert ? -scroll_speed_factor(s.speed) : scroll_speed_factor(s.speed);
  const scroll_timing timing = scroll_manager_->measure(1);
  scroll(f * scroll_manager_->accelerate(s.acceleration, timing.pause, d, timing.interval, s.monitor_scaling), 0);
}

// Runs on the animation thread. Speed and direction are those handed over by the latest push, not
// read from settings_ again, so a changed setting takes effect with the next wheel movement.
void scroll_wheel_controller::on_smooth_scroll_step(double amount, std::uint8_t speed, bool invert) {
  if (!input_generator_) {
    log_error("[scroll_wheel_controller] Scroll input generator not initialized [%s]\n", log_id());
    return;
  }
  const double value = scroll_speed_factor(speed) * amount;
  scroll(invert ? -value : value, 0);
}

void scroll_wheel_controller::ratchet_switch_change_event(bool state) {
  // Set at once, so the next movement already sees the new state, whereas the owner's callback is
  // left to the worker.
  free_spinning_ = !state;
  post([this, state] {
    if (ratchet_switch_changed_) ratchet_switch_changed_(state);
  });
}

// The preferences come on the worker already.
void scroll_wheel_controller::system_preferences_change_event(const SystemPreferencesMouse& preferences) {
  // The same rule as in apply_system_preferences, applied to the values just delivered, so no
  // further read is needed.
  set_invert(reporting_ ? preferences.natural_scrolling != inversion_ : inversion_);
  log_info("[scroll_wheel_controller] Update scroll wheel direction natural: %s [%s]\n",
           preferences.natural_scrolling ? "natural" : "default", log_id());
}

bool scroll_wheel_controller::flush(int attempt) {
  if (feature_->hi_res) {
    // Attempts below 2 write nothing and report false; the mode goes out from attempt 2 on.
    if (attempt < 2) return false;
    // Sends reporting, resolution and hardware inversion together, all from the remembered state,
    // so whatever was changed from outside is overwritten.
    if (!write_mode(reporting_, smooth_scrolling_)) {
      log_error("[scroll_wheel_controller] Failed to flush HiRes Wheel reporting for the device! [%s]\n", log_id());
      return false;
    }
    log_info("[scroll_wheel_controller] Flush HiRes Wheel reporting: %s, inversion: %s [%s]\n", on_off(reporting_),
             on_off(inversion_), log_id());
    return true;
  }
  if (!feature_->ratchet) {
    log_error("[scroll_wheel_controller] Component Ratchet Wheel not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt < 2) return false;
  // The ratchet mode carries the diversion alone; inversion and smooth scrolling are done in
  // software and need no rewrite.
  if (!feature_->ratchet->setRatchetWheelMode(reporting_ ? 1 : 0, request_timeout_ms)) {
    log_error("[scroll_wheel_controller] Failed to flush Ratchet Wheel reporting for the device! [%s]\n", log_id());
    return false;
  }
  log_info("[scroll_wheel_controller] Flush Ratchet Wheel reporting: %s [%s]\n", on_off(reporting_), log_id());
  return true;
}

}  // namespace hvx::devices
