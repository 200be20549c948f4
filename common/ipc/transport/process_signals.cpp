// See process_signals.h.
#include "common/ipc/transport/process_signals.h"

#include <signal.h>

#include <mutex>

namespace hvx::ipc {

// Sets SIGPIPE to ignored for the whole process, with call_once making concurrent and repeated
// calls install it once.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

}  // namespace hvx::ipc
