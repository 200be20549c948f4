// The receivers' timers.
#include "agent/devices/receivers/receiver_services.h"

#include "common/util/async_job.h"

namespace hvx::devices {

receiver_timer async_receiver_timer() {
  return [](std::chrono::milliseconds delay, std::function<void()> action) -> std::shared_ptr<void> {
    return std::shared_ptr<hvx::util::async_job>(hvx::util::start_async_job(std::move(action), delay).release());
  };
}

}  // namespace hvx::devices
