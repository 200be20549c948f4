// Runs a device action on its worker thread and, while an attempt fails,
// tries again after a fixed delay up to a number of attempts; then queues the
// success or the give-up action on the same thread. An attempt that failed while the system
// refused a thread (a task limit reached) is not counted: the device did not fail, and the
// opening is taken up again once threads can be had, however long the limit lasts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/devices/framework/core/action_fifo.h"
#include "common/util/async_job.h"

namespace hvx::devices {

class action_repeater {
 public:
  // The first attempt runs inside the constructor, on the caller's thread.
  // With attempts 0 or less it keeps trying until an attempt succeeds.
  action_repeater(action_fifo& fifo, std::chrono::milliseconds delay, int attempts, std::function<bool(int)> attempt,
                  std::function<void()> on_success, std::function<void()> on_failure);
  // Afterwards no attempt and no result action of this repeater runs. Destroy
  // it on the worker thread or while the worker cannot run its tasks.
  ~action_repeater();
  action_repeater(const action_repeater&) = delete;
  action_repeater& operator=(const action_repeater&) = delete;

  void run(std::chrono::milliseconds delay, int attempts, std::function<bool(int)> attempt,
           std::function<void()> on_success, std::function<void()> on_failure);

 private:
  action_fifo& fifo_;
  int attempt_count_ = 0;
  bool refused_ = false;  // the last attempt found no thread
  std::unique_ptr<hvx::util::async_job> retry_timer_;
};

}  // namespace hvx::devices
