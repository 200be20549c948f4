// Where the detectors run: tasks posted from the device layers' threads and the detectors'
// timers, on one thread. In the agent this is the main run loop (an io_context run on the main
// thread); tests drive a manual scheduler with a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace device_detection {

class scheduler {
 public:
  using timer_id = std::uint64_t;
  virtual ~scheduler() = default;
  // From any thread: runs the task on the scheduler's thread, after the tasks posted before it.
  virtual void post(std::function<void()> task) = 0;
  // On the scheduler's thread: runs the task once (or every delay) until cancelled; ids are never 0.
  virtual timer_id start_timer(std::chrono::milliseconds delay, std::function<void()> task, bool repeat = false) = 0;
  // Cancelling a timer that fired (once) or was cancelled does nothing.
  virtual void cancel_timer(timer_id id) = 0;
  virtual bool on_scheduler_thread() const = 0;
};

// A scheduler on an io_context and the thread that runs it.
std::unique_ptr<scheduler> make_io_context_scheduler(boost::asio::io_context& io);
// The scheduler on the process's main run loop; null while there is none.
std::unique_ptr<scheduler> make_main_runloop_scheduler();

}  // namespace device_detection
