// See serial_queue.h.
#include "common/ipc/transport/serial_queue.h"

#include <future>

#include <boost/asio/post.hpp>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "platform/files.h"

namespace hvx::ipc {

serial_queue::serial_queue(std::string name) : guard_(boost::asio::make_work_guard(context_)) {
  thread_ = std::thread([this, name = std::move(name)] {
    platform::set_current_thread_name(name);
    // A handler that throws must not end the queue: run on after it.
    for (;;) {
      try {
        context_.run();
        return;
      } catch (...) {
        hvx::util::log_error("[serial_queue] a task failed\n");
      }
    }
  });
}

serial_queue::~serial_queue() {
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
  boost::asio::post(context_, [&] {
    hvx::util::guarded_call(work, "serial_queue");
    done.set_value();
  });
  finished.wait();
}

bool serial_queue::in_queue() const { return context_.get_executor().running_in_this_thread(); }

}  // namespace hvx::ipc
