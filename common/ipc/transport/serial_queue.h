// A serial queue of our own: one thread runs an io_context, so the work posted
// to it runs in order and never concurrently. Transports run their sockets and
// observer calls on one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/util/non_copyable.h"
#include "common/util/thread_retry.h"

namespace hvx::ipc {

class serial_queue : private hvx::util::non_copyable {
 public:
  // The thread takes the name (cut to what the system keeps). While the system refuses the
  // thread, the work posted waits (run_sync with it) and the start is tried again.
  explicit serial_queue(std::string name);
  // Stops the loop and joins the thread; work not yet run is dropped. Must
  // not be called on the queue itself.
  ~serial_queue();

  void post(std::function<void()> work);
  // Runs the work on the queue and waits for it; runs it at once when called
  // on the queue, so a queue never waits on itself.
  void run_sync(const std::function<void()>& work);
  bool in_queue() const;
  boost::asio::io_context& context() { return context_; }

 private:
  mutable boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex start_mutex_;  // guards the start against the destruction
  bool stopping_ = false;
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::ipc
