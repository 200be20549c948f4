// The zodez avovu controller.
#include "agent/devices/vexo/input_options/zodez_avovu_controller.h"

#include <algorithm>

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {

constexpr int request_timeout_ms = 2000;

std::uint8_t clamp_sensitivity(std::uint8_t value) {
  return std::clamp(value, zodez_avovu_controller::min_sensitivity, zodez_avovu_controller::max_sensitivity);
}
std::uint8_t clamp_force(std::uint8_t value) {
  return std::clamp(value, zodez_avovu_controller::min_force, zodez_avovu_controller::max_force);
}

}  // namespace

std::unique_ptr<zodez_avovu_controller> zodez_avovu_controller::create(vexo::IHidDevice& device, mode_callback mode_changed,
                                                                       const std::string& device_id, action_fifo& worker,
                                                                       clock_function clock) {
  if (auto plain = acquire_feature<vexo::Feature2110Veltrim>(device)) {
    log_info("[veltrim_controller] Reported Veltrim feature [%s]\n", device_id.c_str());
    return std::make_unique<zodez_avovu_controller>(std::move(plain), nullptr, std::move(mode_changed), device_id,
                                                    worker, std::move(clock));
  }
  if (auto torque = acquire_feature<vexo::Feature2111VeltrimWithTunableTorque>(device)) {
    log_info("[veltrim_controller] Reported Veltrim With Tunable Torque feature [%s]\n", device_id.c_str());
    return std::make_unique<zodez_avovu_controller>(nullptr, std::move(torque), std::move(mode_changed), device_id,
                                                    worker, std::move(clock));
  }
  return nullptr;
}

zodez_avovu_controller::zodez_avovu_controller(std::shared_ptr<vexo::Feature2110Veltrim> plain,
                                               std::shared_ptr<vexo::Feature2111VeltrimWithTunableTorque> torque,
                                               mode_callback mode_changed, std::string device_id, action_fifo& worker,
                                               clock_function clock)
    : option_controller(plain ? std::shared_ptr<vexo::ExternalChangeCallback>(plain)
                              : std::shared_ptr<vexo::ExternalChangeCallback>(torque),
                        std::move(device_id), worker),
      mode_changed_(std::move(mode_changed)),
      clock_(clock ? std::move(clock) : clock_function(std::chrono::steady_clock::now)),
      plain_(std::move(plain)),
      torque_(std::move(torque)) {
  if (plain_) {
    plain_->subscribe([this] {
      log_info("[veltrim_controller] External change notification for Veltrim mode [%s]\n", log_id());
      restart_flush();
    });
  } else if (torque_) {
    torque_->subscribe([this] {
      log_info("[veltrim_controller] External change notification for Veltrim With Tunable Torque mode [%s]\n", log_id());
      restart_flush();
    });
  }
  read_state();
}

zodez_avovu_controller::~zodez_avovu_controller() { stop(); }

bool zodez_avovu_controller::read_state() {
  std::uint8_t default_threshold = 0;
  if (plain_) {
    if (!plain_->getRatchetControlMode(ratchet_engaged_, auto_disengage_, default_threshold, request_timeout_ms)) {
      log_error("[veltrim_controller] Failed to init Veltrim state for the device! [%s]\n", log_id());
      return false;
    }
  } else if (torque_) {
    std::uint8_t unused2 = 0, unused3 = 0;
    if (!torque_->getCapabilities(tunable_torque_, default_threshold, unused2, unused3, request_timeout_ms)) {
      log_error("[veltrim_controller] Failed to get Veltrim With Tunable Torque capabilities for the device! [%s]\n",
                log_id());
      return false;
    }
    if (!torque_->getRatchetTorqueControlMode(ratchet_engaged_, auto_disengage_, scrolling_force_, request_timeout_ms)) {
      log_error("[veltrim_controller] Failed to get Veltrim With Tunable Torque state for the device! [%s]\n", log_id());
      return false;
    }
    scrolling_force_ = tunable_torque_ ? clamp_force(scrolling_force_) : 0;
  } else {
    return false;
  }
  sensitivity_ = clamp_sensitivity(auto_disengage_ == never_disengage ? default_threshold : auto_disengage_);
  state_read_ = true;
  return true;
}

bool zodez_avovu_controller::read_mode(const char* plain_failure, const char* torque_failure) {
  bool engaged = false;
  std::uint8_t threshold = 0;
  if (plain_) {
    std::uint8_t default_threshold = 0;
    if (!plain_->getRatchetControlMode(engaged, threshold, default_threshold, request_timeout_ms)) {
      log_error(plain_failure, log_id());
      return false;
    }
  } else if (torque_) {
    std::uint8_t torque = 0;
    if (!torque_->getRatchetTorqueControlMode(engaged, threshold, torque, request_timeout_ms)) {
      log_error(torque_failure, log_id());
      return false;
    }
  } else {
    log_error("[veltrim_controller] Component Veltrim not initialized [%s]\n", log_id());
    return false;
  }
  ratchet_engaged_ = engaged;
  auto_disengage_ = threshold;
  return true;
}

zodez_avovu_controller::ratchet_mode zodez_avovu_controller::current_mode() const {
  if (!ratchet_engaged_) return free_spin;
  return auto_disengage_ == never_disengage ? ratchet : veltrim;
}

bool zodez_avovu_controller::write_engaged(bool engaged) {
  if (plain_ ? plain_->setRatchetMode(engaged, request_timeout_ms) : torque_->setRatchetMode(engaged, request_timeout_ms)) {
    return true;
  }
  log_error(plain_ ? "[veltrim_controller] Failed to set Veltrim ratchet mode for the device! [%s]\n"
                   : "[veltrim_controller] Failed to set Veltrim With Tunable Torque ratchet mode for the device! [%s]\n",
            log_id());
  return false;
}

bool zodez_avovu_controller::write_threshold(std::uint8_t threshold) {
  if (plain_ ? plain_->setRatchetControl(threshold, request_timeout_ms)
             : torque_->setRatchetControl(threshold, request_timeout_ms)) {
    auto_disengage_ = threshold;
    return true;
  }
  log_error(plain_ ? "[veltrim_controller] Failed to set Veltrim auto disengage for the device! [%s]\n"
                   : "[veltrim_controller] Failed to set Veltrim With Tunable Torque auto disengage for the device! [%s]\n",
            log_id());
  return false;
}

bool zodez_avovu_controller::set_ratchet_mode(ratchet_mode mode) {
  if (!plain_ && !torque_) {
    log_error("[veltrim_controller] Component Veltrim not initialized [%s]\n", log_id());
    return false;
  }
  const bool engaged = mode != free_spin;
  const std::uint8_t threshold = mode == ratchet ? never_disengage : sensitivity_;
  if (engaged != ratchet_engaged_) {
    if (!write_engaged(engaged)) return false;
    ratchet_engaged_ = engaged;
    ignore_switch_until_ = clock_() + switch_echo;
  }
  if (threshold == auto_disengage_) return true;
  return write_threshold(threshold);
}

bool zodez_avovu_controller::get_ratchet_mode(ratchet_mode& mode) {
  if (!read_mode("[veltrim_controller] Failed to get Veltrim ratchet mode for the device! [%s]\n",
                 "[veltrim_controller] Failed to get Veltrim With Tunable Torque ratchet mode for the device! [%s]\n")) {
    return false;
  }
  state_read_ = true;
  mode = current_mode();
  return true;
}

bool zodez_avovu_controller::set_sensitivity(std::uint8_t value) {
  if (!plain_ && !torque_) {
    log_error("[veltrim_controller] Component Veltrim not initialized [%s]\n", log_id());
    return false;
  }
  const auto s = static_cast<std::uint8_t>(value < 5 ? min_sensitivity : std::min(value, max_sensitivity));
  sensitivity_ = s;
  // In ratchet mode the threshold waits for the next change to zodez avovu mode.
  if (auto_disengage_ == never_disengage || auto_disengage_ == s) return true;
  return write_threshold(s);
}

bool zodez_avovu_controller::get_sensitivity(std::uint8_t& value) {
  if (!read_mode("[veltrim_controller] Failed to get Veltrim auto disengage for the device! [%s]\n",
                 "[veltrim_controller] Failed to get Veltrim With Tunable Torque auto disengage for the device! [%s]\n")) {
    return false;
  }
  state_read_ = true;
  if (auto_disengage_ != never_disengage) sensitivity_ = std::max(auto_disengage_, min_sensitivity);
  value = sensitivity_;
  return true;
}

bool zodez_avovu_controller::get_sensitivity_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def) {
  std::uint8_t default_threshold = 0;
  if (plain_) {
    bool engaged = false;
    std::uint8_t threshold = 0;
    if (!plain_->getRatchetControlMode(engaged, threshold, default_threshold, request_timeout_ms)) {
      log_error("[veltrim_controller] Failed to get Veltrim defaults for the device! [%s]\n", log_id());
      return false;
    }
  } else if (torque_) {
    bool tunable = false;
    std::uint8_t unused2 = 0, unused3 = 0;
    if (!torque_->getCapabilities(tunable, default_threshold, unused2, unused3, request_timeout_ms)) {
      log_error("[veltrim_controller] Failed to get Veltrim With Tunable Torque defaults for the device! [%s]\n", log_id());
      return false;
    }
  } else {
    log_error("[veltrim_controller] Component Veltrim not initialized [%s]\n", log_id());
    return false;
  }
  min = min_sensitivity;
  max = max_sensitivity;
  def = clamp_sensitivity(default_threshold);
  return true;
}

bool zodez_avovu_controller::set_scrolling_force(std::uint8_t value) {
  if (!torque_) {
    log_error("[veltrim_controller] Component Veltrim With Tunable Torque not initialized [%s]\n", log_id());
    return false;
  }
  if (!tunable_torque_) {
    log_error("[veltrim_controller] Scrolling force is not supported by Veltrim With Tunable Torque feature [%s]\n",
              log_id());
    return false;
  }
  const std::uint8_t force = clamp_force(value);
  if (force == scrolling_force_) return true;
  if (!torque_->setTunableTorque(force, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to set Veltrim With Tunable Torque scrolling force for the device! [%s]\n",
              log_id());
    return false;
  }
  scrolling_force_ = force;
  return true;
}

bool zodez_avovu_controller::get_scrolling_force(std::uint8_t& value) {
  if (!torque_) {
    log_error("[veltrim_controller] Component Veltrim With Tunable Torque not initialized [%s]\n", log_id());
    return false;
  }
  if (!tunable_torque_) {
    log_error("[veltrim_controller] Scrolling force is not supported by Veltrim With Tunable Torque feature [%s]\n",
              log_id());
    return false;
  }
  bool engaged = false;
  std::uint8_t threshold = 0, torque = 0;
  if (!torque_->getRatchetTorqueControlMode(engaged, threshold, torque, request_timeout_ms)) {
    log_error("[vexo_mouse_options] Failed to get Veltrim With Tunable Torque data for the device! [%s]\n", log_id());
    return false;
  }
  scrolling_force_ = clamp_force(torque);
  value = scrolling_force_;
  return true;
}

bool zodez_avovu_controller::get_scrolling_force_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def) {
  if (!torque_) {
    log_error("[veltrim_controller] Component Veltrim With Tunable Torque not initialized [%s]\n", log_id());
    return false;
  }
  bool tunable = false;
  std::uint8_t default_threshold = 0, default_torque = 0, unused = 0;
  if (!torque_->getCapabilities(tunable, default_threshold, default_torque, unused, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to get Veltrim With Tunable Torque defaults for the device! [%s]\n", log_id());
    return false;
  }
  min = min_force;
  max = max_force;
  def = clamp_force(default_torque);
  return true;
}

void zodez_avovu_controller::toggle_ratchet() {
  if (!mode_changed_) return;
  if (!plain_ && !torque_) {
    log_error("[veltrim_controller] Device doesn't have Veltrim control for action switch event [%s]\n", log_id());
    return;
  }
  const bool engaged = !ratchet_engaged_;
  if (!(plain_ ? plain_->setRatchetMode(engaged, request_timeout_ms)
               : torque_->setRatchetMode(engaged, request_timeout_ms))) {
    log_error(plain_ ? "[veltrim_controller] Failed to flip Veltrim ratchet engaged for the device! [%s]\n"
                     : "[veltrim_controller] Failed to flip Veltrim With Tunable Torque ratchet engaged for the device! [%s]\n",
              log_id());
    return;
  }
  ignore_switch_until_ = clock_() + switch_echo;
  ratchet_engaged_ = engaged;
  mode_changed_(current_mode(), sensitivity_);
}

void zodez_avovu_controller::ratchet_switch_event(bool engaged) {
  ratchet_engaged_ = engaged;
  if (!mode_changed_) return;
  if (!plain_ && !torque_) {
    log_error("[veltrim_controller] Device doesn't have Veltrim control for switch event [%s]\n", log_id());
    return;
  }
  if (clock_() < ignore_switch_until_) {
    log_info("[veltrim_controller] Ignore Veltrim switch event: %s [%s]\n", engaged ? "ON" : "OFF", log_id());
    return;
  }
  mode_changed_(current_mode(), sensitivity_);
}

bool zodez_avovu_controller::flush(int attempt) {
  if (!plain_ && !torque_) {
    log_error("[veltrim_controller] Component Veltrim not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt <= 1) return false;
  // Never read: the fields are no state of ours, and writing them would put the wheel into
  // free spin. The device's state as it now is becomes ours instead.
  if (!state_read_) {
    if (!read_state()) return false;
    log_warn(plain_ ? "[veltrim_controller] Took over Veltrim state instead of flushing it for attempt: %d [%s]\n"
                    : "[veltrim_controller] Took over Veltrim With Tunable Torque state instead of flushing it for "
                      "attempt: %d [%s]\n",
             attempt, log_id());
    return true;
  }
  return plain_ ? flush_plain(attempt) : flush_torque(attempt);
}

bool zodez_avovu_controller::flush_plain(int attempt) {
  if (!plain_->setRatchetMode(ratchet_engaged_, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to flush Veltrim ratchet engaged for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  if (!plain_->setRatchetControl(auto_disengage_, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to flush Veltrim auto disengage for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  log_info("[veltrim_controller] Flush Veltrim ratchet engaged: %d, auto disengage: %d [%s]\n", ratchet_engaged_ ? 1 : 0,
           auto_disengage_, log_id());
  return true;
}

bool zodez_avovu_controller::flush_torque(int attempt) {
  if (!torque_->setRatchetMode(ratchet_engaged_, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to flush Veltrim With Tunable Torque ratchet engaged for attempt: %d [%s]\n",
              attempt, log_id());
    return false;
  }
  if (!torque_->setRatchetControl(auto_disengage_, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to flush Veltrim With Tunable Torque auto disengage for attempt: %d [%s]\n",
              attempt, log_id());
    return false;
  }
  if (tunable_torque_ && !torque_->setTunableTorque(scrolling_force_, request_timeout_ms)) {
    log_error("[veltrim_controller] Failed to flush Veltrim With Tunable Torque scrolling force for attempt: %d [%s]\n",
              attempt, log_id());
    return false;
  }
  log_info("[veltrim_controller] Flush Veltrim With Tunable Torque ratchet engaged: %d, auto disengage: %d, scrolling "
           "force: %d [%s]\n",
           ratchet_engaged_ ? 1 : 0, auto_disengage_, scrolling_force_, log_id());
  return true;
}

}  // namespace hvx::devices
