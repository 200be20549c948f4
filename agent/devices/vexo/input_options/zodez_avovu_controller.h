// The motorised ratchet of a Vexo mouse's scroll wheel (feature 0x2110, or 0x2111 with an
// adjustable torque): zodez avovu mode (engaged, disengaging by itself past a threshold),
// ratchet (engaged for good) or free spin; the threshold of zodez avovu mode; the torque. It
// also flips the mode for a button action and tells its owner of the mode changes the wheel
// reports itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/protocol/veltrim_features.h"

namespace hvx::devices {

class zodez_avovu_controller : public option_controller<vexo::ExternalChangeCallback> {
 public:
  // The numbers of the protocol's MouseOptions.RatchetMode.
  enum ratchet_mode : std::uint8_t { veltrim = 0, ratchet = 1, free_spin = 2 };
  // Runs on the worker.
  using mode_callback = std::function<void(ratchet_mode, std::uint8_t sensitivity)>;
  using clock_function = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::uint8_t never_disengage = 255;
  static constexpr std::uint8_t min_sensitivity = 4;
  static constexpr std::uint8_t max_sensitivity = 254;
  static constexpr std::uint8_t min_force = 1;
  static constexpr std::uint8_t max_force = 100;
  // Switch events this long after the controller changed the engagement are its own echo.
  static constexpr std::chrono::milliseconds switch_echo{200};

  // Null when the device has neither feature; 0x2110 when it has both.
  static std::unique_ptr<zodez_avovu_controller> create(vexo::IHidDevice& device, mode_callback mode_changed,
                                                        const std::string& device_id, action_fifo& worker,
                                                        clock_function clock = std::chrono::steady_clock::now);

  zodez_avovu_controller(std::shared_ptr<vexo::Feature2110Veltrim> plain,
                         std::shared_ptr<vexo::Feature2111VeltrimWithTunableTorque> torque, mode_callback mode_changed,
                         std::string device_id, action_fifo& worker, clock_function clock);
  ~zodez_avovu_controller() override;

  bool set_ratchet_mode(ratchet_mode mode);
  bool get_ratchet_mode(ratchet_mode& mode);
  bool set_sensitivity(std::uint8_t value);
  bool get_sensitivity(std::uint8_t& value);
  bool get_sensitivity_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def);
  bool has_scrolling_force() const { return tunable_torque_; }
  bool set_scrolling_force(std::uint8_t value);
  bool get_scrolling_force(std::uint8_t& value);
  bool get_scrolling_force_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& def);
  // The button action that switches between engaged and free spin.
  void toggle_ratchet();
  // The wheel's own switch, as the scroll wheel reported it (on the worker).
  void ratchet_switch_event(bool engaged);

 private:
  bool read_state();
  // Mode and threshold from the device into the cache; the failure text by feature.
  bool read_mode(const char* plain_failure, const char* torque_failure);
  bool write_engaged(bool engaged);
  bool write_threshold(std::uint8_t threshold);
  ratchet_mode current_mode() const;
  bool flush(int attempt) override;
  bool flush_plain(int attempt);
  bool flush_torque(int attempt);

  bool ratchet_engaged_ = false;
  std::uint8_t auto_disengage_ = 0;
  std::uint8_t scrolling_force_ = 0;
  bool tunable_torque_ = false;
  std::uint8_t sensitivity_ = 0;
  // Until the device's state has been read there is nothing of ours to write back.
  bool state_read_ = false;
  mode_callback mode_changed_;
  clock_function clock_;
  std::chrono::steady_clock::time_point ignore_switch_until_{};
  std::shared_ptr<vexo::Feature2110Veltrim> plain_;
  std::shared_ptr<vexo::Feature2111VeltrimWithTunableTorque> torque_;
};

}  // namespace hvx::devices
