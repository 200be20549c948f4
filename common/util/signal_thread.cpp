// The signal thread; see signal_thread.h.
#include "common/util/signal_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::util {
namespace {

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

void wait_for_signals() {
  platform::set_current_thread_name("signal_thread");
  sigset_t set = handled_signals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (signal_number == SIGUSR1) return;
    if (signal_number == SIGTERM) {
      main_runloop::stop_instance();
    }
  }
}

}  // namespace

signal_thread::signal_thread() {
  sigset_t set = handled_signals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
  // A SIGTERM that comes while the thread is waited for stays pending until it runs.
  std::string refusal;
  auto const asked = std::chrono::steady_clock::now();
  if (!start_thread_waiting(thread_, wait_for_signals, start_thread_wait, &refusal)) {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
  }
  if (!refusal.empty()) {
    // Said on standard error too: the program's log may not be there yet.
    auto const waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    log_error_and_tell("the watch for SIGTERM waited " + std::to_string(waited.count()) + " ms for its thread (" +
                       refusal + ")");
  }
}

signal_thread::~signal_thread() {
  kill(getpid(), SIGUSR1);
  if (thread_.joinable()) thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace hvx::util
