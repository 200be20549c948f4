// The pointer of a Vexo mouse or presenter: the sensor's DPI (feature 0x2201) on a mouse, or
// the pointer speed scaling (0x2205, also a presenter's speed) and the pointer axes angle
// (0x2006) with the precision-mode LED (0x1300). It caches the last values, writes a change
// at once (an unchanged value writes nothing) and writes its values back after another host
// or application changed them. Used on the device's worker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/vexo/protocol/light_features.h"
#include "agent/devices/vexo/protocol/pointer_features.h"

namespace vexo {
class IHidDevice;
}

namespace hvx::devices {

class pointer_controller {
 public:
  using dpi_range_callback = std::function<void(std::uint16_t min, std::uint16_t max, std::uint16_t res,
                                                std::uint16_t def)>;
  static constexpr int request_timeout_ms = 2000;
  static constexpr int lookup_timeout_ms = 5000;
  static constexpr std::uint16_t precision_scaling = 51;
  // The scaling factors of the levels -7 to 13, as the device's 8.8 fixed-point values.
  static constexpr std::array<std::uint16_t, 21> scaling_values{51,  64,  84,  110, 140,  171,  204,
                                                                256, 320, 384, 448, 512,  614,  716,
                                                                819, 921, 1024, 1126, 1228, 1356, 1484};

  // Null when the device has neither the DPI feature nor the scaling or axes feature.
  static std::unique_ptr<pointer_controller> create(std::shared_ptr<vexo::IHidDevice> device,
                                                    dpi_range_callback dpi_range_changed, std::string device_id,
                                                    action_fifo& fifo);
  pointer_controller(std::shared_ptr<vexo::Feature2201AdjustableDPI> dpi, dpi_range_callback dpi_range_changed,
                     std::string device_id, action_fifo& fifo);
  pointer_controller(std::shared_ptr<vexo::Feature2205PointerMotionScaling> scaling,
                     std::shared_ptr<vexo::Feature2006PointerAxesOrientation> axes,
                     std::shared_ptr<vexo::Feature1300LEDControl> led, std::string device_id, action_fifo& fifo);
  ~pointer_controller();
  pointer_controller(const pointer_controller&) = delete;
  pointer_controller& operator=(const pointer_controller&) = delete;

  bool has_sensor_dpi() const { return dpi_feature_ != nullptr; }
  bool has_pointer_axes() const { return axes_feature_ != nullptr; }
  bool has_pointer_scaling() const { return scaling_feature_ != nullptr; }

  bool set_percentage_display(bool on);
  bool get_percentage_display(bool& on);
  bool get_sensor_dpi_range(std::uint16_t& min, std::uint16_t& max, std::uint16_t& res, std::uint16_t& def);
  bool get_sensor_dpi(std::uint16_t& dpi);
  bool set_sensor_dpi(std::uint16_t dpi);
  bool get_pointer_angle_range(std::int16_t& min, std::int16_t& max, std::int16_t& res, std::int16_t& def);
  bool get_pointer_angle(std::int16_t& angle);
  bool set_pointer_angle(std::int16_t angle);
  bool get_pointer_scaling_range(std::int16_t& min, std::int16_t& max, std::int16_t& res, std::int16_t& def);
  bool get_pointer_scaling(std::int16_t& level);
  bool set_pointer_scaling(std::int16_t level);
  bool get_presenter_speed_range(std::uint16_t& min, std::uint16_t& max, std::uint16_t& res, std::uint16_t& def);
  bool get_presenter_speed(std::uint16_t& speed);
  bool set_presenter_speed(std::uint16_t speed);
  void toggle_precision_mode();
  bool set_led_control(bool on);
  bool detach();

 private:
  void sensor_dpi_external_change_notification();
  void pointer_scaling_external_change_notification();
  void pointer_axes_external_change_notification();
  bool flush_sensor_dpi(int attempt);
  bool flush_pointer_scaling(int attempt);
  bool flush_pointer_axes(int attempt);
  void restart(std::unique_ptr<action_repeater>& run, std::function<bool(int)> attempt);
  std::uint16_t adjusted_step(std::uint16_t dpi) const;
  void find_led();
  const char* log_id() const { return id_.c_str(); }

  std::uint16_t sensor_dpi_ = 0;
  std::uint16_t pointer_angle_ = 0;
  std::uint16_t pointer_scaling_ = 0;
  std::uint8_t percentage_display_ = 0;
  std::uint8_t led_index_ = 0;
  bool led_supported_ = false;
  action_fifo& fifo_;
  const std::string id_;
  std::uint16_t dpi_min_ = 0, dpi_max_ = 0, dpi_res_ = 0, dpi_default_ = 0;
  std::uint16_t dpi_res_reported_ = 0;
  dpi_range_callback dpi_range_changed_;
  std::unique_ptr<action_repeater> dpi_flush_, axes_flush_, scaling_flush_;
  std::shared_ptr<vexo::Feature1300LEDControl> led_feature_;
  std::shared_ptr<vexo::Feature2201AdjustableDPI> dpi_feature_;
  std::shared_ptr<vexo::Feature2205PointerMotionScaling> scaling_feature_;
  std::shared_ptr<vexo::Feature2006PointerAxesOrientation> axes_feature_;
};

}  // namespace hvx::devices
