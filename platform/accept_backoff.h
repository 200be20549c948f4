// What a listening socket does when accept fails for want of descriptors or
// memory: the connection stays queued and the socket stays readable, so trying
// again at once would spin and flood the log. The listener pauses instead, for
// 100 ms at first, doubling up to 2 s while the failures go on, and logs only
// the first failure of each spell. A spell lasts until the queue is empty: at
// the limit, every accept that takes a freed descriptor is followed by another
// failure (the kernel wants a descriptor before it looks at the queue), and
// those belong to the same spell.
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
    first_of_spell = !in_spell_;
    in_spell_ = true;
    pause_ = pause_.count() == 0 ? first_pause : std::min(pause_ * 2, longest_pause);
    return pause_;
  }

  // An accept went through: a failure after it pauses briefly again.
  void succeeded() { pause_ = std::chrono::milliseconds(0); }

  // Nothing waits to be accepted: the spell is over.
  void drained() {
    in_spell_ = false;
    pause_ = std::chrono::milliseconds(0);
  }

 private:
  bool in_spell_ = false;
  std::chrono::milliseconds pause_{0};
};

}  // namespace hvx::platform
