// The settings of a Vexo presenter remote (feature 0x1A00): what the remote can do (keep-alive,
// vibration, laser), the vibration intensity as a level 0 to 8, the vibration, connection
// alert and low-battery alert switches, the keep-alive configuration with its switch, the
// laser switch, and a single vibration. The whole record is cached; an unchanged value writes
// nothing, and the record is written back after another host or application changed it. Used
// on the device's worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/protocol/presenter_feature.h"

namespace vexo {
class IHidDevice;
}

namespace hvx::devices {

class presenter_controller : public option_controller<vexo::Feature1A00PresenterControl> {
 public:
  static constexpr int request_timeout_ms = 2000;
  static constexpr std::uint8_t max_vibration_level = 8;
  // The device's intensity of each vibration level 0 to 8.
  static constexpr std::array<std::uint8_t, 9> vibration_intensity_levels{0x00, 0x34, 0x44, 0x54, 0x66,
                                                                          0x80, 0xA6, 0xCC, 0xFE};

  // Null when the device lacks the feature.
  static std::unique_ptr<presenter_controller> create(vexo::IHidDevice& device, std::string device_id,
                                                      action_fifo& fifo);
  presenter_controller(std::shared_ptr<vexo::Feature1A00PresenterControl> feature, std::string device_id,
                       action_fifo& fifo);
  ~presenter_controller() override;

  bool supports_keep_alive() const { return capabilities_.keepAliveSupported; }
  bool supports_vibration() const { return capabilities_.vibrationSupported; }
  bool supports_laser() const { return capabilities_.laserSupported; }

  // Levels above 8 act as 8.
  bool set_vibration_intensity(std::uint8_t level);
  bool set_vibration_enabled(bool on);
  bool set_connection_alert_enabled(bool on);
  bool set_low_battery_alert_enabled(bool on);
  bool set_keep_alive_configuration(std::uint16_t period, std::uint8_t action_id, std::uint16_t hid_value,
                                    std::uint8_t modifier_mask);
  bool set_keep_alive_activated(bool on);
  bool set_laser_activated(bool on);

  // Each reads the device's record; the out-value is written on success only.
  bool get_vibration_intensity(std::uint8_t& level);
  bool get_vibration_enabled(bool& on);
  bool get_connection_alert_enabled(bool& on);
  bool get_low_battery_alert_enabled(bool& on);
  bool get_keep_alive_configuration(std::uint16_t& period, std::uint8_t& action_id, std::uint16_t& hid_value,
                                    std::uint8_t& modifier_mask);
  bool get_keep_alive_activated(bool& on);
  bool get_laser_activated(bool& on);

  bool get_vibration_intensity_range(std::uint8_t& min, std::uint8_t& max, std::uint8_t& res, std::uint8_t& def);
  bool vibrate(std::uint16_t duration_ms, std::uint8_t level);

 private:
  enum group : std::uint8_t {
    keep_alive_activation = 0x01,
    keep_alive_configuration = 0x02,
    vibration_intensity = 0x04,
    feedback_switches = 0x08,
    laser_activation = 0x10,
  };
  bool vibration_gate() const;
  bool keep_alive_gate() const;
  bool laser_gate() const;
  bool write(std::uint8_t mask, const vexo::PresenterSettings& values);
  bool read();
  bool set_switch(bool vexo::PresenterSettings::*field, bool on, const char* what);
  bool flush(int attempt) override;

  vexo::PresenterCapabilities capabilities_;
  vexo::PresenterSettings settings_;
};

}  // namespace hvx::devices
