// The light measurement responder.
#include "agent/devices/vexo/responders/light_measurement.h"

#include "common/ipc/router.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;

vexo_light_measurement::vexo_light_measurement(vexo::IHidDevice& device, const hvx::router::protobuf_responder& parent,
                                               action_fifo& worker)
    : vexo_responder(parent, worker), feature_(acquire_feature<vexo::Feature4303LuxReport>(device)) {
  if (!feature_) return;
  hvx::util::log_info("[vexo_light_measurement] Device has LuxReport feature [%s]\n", log_id());
  const std::string route = path(light_paths::measurement);
  add_get(route, bind(&vexo_light_measurement::on_light_measurement), nullptr);
  add_broadcast(route);
  feature_->subscribe([this, route](std::uint16_t lux) {
    post([this, route, lux] {
      hvx::util::log_info("[vexo_light_measurement] Light measurement: %d lux [%s]\n", lux, log_id());
      hvx::protocol::devices::LightMeasurement measurement;
      measurement.set_lux_value(lux);
      hvx::router::broadcast(route, measurement);
    });
  });
}

vexo_light_measurement::~vexo_light_measurement() {
  if (feature_) feature_->unsubscribe();
}

request_status vexo_light_measurement::on_light_measurement(request_ptr request) {
  if (!request->is_get()) return request->complete(Result::INVALID_VERB, "Unexpected verb for light measurement");
  if (!feature_) {
    hvx::util::log_error("[vexo_light_measurement] Device [%s] does not support light measurement\n", log_id());
    return request->complete(Result::NOT_FOUND, "Device does not support light measurement");
  }
  if (!feature_->requestLightMeasurement()) {
    hvx::util::log_error("[vexo_light_measurement] Failed to request light measurement from the device [%s]\n",
                         log_id());
    return request->complete(Result::FAULTED, "Failed to request light measurement from the device");
  }
  return request->complete_success();
}

}  // namespace hvx::devices
