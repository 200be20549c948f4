// The power switch and brightness of a Vexo light's RGB lighting (feature 0x8040): the user's
// choice kept in "rgb_brightness_light_settings" and written back at every arrival (read from
// the device at the first), GET and SET with the brightness range, the device's change events
// and other hosts' changes followed into broadcasts and the stored record, and the factory
// state on a factory reset.
#pragma once

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/protocol/brightness_feature.h"
#include "agent/devices/vexo/responders/light_timing.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace rgb_brightness_paths {
inline constexpr const char* brightness = "/devices/%s/rgb_brightness";
inline constexpr const char* control_info = "/devices/%s/rgb_brightness/control_info";
inline constexpr const char* setting = "rgb_brightness_light_settings";
}  // namespace rgb_brightness_paths

class vexo_rgb_brightness : public vexo_responder {
 public:
  // on_power_on runs after the light was switched on by a SET or by the device.
  vexo_rgb_brightness(vexo::IHidDevice& device, device_key key, std::function<void()> on_power_on,
                      const hvx::router::protobuf_responder& parent, action_fifo& worker, light_timing timing = {});
  ~vexo_rgb_brightness() override;

  bool factory_reset();

 private:
  using record = hvx::protocol::devices::RgbBrightnessLight;

  request_status on_rgb_brightness(request_ptr request);
  request_status on_control_info(request_ptr request);
  bool write_settings(const record& settings);
  bool read_settings(record& out);
  // Sets the fields into the stored record, when there is one.
  void store_fields(const record& fields);
  bool reload_illumination(int attempt);
  bool reload_brightness(int attempt);

  const device_key key_;
  std::function<void()> on_power_on_;
  const light_timing timing_;
  std::shared_ptr<vexo::Feature8040BrightnessControl> feature_;
  std::unique_ptr<action_repeater> illumination_reload_;
  std::unique_ptr<action_repeater> brightness_reload_;
};

}  // namespace hvx::devices
