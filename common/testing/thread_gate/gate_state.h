// What the in-process and the preloaded thread gates share: the gate's mode and its counts, and
// the decision for one start.
#pragma once

#include <atomic>

namespace hvx::testing::gate {

enum class mode : int { open, closed, nth };

struct state {
  std::atomic<int> current{static_cast<int>(mode::open)};
  std::atomic<int> nth{0};
  std::atomic<int> asked{0};
  std::atomic<bool> nth_refused{false};
  std::atomic<int> refused{0};

  void set(mode next, int n = 0) {
    nth.store(n);
    asked.store(0);
    nth_refused.store(false);
    current.store(static_cast<int>(next));
  }

  // Counts one start; true when it is to be refused.
  bool refuse_this_start() {
    const int number = asked.fetch_add(1) + 1;
    const auto now = static_cast<mode>(current.load());
    bool refuse = now == mode::closed;
    if (now == mode::nth && number == nth.load()) {
      refuse = true;
      nth_refused.store(true);
    }
    if (refuse) refused.fetch_add(1);
    return refuse;
  }
};

// The C library's own pthread_create, for the starts that go through.
int next_pthread_create(void* thread, const void* attributes, void* (*start)(void*), void* argument);

}  // namespace hvx::testing::gate
