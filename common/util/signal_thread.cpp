// The signal thread; see signal_thread.h.
#include "common/util/signal_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <system_error>

#include "common/util/main_runloop.h"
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
  try {
    thread_ = std::thread(wait_for_signals);
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
  }
}

signal_thread::~signal_thread() {
  kill(getpid(), SIGUSR1);
  if (thread_.joinable()) thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace hvx::util
