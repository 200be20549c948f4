#include "agent/devices/vortel/endpoints/vortel_endpoints.h"

#include "agent/devices/vortel/endpoints/vortelpp_battery.h"
#include "agent/devices/vortel/endpoints/vortelpp_wind_detection.h"
#include "agent/devices/vortel/endpoints/vpp_headset_audio.h"

namespace hvx::devices {

vortel_endpoint_factory vortel_feature_endpoints() {
  return [](vortel_endpoint_kind kind, const vortel_endpoint_arguments& a) -> std::unique_ptr<vortel_endpoint> {
    const auto& f = a.features;
    switch (kind) {
      case vortel_endpoint_kind::battery:
        if (!f.battery && !f.battery_saver) return nullptr;
        return std::make_unique<vortelpp_battery>(f.battery.get(), f.battery_saver.get(), a.battery_id, a.responder,
                                                  a.fifo);
      case vortel_endpoint_kind::headset_audio:
        if (!f.headset_audio) return nullptr;
        return std::make_unique<vpp_headset_audio>(a.box_id, a.nameplate, *f.headset_audio, a.responder, a.fifo);
      case vortel_endpoint_kind::wind_detection:
        if (!f.bool_state) return nullptr;
        return std::make_unique<vortelpp_wind_detection>(a.box_id, *f.bool_state, a.responder, a.fifo);
      default:
        return nullptr;
    }
  };
}

}  // namespace hvx::devices
