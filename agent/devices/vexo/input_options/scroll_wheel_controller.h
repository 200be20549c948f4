// The main scroll wheel of a Vexo mouse: a high-resolution wheel (0x2121) or a plain ratchet
// wheel (0x2130). The controller decides whether the wheel reports to the system or is
// diverted to the agent, keeps the user's inversion, speed, acceleration, smooth scrolling and
// the display's scaling, and while the wheel is diverted turns each of its movements into
// synthetic scrolling. On a ratchet wheel smooth scrolling is done here, by the scroll
// manager's animation thread.
//
// The movement handlers run on the connection's reading thread: they read the settings
// record without a lock and hand every amount to the input generator at once. Everything
// else runs on the device's worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/actions/input/input_generator.h"
#include "agent/actions/registries/preferences.h"
#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/input_options/scroll_manager.h"
#include "agent/devices/vexo/input_options/seqlock.h"
#include "agent/devices/vexo/protocol/wheel_features.h"

namespace hvx::devices {

// The wheel's two possible features; exactly one is held.
struct scroll_wheel_features {
  std::shared_ptr<vexo::Feature2121HiResWheel> hi_res;
  std::shared_ptr<vexo::Feature2130RatchetWheel> ratchet;
  void unsubscribe() {
    if (hi_res) hi_res->unsubscribe();
    if (ratchet) ratchet->unsubscribe();
  }
};

// What the movement handlers need, read and replaced only as a whole.
struct scroll_settings {
  bool invert = false;  // negate every generated amount
  std::uint8_t speed = 50;
  std::uint8_t acceleration = 50;
  double monitor_scaling = 1.0;
};

// The factor of a scroll speed 0 to 100: 5 ^ ((speed - 50) / 50), 0.2 to 5.0.
double scroll_speed_factor(std::uint8_t speed);

class scroll_wheel_controller : public option_controller<scroll_wheel_features> {
 public:
  // Both run on the worker.
  using ratchet_switch_callback = std::function<void(bool engaged)>;
  using started_callback = std::function<void()>;

  static constexpr std::uint8_t default_speed = 50;
  static constexpr std::uint8_t default_acceleration = 50;
  static constexpr double min_monitor_scaling = 0.25;
  static constexpr double max_monitor_scaling = 4.0;

  // Null when the device has neither wheel; 0x2121 when it has both.
  static std::unique_ptr<scroll_wheel_controller> create(vexo::IHidDevice& device,
                                                         ratchet_switch_callback ratchet_switch_changed,
                                                         started_callback scroll_manager_started,
                                                         const std::string& device_id, action_fifo& worker,
                                                         scroll_clock& clock = scroll_clock::steady());

  scroll_wheel_controller(scroll_wheel_features features, ratchet_switch_callback ratchet_switch_changed,
                          started_callback scroll_manager_started, std::string device_id, action_fifo& worker,
                          scroll_clock& clock);
  ~scroll_wheel_controller() override;

  bool set_reporting(bool on);
  bool get_reporting(bool& on);
  bool set_inversion(bool on);
  bool get_inversion(bool& on);
  bool set_speed(std::uint8_t value);
  bool get_speed(std::uint8_t& value);
  bool get_speed_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def);
  bool set_acceleration(std::uint8_t value);
  bool get_acceleration(std::uint8_t& value);
  bool get_acceleration_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def);
  bool set_smooth_scrolling(bool on);
  bool get_smooth_scrolling(bool& on);
  bool has_smooth_scrolling() const;
  bool has_hardware_inversion() const { return hardware_inversion_; }
  bool set_monitor_scaling_factor(double factor);
  void set_authorization(bool granted);
  // The actions controller's horizontal scrolling: speed and sign apply, acceleration and
  // display scaling do not.
  void scroll_horizontally(std::int16_t amount);
  // Gives the wheel back to the system without changing the controller.
  bool detach();

  scroll_settings settings() const { return settings_.load(); }

 private:
  bool held() const { return feature_->hi_res || feature_->ratchet; }
  bool read_capabilities();
  void attach_notifications(bool enable);
  void control_scroll_manager(bool smooth, bool software_smoothing);
  bool apply_system_preferences();
  vexo::HiResWheelMode mode_word(bool target, bool resolution) const;
  bool write_mode(bool target, bool resolution);
  void set_invert(bool invert);
  void scroll(double vertical, double horizontal);

  void on_hi_res_wheel_movement(const vexo::HiResWheelMovement& movement);
  void on_ratchet_wheel_movement(const vexo::RatchetWheelMovement& movement);
  void ratchet_switch_change_event(bool state);
  void system_preferences_change_event(const SystemPreferencesMouse& preferences);
  void on_smooth_scroll_step(double amount, std::uint8_t speed, bool invert);
  void subscribe(bool with_movement);
  bool flush(int attempt) override;

  seqlock<scroll_settings> settings_;
  bool reporting_ = false;
  bool inversion_ = false;
  bool smooth_scrolling_ = false;
  bool free_spinning_ = false;
  std::uint8_t hi_res_multiplier_ = 0;
  bool requested_reporting_ = false;
  bool authorized_ = false;
  bool hardware_inversion_ = false;
  mouse_preferences preferences_;
  bool preferences_subscribed_ = false;
  ratchet_switch_callback ratchet_switch_changed_;
  started_callback scroll_manager_started_;
  scroll_clock& clock_;
  // The generator before the manager, so that the manager's thread is gone before the
  // generator it scrolls with.
  std::unique_ptr<hvx::util::input::InputGenerator> input_generator_;
  std::unique_ptr<scroll_manager> scroll_manager_;
};

}  // namespace hvx::devices
