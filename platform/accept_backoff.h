// What a listening socket does when accept fails for want of descriptors or
// memory: the connection stays queued and the socket stays readable, so trying
// again at once would spin and flood the log. The listener pauses instead, for
// 100 ms at first, doubling up to 2 s while the failures go on, and logs only
// the first failure of each such spell.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace hvx::platform {

class accept_backoff {
 public:
  static constexpr std::chrono::milliseconds first_pause{100};
  static constexpr std::chrono::milliseconds longest_pause{2000};

  // Whether a failed accept's errno is a want of resources that a pause may cure.
  static bool is_exhaustion(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
  }

  // The pause before the next accept; first_of_spell tells the caller to log.
  std::chrono::milliseconds failed(bool& first_of_spell) {
    first_of_spell = pause_.count() == 0;
    pause_ = first_of_spell ? first_pause : std::min(pause_ * 2, longest_pause);
    return pause_;
  }

  // An accept went through: the spell is over.
  void succeeded() { pause_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds pause_{0};
};

}  // namespace hvx::platform
