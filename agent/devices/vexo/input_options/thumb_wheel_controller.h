// The thumb wheel of a Vexo mouse (feature 0x2150): reporting natively to the system, or
// diverted to the agent, which then does the action the user chose for it: horizontal
// scrolling of its own, legacy horizontal scroll steps, keystrokes, display brightness,
// switching between applications or tabs, or nothing. It also keeps the wheel's inversion and
// scroll speed.
//
// The movement handler runs on the connection's reading thread; the speed and the sign it
// reads are atomics. Everything else runs on the device's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/actions/common_options.h"
#include "agent/actions/haptics.h"
#include "agent/actions/input/input_generator.h"
#include "agent/actions/registries/preferences.h"
#include "agent/actions/triggers/action_trigger.h"
#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/protocol/wheel_features.h"

namespace hvx::devices {

class thumb_wheel_controller : public option_controller<vexo::Feature2150ThumbWheel> {
 public:
  static constexpr std::uint8_t default_speed = 50;

  // Null when the device has no thumb wheel. The player may be empty.
  static std::unique_ptr<thumb_wheel_controller> create(vexo::IHidDevice& device, const std::string& device_id,
                                                        action_fifo& worker, haptic_player player);

  thumb_wheel_controller(std::shared_ptr<vexo::Feature2150ThumbWheel> feature, std::string device_id,
                         action_fifo& worker, haptic_player player);
  ~thumb_wheel_controller() override;

  bool set_action(const common_options::thumb_wheel_action& action);
  bool get_action(common_options::thumb_wheel_action& action);
  bool set_inversion(bool on);
  bool get_inversion(bool& on);
  bool set_speed(std::uint8_t value);
  bool get_speed(std::uint8_t& value);
  bool get_speed_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def);
  // Whether the application and tab switching actions may be offered.
  bool supports_switching();
  void set_authorization(bool granted);
  // Gives the wheel back to the system without changing the controller.
  bool detach();

 private:
  void attach_notifications(bool enable);
  bool apply_system_preferences();
  void on_thumb_wheel_movement(const vexo::ThumbWheelMovement& movement);
  void system_preferences_change_event(const SystemPreferencesMouse& preferences);
  bool read_status(vexo::ThumbWheelStatus& status, const char* failure);
  bool flush(int attempt) override;

  std::atomic<bool> invert_{false};
  std::atomic<std::uint8_t> speed_{default_speed};
  bool reporting_ = false;
  bool inversion_ = false;
  bool authorized_ = false;
  common_options::thumb_wheel_action action_;
  // Touched by the movement handler only, or while no movement handler is subscribed.
  bool hold_ = false;
  std::int32_t remainder_ = 0;
  std::unique_ptr<action_trigger> negative_trigger_;
  std::unique_ptr<action_trigger> positive_trigger_;
  mouse_preferences preferences_;
  bool preferences_subscribed_ = false;
  haptic_player haptic_player_;
  std::unique_ptr<hvx::util::input::InputGenerator> input_generator_;
};

}  // namespace hvx::devices
