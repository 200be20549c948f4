// The main run loop: a Boost.Asio io_context run on the main thread. post and
// stop may be called from any thread; posted functions run on the main thread
// in the order posted.
#pragma once

#include <cstdint>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/util/singleton.h"

namespace boost::asio {
class io_context;
}

namespace hvx::util {

class main_runloop : public singleton<main_runloop, main_runloop> {
 public:
  main_runloop();
  ~main_runloop() override;

  // Keeps the loop alive while nothing is posted (the keep-alive source). In
  // application mode the exit handler is called when the loop ends.
  void prepare(bool application_mode);
  // Runs on the calling (main) thread until stop.
  void run();
  void stop();
  // Stops the published loop, if there is one, from a thread that did not make it (the signal
  // thread): the loop's release waits for such a stop, and once it has begun none reaches it.
  static void stop_instance();
  // Posts to the published loop, if there is one, from any thread, as stop_instance stops it;
  // false when there is none.
  static bool post_to_instance(std::function<void()> function);
  // How many stops have been asked for so far.
  std::uint64_t stop_count() const;
  // Runs like run, unless a stop came after the count was taken (a signal
  // during start-up, which run would lose when it restarts the loop).
  void run_unless_stopped_since(std::uint64_t count);
  // Queues a function for the main thread; exceptions it throws are logged.
  void post(std::function<void()> function);
  // Called on the main thread when the application-mode loop ends.
  void set_exit_handler(std::function<void()> handler);
  // From a function running on the main thread: once it returns, the loop
  // keeps looking for more work for this long before it sleeps, so that work
  // posted meanwhile (the next request of a client waiting for this one's
  // answer) starts without the wake-up of a sleeping thread.
  void stay_awake_for(std::chrono::microseconds period);

  // For transports and timers that live on the main thread.
  boost::asio::io_context& context();

 private:
  void run_context();
  struct impl;
  std::unique_ptr<impl> impl_;
  std::unique_ptr<std::atomic<bool>> application_mode_;
};

}  // namespace hvx::util
