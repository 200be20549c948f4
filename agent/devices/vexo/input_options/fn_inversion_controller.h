// Whether the top row of a Vexo keyboard sends the function keys or the media keys (feature
// 0x40A3), for the host the keyboard served when the controller was made. The owner speaks of
// the function-keys state, the device of inversion: true for the owner is "not inverted".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/protocol/keyboard_features.h"

namespace hvx::devices {

class fn_inversion_controller : public option_controller<vexo::Feature40A3FnInversion> {
 public:
  // Runs on the worker with the function-keys state after every change event.
  using state_callback = std::function<void(bool)>;

  fn_inversion_controller(std::shared_ptr<vexo::Feature40A3FnInversion> feature, std::uint8_t host_index,
                          state_callback on_state_changed, std::string device_id, action_fifo& worker);
  ~fn_inversion_controller() override;

  bool get_state(bool& function_keys);
  bool set_state(bool function_keys);
  // The device's default.
  bool reset();

 private:
  bool read(vexo::FnInversionState& state);
  bool write(bool inverted);
  void fn_inversion_change_event(const vexo::FnInversionState& state);
  bool flush(int attempt) override;

  bool inverted_ = false;
  const std::uint8_t host_index_;
  state_callback on_state_changed_;
};

// Null when the device lacks the feature. The host is the keyboard's current one as the hosts
// feature tells it, else 0xFF (whichever host the keyboard serves at each request).
std::unique_ptr<fn_inversion_controller> make_fn_inversion_controller(
    vexo::IHidDevice& device, fn_inversion_controller::state_callback on_state_changed, const std::string& device_id,
    action_fifo& worker);

}  // namespace hvx::devices
