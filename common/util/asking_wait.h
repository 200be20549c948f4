// A wait for something another thread hands over, which a question can end early: whether the
// waiter's owner still waits (a device that went, a process that is leaving). The question is
// asked every period and never under the waiter's lock: it may take locks of its own (a device
// worker's) that are never to be taken under that one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hvx::util {

enum class asking_wait_end { ready, timed_out, given_up };

// How often a wait asks its question: a stop that ends a wait ends within a few tens of
// milliseconds, and a wait that goes on costs next to nothing.
inline constexpr std::chrono::milliseconds asking_period{20};

// With `lock` held: waits on `changed` until `ready()` holds or the deadline passes, asking
// `give_up()` without the lock every `period`. Ends ready also where give_up() held while what
// was awaited came meanwhile.
template <class Ready, class GiveUp>
asking_wait_end wait_asking(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                            std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::duration period,
                            Ready&& ready, GiveUp&& give_up) {
  for (;;) {
    if (changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + period), ready))
      return asking_wait_end::ready;
    if (std::chrono::steady_clock::now() >= deadline) return asking_wait_end::timed_out;
    lock.unlock();
    const bool giving_up = give_up();
    lock.lock();
    if (giving_up) return ready() ? asking_wait_end::ready : asking_wait_end::given_up;
  }
}

}  // namespace hvx::util
