#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"

#include "common/util/strings.h"

namespace hvx::devices {

vortel_endpoint_frame::vortel_endpoint_frame(std::string route_id, const hvx::router::protobuf_responder& device,
                                             action_fifo& worker)
    : protobuf_responder(device, false), route_id_(std::move(route_id)), worker_(worker) {}

vortel_endpoint_frame::~vortel_endpoint_frame() {
  remove_all();
  worker_.drop_tasks(task_owner());
}

std::string vortel_endpoint_frame::path(const char* pattern) const {
  return hvx::util::format(pattern, route_id_.c_str());
}

void vortel_endpoint_frame::post(std::function<void()> task) { worker_.post_task(std::move(task), task_owner()); }

}  // namespace hvx::devices
