// The keyboard backlight of a Vexo device (feature 0x1982): on or off, battery saving, the
// automatic or manual brightness with its level, how long the light stays on, and the
// low-battery status. The controller caches the device's configuration, writes every change
// at once as the whole configuration, follows the device's level events and writes its
// configuration back after another host changed it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/protocol/light_features.h"

namespace hvx::devices {

class backlight_controller : public option_controller<vexo::Feature1982Backlight> {
 public:
  // Both run on the worker.
  using level_callback = std::function<void(std::uint8_t)>;
  using low_battery_callback = std::function<void(bool)>;

  // Reads the configuration (a failure is logged and leaves the defaults), then listens.
  backlight_controller(std::shared_ptr<vexo::Feature1982Backlight> feature, level_callback on_level_changed,
                       low_battery_callback on_low_battery_changed, std::string device_id, action_fifo& worker);
  ~backlight_controller() override;

  bool is_power_save_supported() const { return capabilities_[2]; }
  bool is_automatic_brightness_supported() const { return capabilities_[3]; }
  bool is_brightness_level_supported() const { return capabilities_[5] || capabilities_[4]; }
  bool is_duration_supported() const { return capabilities_[7]; }

  bool get_state(bool& out);
  bool get_power_save(bool& out);
  bool get_low_battery_status(bool& out);
  bool get_automatic_brightness(bool& out);
  bool get_brightness_level(std::uint8_t& out);
  bool get_duration(std::uint16_t& seconds);
  bool get_brightness_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& step, std::uint8_t& def);
  bool get_duration_range(std::uint16_t& min, std::uint16_t& max, std::uint16_t& step, std::uint16_t& def);

  bool set_state(bool on);
  bool set_power_save(bool on);
  bool set_automatic_brightness(bool on);
  bool set_brightness_level(std::uint8_t level);
  bool set_duration(std::uint16_t seconds);

  // The factory configuration.
  bool reset();

 private:
  using durations = vexo::Feature1982Backlight::Durations;

  bool read_state();
  // The configuration into the cache; the level follows it while a manual mode is on.
  bool read_config();
  bool write(const vexo::BacklightConfig& config, const durations& times, std::uint8_t effect);
  // Writes the configuration and, once the device took it, caches it; else logs the failure.
  bool change(const vexo::BacklightConfig& config, const durations& times, std::uint8_t level, const char* failure);
  // Logs the missing part (the feature or the capability) and answers false.
  bool supported(bool capability, const char* missing) const;
  std::uint8_t manual_mode() const { return capabilities_[5] ? 3 : 2; }
  void take_level(std::uint8_t level);
  void backlight_change_event(vexo::BacklightInfo info);
  void check_low_battery_status();
  bool flush(int attempt) override;

  bool low_battery_ = false;
  std::uint8_t level_ = 0;
  vexo::BacklightConfig config_;  // enabled, options 0 and 1, power save, mode
  std::array<bool, 8> capabilities_{};
  durations durations_{};
  level_callback on_level_changed_;
  low_battery_callback on_low_battery_changed_;
};

// Null when the device lacks the feature.
std::unique_ptr<backlight_controller> make_backlight_controller(vexo::IHidDevice& device,
                                                                backlight_controller::level_callback on_level_changed,
                                                                backlight_controller::low_battery_callback on_low_battery,
                                                                const std::string& device_id, action_fifo& worker);

}  // namespace hvx::devices
