// The main light of a Vexo video-conferencing light (feature 0x1990): power, brightness and
// colour temperature. The user's choice is kept in "streaming_light_settings" and written back
// at every arrival (read from the device at the first); GET and SET with the two ranges; the
// device's events, among them a lowered brightness limit and a clamped brightness, followed
// into broadcasts and the stored record; other hosts' changes reloaded; and the factory state
// on a factory reset.
#pragma once

#include <condition_variable>
#include <mutex>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/protocol/light_features.h"
#include "agent/devices/vexo/responders/light_timing.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace streaming_light_paths {
inline constexpr const char* illumination = "/devices/%s/illumination";
inline constexpr const char* control_info = "/devices/%s/illumination/control_info";
inline constexpr const char* setting = "streaming_light_settings";
}  // namespace streaming_light_paths

class vexo_streaming_light : public vexo_responder {
 public:
  // report_brightness_max: the light reports an effective brightness maximum.
  vexo_streaming_light(vexo::IHidDevice& device, device_key key, bool report_brightness_max,
                       const hvx::router::protobuf_responder& parent, action_fifo& worker, light_timing timing = {});
  ~vexo_streaming_light() override;

  bool factory_reset();

 private:
  using record = hvx::protocol::devices::IlluminationLight;

  request_status on_illumination(request_ptr request);
  request_status on_control_info(request_ptr request);
  bool write_settings(const record& settings);
  bool read_settings(record& out);
  // Writes a brightness; a refusal followed by a clamp event of the device still counts.
  bool write_brightness(std::uint16_t value, bool& clamped);
  bool wait_brightness_clamped();
  void store_fields(const record& fields);
  void broadcast(const record& change);
  enum class value_kind { illumination, brightness, temperature };
  bool reload(int attempt, value_kind kind);

  const device_key key_;
  const bool report_brightness_max_;
  const light_timing timing_;
  std::mutex clamp_mutex_;
  std::condition_variable clamp_condition_;
  bool brightness_clamped_ = false;
  std::shared_ptr<vexo::Feature1990IlluminationLight> feature_;
  std::unique_ptr<action_repeater> illumination_reload_;
  std::unique_ptr<action_repeater> brightness_reload_;
  std::unique_ptr<action_repeater> temperature_reload_;
};

}  // namespace hvx::devices
