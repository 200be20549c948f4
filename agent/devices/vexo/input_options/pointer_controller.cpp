// The pointer controller.
#include "agent/devices/vexo/input_options/pointer_controller.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {
constexpr int t = pointer_controller::request_timeout_ms;
constexpr std::int16_t angle_limit = 20;
constexpr std::int16_t lowest_level = -7, highest_level = 13;
constexpr std::uint16_t speed_min = 50, speed_max = 150, speed_step = 5, speed_default = 100;
constexpr std::uint16_t speed_base = 2560, speed_top = 7680;
}  // namespace

std::unique_ptr<pointer_controller> pointer_controller::create(std::shared_ptr<vexo::IHidDevice> device,
                                                               dpi_range_callback dpi_range_changed,
                                                               std::string device_id, action_fifo& fifo) {
  if (!device) return nullptr;
  if (auto dpi = acquire_feature<vexo::Feature2201AdjustableDPI>(*device, lookup_timeout_ms)) {
    log_info("[pointer_controller] Reported Adjustable DPI feature [%s]\n", device_id.c_str());
    return std::make_unique<pointer_controller>(std::move(dpi), std::move(dpi_range_changed), std::move(device_id),
                                                fifo);
  }
  auto scaling = acquire_feature<vexo::Feature2205PointerMotionScaling>(*device, lookup_timeout_ms);
  auto axes = acquire_feature<vexo::Feature2006PointerAxesOrientation>(*device, lookup_timeout_ms);
  if (!scaling && !axes) return nullptr;
  if (scaling) log_info("[pointer_controller] Reported Pointer Scaling feature [%s]\n", device_id.c_str());
  if (axes) log_info("[pointer_controller] Reported Pointer Axes feature [%s]\n", device_id.c_str());
  auto led = acquire_feature<vexo::Feature1300LEDControl>(*device, lookup_timeout_ms);
  if (led) log_info("[pointer_controller] Reported LED Control feature [%s]\n", device_id.c_str());
  return std::make_unique<pointer_controller>(std::move(scaling), std::move(axes), std::move(led),
                                              std::move(device_id), fifo);
}

pointer_controller::pointer_controller(std::shared_ptr<vexo::Feature2201AdjustableDPI> dpi,
                                       dpi_range_callback dpi_range_changed, std::string device_id,
                                       action_fifo& fifo)
    : fifo_(fifo),
      id_(std::move(device_id)),
      dpi_range_changed_(std::move(dpi_range_changed)),
      dpi_feature_(std::move(dpi)) {
  if (dpi_feature_) dpi_feature_->subscribe([this] { sensor_dpi_external_change_notification(); });
}

pointer_controller::pointer_controller(std::shared_ptr<vexo::Feature2205PointerMotionScaling> scaling,
                                       std::shared_ptr<vexo::Feature2006PointerAxesOrientation> axes,
                                       std::shared_ptr<vexo::Feature1300LEDControl> led, std::string device_id,
                                       action_fifo& fifo)
    : fifo_(fifo),
      id_(std::move(device_id)),
      led_feature_(std::move(led)),
      scaling_feature_(std::move(scaling)),
      axes_feature_(std::move(axes)) {
  if (scaling_feature_) scaling_feature_->subscribe([this] { pointer_scaling_external_change_notification(); });
  if (axes_feature_) axes_feature_->subscribe([this] { pointer_axes_external_change_notification(); });
  if (led_feature_) find_led();
}

pointer_controller::~pointer_controller() {
  dpi_flush_.reset();
  axes_flush_.reset();
  scaling_flush_.reset();
  if (dpi_feature_) dpi_feature_->unsubscribe();
  if (scaling_feature_) scaling_feature_->unsubscribe();
  if (axes_feature_) axes_feature_->unsubscribe();
  fifo_.drop_tasks(this);
}

void pointer_controller::find_led() {
  std::uint8_t count = 0;
  if (!led_feature_->getLEDCount(count, t)) {
    log_error("[pointer_controller] Failed to get LED count [%s]\n", log_id());
    return;
  }
  for (std::uint8_t index = 0; index < count; ++index) {
    std::uint8_t type = 0;
    vexo::Feature1300LEDControl::Flags flags{};
    if (!led_feature_->getLEDInfo(index, type, flags, t)) {
      log_error("[pointer_controller] Failed to get LED info at index: %d [%s]\n", index, log_id());
      continue;
    }
    if (type == 2 && flags[0] && flags[1]) {
      led_index_ = index;
      led_supported_ = true;
      log_info("[pointer_controller] Supported DPI LED control at index: %d [%s]\n", index, log_id());
      return;
    }
  }
}

bool pointer_controller::set_percentage_display(bool on) {
  if (!dpi_feature_) {
    log_error("[pointer_controller] Component Sensor DPI not initialized [%s]\n", log_id());
    return false;
  }
  percentage_display_ = on ? 1 : 0;
  return true;
}

bool pointer_controller::get_percentage_display(bool& on) {
  if (!dpi_feature_) {
    log_error("[pointer_controller] Component Sensor DPI not initialized [%s]\n", log_id());
    return false;
  }
  on = percentage_display_ != 0;
  return true;
}

std::uint16_t pointer_controller::adjusted_step(std::uint16_t dpi) const {
  if (dpi_res_ >= 1 && dpi_res_ <= 99 && dpi > 4000 && 100 % dpi_res_ == 0 && dpi_min_ % 100 == 0 &&
      dpi_max_ % 100 == 0) {
    if (hvx::util::log_debug_enabled()) {
      hvx::util::log_debug("[pointer_controller] Adjust Sensor DPI res from: %d to: %d [%s]\n", dpi_res_, 100,
                           log_id());
    }
    return 100;
  }
  return dpi_res_;
}

bool pointer_controller::get_sensor_dpi_range(std::uint16_t& min, std::uint16_t& max, std::uint16_t& res,
                                              std::uint16_t& def) {
  if (!dpi_feature_) {
    log_error("[pointer_controller] Component Sensor DPI not initialized [%s]\n", log_id());
    return false;
  }
  std::uint16_t current = 0, default_dpi = 0;
  if (!dpi_feature_->getSensorDpi(0, current, default_dpi, t)) {
    log_error("[pointer_controller] Failed to get Sensor DPI for the device! [%s]\n", log_id());
    return false;
  }
  if (current != 0) {
    sensor_dpi_ = current;
  } else {
    log_warn("[pointer_controller] Reported empty Sensor DPI, default DPI: %d [%s]\n", default_dpi, log_id());
  }
  if (default_dpi == 0) {
    log_error("[pointer_controller] Reported empty Default DPI [%s]\n", log_id());
    return false;
  }
  std::vector<std::uint16_t> list;
  bool is_range = false;
  if (!dpi_feature_->getSensorDpiList(0, list, is_range, t) || list.empty()) {
    log_error("[pointer_controller] Failed to get Sensor DPI info for the device! [%s]\n", log_id());
    return false;
  }
  dpi_min_ = list.front();
  if (list.size() == 3 && is_range) {
    dpi_res_ = list[1];
    dpi_max_ = list[2];
  } else {
    dpi_max_ = list.back();
    dpi_res_ = 1;
  }
  dpi_default_ = default_dpi;
  dpi_res_reported_ = adjusted_step(sensor_dpi_);
  min = dpi_min_;
  max = dpi_max_;
  res = dpi_res_reported_;
  def = dpi_default_;
  return true;
}

bool pointer_controller::get_sensor_dpi(std::uint16_t& dpi) {
  if (!dpi_feature_) {
    log_error("[pointer_controller] Component Sensor DPI not initialized [%s]\n", log_id());
    return false;
  }
  std::uint16_t current = 0, default_dpi = 0;
  if (!dpi_feature_->getSensorDpi(0, current, default_dpi, t)) {
    log_error("[pointer_controller] Failed to get Sensor DPI data for the device! [%s]\n", log_id());
    return false;
  }
  sensor_dpi_ = current;
  if (current != 0) {
    dpi = current;
    return true;
  }
  if (default_dpi != 0) {
    log_warn("[pointer_controller] Reported empty Sensor DPI, using Default DPI: %d [%s]\n", default_dpi, log_id());
    dpi = default_dpi;
    return true;
  }
  log_error("[pointer_controller] Reported empty Sensor DPI and empty Default DPI [%s]\n", log_id());
  return false;
}

bool pointer_controller::set_sensor_dpi(std::uint16_t dpi) {
  if (!dpi_feature_) {
    log_error("[pointer_controller] Component Sensor DPI not initialized [%s]\n", log_id());
    return false;
  }
  if (dpi == 0) {
    log_error("[pointer_controller] Failed to set empty Sensor DPI [%s]\n", log_id());
    return false;
  }
  if (dpi == sensor_dpi_) return true;
  if (!dpi_feature_->setSensorDpi(0, dpi, t)) {
    log_error("[pointer_controller] Failed to set Sensor DPI for the device! [%s]\n", log_id());
    return false;
  }
  sensor_dpi_ = dpi;
  if (dpi_range_changed_) {
    const auto step = adjusted_step(dpi);
    if (step != dpi_res_reported_) {
      dpi_res_reported_ = step;
      dpi_range_changed_(dpi_min_, dpi_max_, step, dpi_default_);
    }
  }
  return true;
}

bool pointer_controller::get_pointer_angle_range(std::int16_t& min, std::int16_t& max, std::int16_t& res,
                                                 std::int16_t& def) {
  if (!axes_feature_) {
    log_error("[pointer_controller] Component Pointer angle not initialized [%s]\n", log_id());
    return false;
  }
  min = -angle_limit;
  max = angle_limit;
  res = 1;
  def = 0;
  return true;
}

bool pointer_controller::get_pointer_angle(std::int16_t& angle) {
  if (!axes_feature_) {
    log_error("[pointer_controller] Component Pointer angle not initialized [%s]\n", log_id());
    return false;
  }
  std::uint16_t raw = 0;
  if (!axes_feature_->getOrientation(raw, t)) {
    log_error("[pointer_controller] Failed to get Pointer angle for the device! [%s]\n", log_id());
    return false;
  }
  pointer_angle_ = raw;
  const int user = raw <= 180 ? raw : static_cast<int>(raw) - 360;
  angle = static_cast<std::int16_t>(std::clamp(user, -static_cast<int>(angle_limit), static_cast<int>(angle_limit)));
  return true;
}

bool pointer_controller::set_pointer_angle(std::int16_t angle) {
  if (!axes_feature_) {
    log_error("[pointer_controller] Component Pointer angle not initialized [%s]\n", log_id());
    return false;
  }
  const int clamped = std::clamp(static_cast<int>(angle), -static_cast<int>(angle_limit), static_cast<int>(angle_limit));
  const auto raw = static_cast<std::uint16_t>(clamped < 0 ? 360 + clamped : clamped);
  if (raw == pointer_angle_) return true;
  if (!axes_feature_->setOrientation(raw, t)) {
    log_error("[pointer_controller] Failed to set Pointer angle for the device! [%s]\n", log_id());
    return false;
  }
  pointer_angle_ = raw;
  return true;
}

bool pointer_controller::get_pointer_scaling_range(std::int16_t& min, std::int16_t& max, std::int16_t& res,
                                                   std::int16_t& def) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Pointer scaling not initialized [%s]\n", log_id());
    return false;
  }
  min = lowest_level;
  max = highest_level;
  res = 1;
  def = 0;
  return true;
}

bool pointer_controller::get_pointer_scaling(std::int16_t& level) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Pointer scaling not initialized [%s]\n", log_id());
    return false;
  }
  std::uint16_t raw = 0;
  if (!scaling_feature_->getPointerScalingValue(raw, t)) {
    log_error("[pointer_controller] Failed to get Pointer scaling for the device! [%s]\n", log_id());
    return false;
  }
  pointer_scaling_ = raw;
  static const std::array<double, 21> factors{0.2, 0.25, 0.33, 0.43, 0.55, 0.67, 0.8, 1.0, 1.25, 1.5, 1.75,
                                              2.0, 2.4,  2.8,  3.2,  3.6,  4.0,  4.4, 4.8, 5.3,  5.8};
  const double factor = raw / 256.0;
  level = highest_level;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    if (factor <= factors[i] + DBL_EPSILON) {
      level = static_cast<std::int16_t>(static_cast<int>(i) + lowest_level);
      break;
    }
  }
  return true;
}

bool pointer_controller::set_pointer_scaling(std::int16_t level) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Pointer scaling not initialized [%s]\n", log_id());
    return false;
  }
  const int index = std::clamp(static_cast<int>(level) - lowest_level, 0, static_cast<int>(scaling_values.size()) - 1);
  const std::uint16_t raw = scaling_values[static_cast<std::size_t>(index)];
  if (raw == pointer_scaling_) return true;
  if (!scaling_feature_->setPointerScalingValue(raw, t)) {
    log_error("[pointer_controller] Failed to set Pointer scaling for the device! [%s]\n", log_id());
    return false;
  }
  pointer_scaling_ = raw;
  if (led_supported_ && !(led_feature_ && led_feature_->setSWControl(0, t))) {
    log_error("[pointer_controller] Failed to %s LED Control for the device! [%s]\n", "disable", log_id());
  }
  return true;
}

bool pointer_controller::get_presenter_speed_range(std::uint16_t& min, std::uint16_t& max, std::uint16_t& res,
                                                   std::uint16_t& def) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Presenter scaling not initialized [%s]\n", log_id());
    return false;
  }
  min = speed_min;
  max = speed_max;
  res = speed_step;
  def = speed_default;
  return true;
}

bool pointer_controller::get_presenter_speed(std::uint16_t& speed) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Presenter speed not initialized [%s]\n", log_id());
    return false;
  }
  std::uint16_t raw = 0;
  if (!scaling_feature_->getPointerScalingValue(raw, t)) {
    log_error("[pointer_controller] Failed to get Presenter speed for the device! [%s]\n", log_id());
    return false;
  }
  pointer_scaling_ = raw;
  const double clamped = std::clamp<std::uint16_t>(raw, speed_base, speed_top);
  speed = static_cast<std::uint16_t>((clamped - speed_base) / 256.0 * speed_step + speed_min);
  return true;
}

bool pointer_controller::set_presenter_speed(std::uint16_t speed) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Presenter speed not initialized [%s]\n", log_id());
    return false;
  }
  const int q = (std::clamp<std::uint16_t>(speed, speed_min, speed_max) - speed_min) / speed_step;
  const auto raw = static_cast<std::uint16_t>(q * 256 + speed_base);
  if (raw == pointer_scaling_) return true;
  if (!scaling_feature_->setPointerScalingValue(raw, t)) {
    log_error("[pointer_controller] Failed to set Presenter speed for the device! [%s]\n", log_id());
    return false;
  }
  pointer_scaling_ = raw;
  return true;
}

void pointer_controller::toggle_precision_mode() {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Pointer scaling not initialized [%s]\n", log_id());
    return;
  }
  if (pointer_scaling_ <= precision_scaling) {
    log_info("[pointer_controller] Skip toggle Pointer scaling precision mode [%s]\n", log_id());
    return;
  }
  std::uint16_t current = 0;
  if (!scaling_feature_->getPointerScalingValue(current, t)) {
    log_error("[pointer_controller] Failed to get Pointer scaling for the device! [%s]\n", log_id());
    return;
  }
  const bool on = current > precision_scaling;
  if (!scaling_feature_->setPointerScalingValue(on ? precision_scaling : pointer_scaling_, t)) {
    log_error("[pointer_controller] Failed to set Pointer scaling for the device! [%s]\n", log_id());
    return;
  }
  log_info("[pointer_controller] Toggle Pointer scaling precision mode: %s [%s]\n", on ? "ON" : "OFF", log_id());
  if (led_supported_) set_led_control(on);
}

bool pointer_controller::set_led_control(bool on) {
  if (!led_feature_ || !led_supported_) {
    log_error("[pointer_controller] Component LED Control not supported [%s]\n", log_id());
    return false;
  }
  if (!led_feature_->setSWControl(on ? 1 : 0, t)) {
    log_error("[pointer_controller] Failed to %s LED Control for the device! [%s]\n", on ? "enable" : "disable",
              log_id());
    return false;
  }
  if (on && !led_feature_->setLEDState(led_index_, 2, t)) {
    log_error("[pointer_controller] Failed to set LED State for the device! [%s]\n", log_id());
    return false;
  }
  return true;
}

bool pointer_controller::detach() {
  if (!led_supported_) return true;
  if (!set_led_control(false)) {
    log_warn("[pointer_controller] Failed to detach LED control [%s]\n", log_id());
    return false;
  }
  return true;
}

void pointer_controller::restart(std::unique_ptr<action_repeater>& run, std::function<bool(int)> attempt) {
  fifo_.post_task(
      [this, &run, attempt = std::move(attempt)] {
        run.reset();
        run = std::make_unique<action_repeater>(fifo_, external_change_retry_period, external_change_retry_count,
                                                attempt, nullptr, nullptr);
      },
      this);
}

void pointer_controller::sensor_dpi_external_change_notification() {
  log_info("[pointer_controller] External change notification for Sensor DPI [%s]\n", log_id());
  restart(dpi_flush_, [this](int attempt) { return flush_sensor_dpi(attempt); });
}

void pointer_controller::pointer_scaling_external_change_notification() {
  log_info("[pointer_controller] External change notification for Pointer Scaling [%s]\n", log_id());
  restart(scaling_flush_, [this](int attempt) { return flush_pointer_scaling(attempt); });
}

void pointer_controller::pointer_axes_external_change_notification() {
  log_info("[pointer_controller] External change notification for Pointer Axes [%s]\n", log_id());
  restart(axes_flush_, [this](int attempt) { return flush_pointer_axes(attempt); });
}

bool pointer_controller::flush_sensor_dpi(int attempt) {
  if (!dpi_feature_) {
    log_error("[pointer_controller] Component Sensor DPI not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt < 2) return false;
  if (sensor_dpi_ == 0) {
    log_warn("[pointer_controller] Skip flushing empty Pointer DPI [%s]\n", log_id());
    return true;
  }
  if (!dpi_feature_->setSensorDpi(0, sensor_dpi_, t)) {
    log_error("[pointer_controller] Failed to flush Sensor DPI data for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  log_info("[pointer_controller] Flush Pointer DPI: %d [%s]\n", sensor_dpi_, log_id());
  return true;
}

bool pointer_controller::flush_pointer_axes(int attempt) {
  if (!axes_feature_) {
    log_error("[pointer_controller] Component Pointer Axes not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt < 2) return false;
  if (!axes_feature_->setOrientation(pointer_angle_, t)) {
    log_error("[pointer_controller] Failed to flush Pointer Axes data for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  log_info("[pointer_controller] Flush Pointer axes angle: %d [%s]\n", pointer_angle_, log_id());
  return true;
}

bool pointer_controller::flush_pointer_scaling(int attempt) {
  if (!scaling_feature_) {
    log_error("[pointer_controller] Component Pointer Scaling not initialized [%s]\n", log_id());
    return true;
  }
  if (attempt < 2) return false;
  if (!scaling_feature_->setPointerScalingValue(pointer_scaling_, t)) {
    log_error("[pointer_controller] Failed to flush Pointer Scaling data for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  log_info("[pointer_controller] Flush Pointer scaling value: %d [%s]\n", pointer_scaling_, log_id());
  return true;
}

}  // namespace hvx::devices
