// Haptic waveforms on demand: a device route that plays a waveform named by number or by
// event name, and the global path on which any client broadcasts an event name that every
// device with a haptic motor answers with the event's default effect, as far as the device's
// haptic configuration allows.
#pragma once

#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "agent/devices/vexo/responders/vexo_responder.h"

namespace hvx::devices {

namespace haptic_paths {
inline constexpr const char* play = "/devices/%s/haptic/play";
inline constexpr const char* after_effects = "/play_after_effects";
}  // namespace haptic_paths

class vexo_haptic_player : public vexo_responder {
 public:
  // Without the haptic feature it registers no route.
  vexo_haptic_player(vexo::IHidDevice& device, const hvx::router::protobuf_responder& parent, action_fifo& worker);

 private:
  request_status on_play(request_ptr request);
  request_status on_play_after_effects(request_ptr request);
  request_status not_supported(request_ptr request);

  std::shared_ptr<vexo::Feature19B0Haptic> feature_;
};

}  // namespace hvx::devices
