// What every responder of a Vexo device shares: its routes registered under the device's id
// (a copy of the device's responder without its links, so that they go with the object),
// the device's worker on which it runs, and the tasks it posts there with itself as owner.
// Feature callbacks come on the connection's reading thread and only post; the destructor
// of a responder first unsubscribes them, and this base then drops the queued tasks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/vexo/protocol/feature.h"
#include "common/ipc/protobuf_responder.h"
#include "common/util/non_copyable.h"
#include "common/util/strings.h"

namespace hvx::devices {

using request_ptr = std::shared_ptr<hvx::router::request>;
using request_status = hvx::router::request::status;

// The device's one object of the feature: the registered one, else made on the index the
// device gives (waiting at most the time-out) and registered; null when the device lacks it.
template <class Codec>
std::shared_ptr<Codec> acquire_feature(vexo::IHidDevice& device, int timeout_ms = 5000) {
  return vexo::getOrCreateFeature<Codec>(device, timeout_ms);
}

class vexo_responder : public hvx::router::protobuf_responder, private hvx::util::non_copyable {
 public:
  ~vexo_responder() override { worker_.drop_tasks(this); }

  const std::string& device_id() const { return device_id_; }

 protected:
  vexo_responder(const hvx::router::protobuf_responder& parent, action_fifo& worker)
      : protobuf_responder(parent, false), device_id_(parent.id()), worker_(worker) {}

  // The route pattern with the device id in place of "%s".
  std::string path(const char* pattern) const { return hvx::util::format(pattern, device_id_.c_str()); }
  void post(std::function<void()> task) { worker_.post_task(std::move(task), this); }
  action_fifo& worker() { return worker_; }
  // The trailing "[%s]" of the log lines.
  const char* log_id() const { return device_id_.c_str(); }

  template <class Self>
  handler_function bind(request_status (Self::*handler)(request_ptr)) {
    auto* self = static_cast<Self*>(this);
    return [self, handler](request_ptr r) { return (self->*handler)(std::move(r)); };
  }

 private:
  const std::string device_id_;
  action_fifo& worker_;
};

}  // namespace hvx::devices
