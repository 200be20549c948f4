// What every feature endpoint of a Vortel headset shares: a copy of the device's responder
// without its links (the same id and linker, so requests reach the device's worker, and routes
// that go with the endpoint), the route id that fills its paths, and the device's worker, where
// the feature callbacks post their work with the endpoint as owner.
//
// Destruction runs on the worker: a derived endpoint first clears its feature callbacks (each
// clear waits for a callback that is running), then this frame removes the routes and drops the
// tasks still queued, so no posted work reaches a destroyed endpoint.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/vortel/vortelpp_components.h"
#include "common/ipc/protobuf_responder.h"
#include "proto/hvx/protocol/message.pb.h"
#include "common/util/non_copyable.h"

namespace hvx::devices {

// A one-byte headset setting served as a GenericMode on GET and SET, with the path's BROADCAST
// declared: the texts and codes its route answers with.
struct byte_setting {
  std::string path;  // concrete
  std::function<bool(std::uint8_t&)> read;
  std::function<bool(std::uint8_t)> write;
  hvx::protocol::Result::Code read_code;
  const char* read_failed;
  const char* wrong_format;  // also for a mode its byte cannot carry
  hvx::protocol::Result::Code write_code;
  const char* write_failed;
};

class vortel_endpoint_frame : public hvx::router::protobuf_responder,
                              public vortel_endpoint,
                              private hvx::util::non_copyable {
 public:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using status = hvx::router::request::status;

  ~vortel_endpoint_frame() override;

  const std::string& route_id() const { return route_id_; }
  // The owner of the endpoint's tasks on the worker, also for those the device posts for it.
  const void* task_owner() const { return static_cast<const vortel_endpoint*>(this); }

 protected:
  vortel_endpoint_frame(std::string route_id, const hvx::router::protobuf_responder& device, action_fifo& worker);

  // The pattern with the route id in place of "%s".
  std::string path(const char* pattern) const;
  void post(std::function<void()> task);
  // Registers the setting's route; its handler runs on the worker.
  void add_byte_setting(byte_setting setting);
  // Queues the broadcast of a GenericMode with the value on the path.
  void post_mode_broadcast(std::string path, std::uint8_t value);

  template <class Self>
  handler_function bind(status (Self::*handler)(request_ptr)) {
    auto* self = static_cast<Self*>(this);
    return [self, handler](request_ptr r) { return (self->*handler)(std::move(r)); };
  }
  template <class M>
  static prototype payload() {
    return std::make_shared<M>();
  }

 private:
  const std::string route_id_;
  action_fifo& worker_;
};

}  // namespace hvx::devices
