// Turns SIGTERM into an orderly stop of the main run loop. Create it first in
// main, before any other thread, so that every later thread inherits the
// blocked signals and only this one receives them.
#pragma once

#include <signal.h>

#include <thread>

namespace hvx::util {

class signal_thread {
 public:
  // While the system refuses the thread (a task limit reached), it is tried again for
  // start_thread_wait; a thread refused all that time throws "thread constructor failed".
  signal_thread();
  ~signal_thread();
  signal_thread(const signal_thread&) = delete;
  signal_thread& operator=(const signal_thread&) = delete;

 private:
  sigset_t previous_mask_;
  std::thread thread_;
};

}  // namespace hvx::util
