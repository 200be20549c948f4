// The interface of a device's worker thread: one ordered queue on which the
// device's requests, messages and tasks run. Every device family implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/ipc/request.h"
#include "common/util/non_copyable.h"

namespace hvx::devices {

// The firmware-update request of the update subsystem.
struct enter_fwu_message;

class action_fifo : private hvx::util::non_copyable {
 public:
  using route_handler = std::function<hvx::router::request::status(std::shared_ptr<hvx::router::request>)>;

  // Waits for the worker to end.
  virtual ~action_fifo() = default;

  // Sets the stop flag under the queue lock and wakes the worker.
  virtual void stop() = 0;
  // Queues the request; the worker calls the handler with it. Refused while
  // the thread is in firmware-update mode.
  virtual void post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                            std::uint32_t token) = 0;
  // Answers every queued request of the token with NO_SUCH_PATH "path has been unregistered".
  virtual void cancel_requests(std::uint32_t token) = 0;
  // Safe from any thread; tasks run in queue order.
  virtual void post_task(std::function<void()> task, const void* owner) = 0;
  // Removes every queued task of the owner that has not started.
  virtual void drop_tasks(const void* owner) = 0;
  virtual bool enter_fwu(const enter_fwu_message& message) = 0;
  virtual void exit_fwu(bool result, bool notify_item) = 0;
  virtual void set_keep_alive(int value) = 0;
  // True while a removal or a detach of the device waits behind what the worker runs now, or
  // the worker is asked to stop: a long step (a device's opening) ends at its next transfer
  // instead of running to its end against a device that is gone or a host that is leaving.
  // Safe from any thread. A worker that cannot tell answers false.
  virtual bool interrupted() { return false; }
};

// The text with which a worker answers the requests of an unregistered route.
inline constexpr const char* unregistered_path_text = "path has been unregistered";
// The text with which a worker in firmware-update mode refuses requests (NOT_READY).
inline constexpr const char* fwu_mode_request_text = "requests are not possible in FWU mode";
// The text with which a worker that ends answers the requests still queued (CANCELLED).
inline constexpr const char* worker_stopped_text = "device worker stopped";
// With FAULTED, for a request whose handler failed (threw) before it answered.
inline constexpr const char* request_failed_text = "the device could not handle the request";

}  // namespace hvx::devices
