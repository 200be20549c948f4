// The ambient light a Vexo keyboard measures (feature 0x4303): a GET asks the device for one
// measurement and answers at once; the value, like every report the device sends, arrives
// later as an event and is broadcast on the same route.
#pragma once

#include "agent/devices/vexo/protocol/keyboard_features.h"
#include "agent/devices/vexo/responders/vexo_responder.h"

namespace hvx::devices {

namespace light_paths {
inline constexpr const char* measurement = "/devices/%s/light_measurement";
}

class vexo_light_measurement : public vexo_responder {
 public:
  // Without the feature it registers no route.
  vexo_light_measurement(vexo::IHidDevice& device, const hvx::router::protobuf_responder& parent, action_fifo& worker);
  ~vexo_light_measurement() override;

 private:
  request_status on_light_measurement(request_ptr request);

  std::shared_ptr<vexo::Feature4303LuxReport> feature_;
};

}  // namespace hvx::devices
