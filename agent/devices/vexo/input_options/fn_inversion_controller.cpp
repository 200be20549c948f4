// The Fn inversion controller.
#include "agent/devices/vexo/input_options/fn_inversion_controller.h"

#include "agent/devices/vexo/protocol/host_features.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;

namespace {
constexpr int host_index_timeout_ms = 2000;
}  // namespace

std::unique_ptr<fn_inversion_controller> make_fn_inversion_controller(
    vexo::IHidDevice& device, fn_inversion_controller::state_callback on_state_changed, const std::string& device_id,
    action_fifo& worker) {
  auto feature = acquire_feature<vexo::Feature40A3FnInversion>(device);
  if (!feature) return nullptr;
  log_info("[fn_inversion_controller] Reported Fn Inversion feature [%s]\n", device_id.c_str());
  std::uint8_t host_index = vexo::current_host_index;
  if (auto hosts = acquire_feature<vexo::Feature1815HostsInfo>(device)) {
    std::uint8_t current = 0, count = 0;
    vexo::Feature1815HostsInfo::Capabilities capabilities{};
    if (hosts->getFeatureInfo(current, count, capabilities, host_index_timeout_ms)) {
      host_index = current;
    } else {
      hvx::util::log_warn("[fn_inversion_controller] Failed to read current host index [%s]\n", device_id.c_str());
    }
  } else {
    hvx::util::log_warn(
        "[fn_inversion_controller] Using current host mode as Hosts Info feature not detected [%s]\n",
        device_id.c_str());
  }
  return std::make_unique<fn_inversion_controller>(std::move(feature), host_index, std::move(on_state_changed),
                                                   device_id, worker);
}

fn_inversion_controller::fn_inversion_controller(std::shared_ptr<vexo::Feature40A3FnInversion> feature,
                                                 std::uint8_t host_index, state_callback on_state_changed,
                                                 std::string device_id, action_fifo& worker)
    : option_controller(std::move(feature), std::move(device_id), worker),
      host_index_(host_index),
      on_state_changed_(std::move(on_state_changed)) {
  if (!feature_) return;
  feature_->subscribe([this](vexo::FnInversionState state) { fn_inversion_change_event(state); },
                      [this] {
                        log_info("[fn_inversion_controller] External change notification for Fn Inversion state [%s]\n",
                                 log_id());
                        restart_flush();
                      });
}

fn_inversion_controller::~fn_inversion_controller() { stop(); }

bool fn_inversion_controller::get_state(bool& function_keys) {
  if (!feature_) {
    log_error("[fn_inversion_controller] Component Fn Inversion not supported [%s]\n", log_id());
    return false;
  }
  vexo::FnInversionState state;
  if (!read(state)) return false;
  inverted_ = state.state;
  function_keys = !inverted_;
  return true;
}

bool fn_inversion_controller::set_state(bool function_keys) {
  if (!feature_) {
    log_error("[fn_inversion_controller] Component Fn Inversion not supported [%s]\n", log_id());
    return false;
  }
  const bool wanted = !function_keys;
  if (wanted == inverted_) return true;
  return write(wanted);
}

bool fn_inversion_controller::reset() {
  if (!feature_) {
    log_error("[fn_inversion_controller] Component Fn Inversion not supported [%s]\n", log_id());
    return false;
  }
  vexo::FnInversionState state;
  if (!read(state)) return false;
  return write(state.defaultState);
}

bool fn_inversion_controller::read(vexo::FnInversionState& state) {
  if (feature_->getGlobalFnInversion(host_index_, state)) return true;
  log_error("[fn_inversion_controller] Failed to get Fn Inversion state for host index: %d [%s]\n", host_index_,
            log_id());
  return false;
}

bool fn_inversion_controller::write(bool inverted) {
  vexo::FnInversionState state;
  if (!feature_->setGlobalFnInversion(host_index_, inverted ? 1 : 0, state)) {
    log_error("[fn_inversion_controller] Failed to set Fn Inversion state for host index: %d [%s]\n", host_index_,
              log_id());
    return false;
  }
  // What the device took, which may not be what was asked.
  inverted_ = state.state;
  return true;
}

void fn_inversion_controller::fn_inversion_change_event(const vexo::FnInversionState& state) {
  // Whichever host the event names: the keyboard reports the state it now applies.
  post([this, inverted = state.state] {
    inverted_ = inverted;
    if (on_state_changed_) on_state_changed_(!inverted);
  });
}

bool fn_inversion_controller::flush(int attempt) {
  if (!feature_) {
    log_error("[fn_inversion_controller] Component Fn Inversion not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt < 2) return false;
  vexo::FnInversionState state;
  if (!feature_->setGlobalFnInversion(host_index_, inverted_ ? 1 : 0, state)) {
    log_error("[fn_inversion_controller] Failed to flush Fn Inversion state for host index: %d [%s]\n", host_index_,
              log_id());
    return false;
  }
  inverted_ = state.state;
  log_info("[fn_inversion_controller] Flush Fn Inversion state: %s for host index: %d [%s]\n", inverted_ ? "ON" : "OFF",
           host_index_, log_id());
  return true;
}

}  // namespace hvx::devices
