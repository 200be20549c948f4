// Timed retries of a device action.
#include "agent/devices/framework/core/action_repeater.h"

#include "common/util/held_log_lines.h"
#include "common/util/log.h"
#include "common/util/refused_start_retry.h"
#include "common/util/thread_start.h"

namespace hvx::devices {

action_repeater::action_repeater(action_fifo& fifo, std::chrono::milliseconds delay, int attempts,
                                 std::function<bool(int)> attempt, std::function<void()> on_success,
                                 std::function<void()> on_failure)
    : fifo_(fifo) {
  run(delay, attempts, std::move(attempt), std::move(on_success), std::move(on_failure));
}

action_repeater::~action_repeater() {
  // The timer goes first, so that no running callback reposts a retry after
  // the queued tasks are dropped.
  auto timer = std::move(retry_timer_);
  timer.reset();
  fifo_.drop_tasks(this);
}

void action_repeater::run(std::chrono::milliseconds delay, int attempts, std::function<bool(int)> attempt,
                          std::function<void()> on_success, std::function<void()> on_failure) {
  ++attempt_count_;
  const hvx::util::thread_refusal_count refusals;
  // After a try refused for want of a thread, the refusals this one meets were told at that try,
  // and so were the lines of its opening and closing: this one's are told only when it comes to
  // something (it succeeds, or fails for the device's own cause).
  bool succeeded = false;
  {
    hvx::util::held_log_lines lines(refused_);
    const hvx::util::refused_start_retry retrying(refused_);
    succeeded = attempt(attempt_count_);
    if (succeeded || !refusals.met()) lines.tell();
  }
  if (succeeded) {
    if (refused_) hvx::util::log_info("The attempt that waited for a thread succeeded\n");
    if (on_success) fifo_.post_task(std::move(on_success), this);
    retry_timer_.reset();
    return;
  }
  if (refusals.met()) {
    if (!refused_)
      hvx::util::log_error("Attempt %d failed for want of a thread: it is tried again, not counted, until one can be had\n",
                           attempt_count_);
    refused_ = true;
    --attempt_count_;
  } else {
    refused_ = false;
    if (attempt_count_ == attempts) {
      hvx::util::log_error("No more retries will be made\n");
      retry_timer_.reset();
      if (on_failure) fifo_.post_task(std::move(on_failure), this);
      return;
    }
  }
  if (!retry_timer_) {
    retry_timer_ = hvx::util::async_job::create([this, delay, attempts, attempt, on_success, on_failure] {
      fifo_.post_task([this, delay, attempts, attempt, on_success, on_failure] {
        run(delay, attempts, attempt, on_success, on_failure);
      }, this);
    });
  }
  retry_timer_->start_once(static_cast<uint64_t>(delay.count()));
}

}  // namespace hvx::devices
