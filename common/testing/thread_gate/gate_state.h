// What the in-process and the preloaded thread gates share: the gate's mode and its counts, and
// the decision for one start.
#pragma once

#include <atomic>

namespace hvx::testing::gate {

// spare: a start is refused while `nth` counted ones run (the in-process gate counts them).
enum class mode : int { open, closed, nth, spare };

struct state {
  std::atomic<int> current{static_cast<int>(mode::open)};
  std::atomic<int> nth{0};
  std::atomic<int> asked{0};
  std::atomic<bool> nth_refused{false};
  std::atomic<int> refused{0};
  std::atomic<int> running{0};  // the starts of mode spare that run

  void set(mode next, int n = 0) {
    nth.store(n);
    running.store(0);
    asked.store(0);
    nth_refused.store(false);
    current.store(static_cast<int>(next));
  }

  // Counts one start; true when it is to be refused. *counted, when given, tells whether a start
  // let through took a place among those of mode spare, which its end gives back.
  bool refuse_this_start(bool* counted = nullptr) {
    if (counted != nullptr) *counted = false;
    const int number = asked.fetch_add(1) + 1;
    const auto now = static_cast<mode>(current.load());
    bool refuse = now == mode::closed;
    if (now == mode::nth && number == nth.load()) {
      refuse = true;
      nth_refused.store(true);
    }
    // A place among those that run is taken, or none is left.
    if (now == mode::spare) {
      if (running.fetch_add(1) >= nth.load()) {
        running.fetch_sub(1);
        refuse = true;
      } else if (counted != nullptr) {
        *counted = true;
      }
    }
    if (refuse) refused.fetch_add(1);
    return refuse;
  }
};

// The C library's own pthread_create, for the starts that go through.
int next_pthread_create(void* thread, const void* attributes, void* (*start)(void*), void* argument);

}  // namespace hvx::testing::gate
