#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"

#include <limits>

#include "common/ipc/router.h"
#include "common/util/strings.h"
#include "proto/hvx/protocol/devices.pb.h"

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

void vortel_endpoint_frame::add_byte_setting(byte_setting setting) {
  using hvx::protocol::devices::GenericMode;
  const auto route = setting.path;
  add_get_set_broadcast(
      route,
      [s = std::move(setting)](request_ptr request) {
        GenericMode message;
        if (request->is_get()) {
          std::uint8_t value = 0;
          if (!s.read(value)) return request->complete(s.read_code, s.read_failed);
          message.set_mode(value);
          return request->complete_success(message);
        }
        // A mode its byte cannot carry would reach the headset as another value.
        if (!request->get_payload(message) || message.mode() > std::numeric_limits<std::uint8_t>::max()) {
          return request->complete(hvx::protocol::Result::INVALID_ARG, s.wrong_format);
        }
        if (!s.write(static_cast<std::uint8_t>(message.mode()))) return request->complete(s.write_code, s.write_failed);
        return request->complete_success();
      },
      payload<GenericMode>());
}

void vortel_endpoint_frame::post_mode_broadcast(std::string path, std::uint8_t value) {
  post([path = std::move(path), value] {
    hvx::protocol::devices::GenericMode message;
    message.set_mode(value);
    hvx::router::broadcast(path, message);
  });
}

}  // namespace hvx::devices
