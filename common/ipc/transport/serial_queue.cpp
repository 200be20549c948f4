// See serial_queue.h.
#include "common/ipc/transport/serial_queue.h"

#include <future>

#include <boost/asio/post.hpp>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::ipc {

// Runs posted work in order on a single thread that drives context_. The constructor arranges that
// thread through a retry, and guard_ keeps run from returning while the queue is idle. post
// returns without waiting, whereas run_sync blocks until its work is done, unless it is already on
// the queue's thread. Destruction raises stopping_ and drops the retry before it stops the context
// and joins, so no thread starts late.
serial_queue::serial_queue(std::string name) : guard_(boost::asio::make_work_guard(context_)) {
  using outcome = hvx::util::thread_start_retry::outcome;
  const std::string what = "the serial queue [" + name + "]";
  start_ = std::make_unique<hvx::util::thread_start_retry>(what, "its work", [this, name](std::string& refusal) {
    std::lock_guard lock(start_mutex_);
    if (stopping_) return outcome::unwanted;
    const bool started = hvx::util::try_start_thread(
        thread_,
        [this, name] {
          platform::set_current_thread_name(name);
          // A handler that throws must not end the queue: run on after it.
          for (;;) {
            try {
              // An io_context left by an exception may be run again without a restart, so the loop
              // just calls run once more.
              context_.run();
              return;
            } catch (...) {
              hvx::util::log_error("[serial_queue] a task failed\n");
            }
          }
        },
        &refusal);
    return started ? outcome::started : outcome::refused;
  });
}

serial_queue::~serial_queue() {
  {
    std::lock_guard lock(start_mutex_);
    stopping_ = true;
  }
  start_.reset();
  guard_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

void serial_queue::post(std::function<void()> work) {
  boost::asio::post(context_, [work = std::move(work)] { hvx::util::guarded_call(work, "serial_queue"); });
}

void serial_queue::run_sync(const std::function<void()>& work) {
  if (in_queue()) {
    hvx::util::guarded_call(work, "serial_queue");
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing by reference is enough, because this frame waits until done is set.
  boost::asio::post(context_, [&] {
    hvx::util::guarded_call(work, "serial_queue");
    done.set_value();
  });
  finished.wait();
}

bool serial_queue::in_queue() const { return context_.get_executor().running_in_this_thread(); }

}  // namespace hvx::ipc
