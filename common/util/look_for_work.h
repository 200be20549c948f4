// A thread that has just answered a request looks a moment for the next one
// before it sleeps: a client that waits for each answer sends its next
// request within that moment, which then starts without the wake-up of a
// sleeping thread (on a virtual machine, an interrupt to a halted processor).
#pragma once

#include <chrono>

namespace hvx::util {

// How long such a thread looks.
inline constexpr std::chrono::microseconds awake_after_requests{50};

// Busy-waits, politely to the core's other thread, until ready() is true or
// the time has come; whether ready() came true.
template <class Ready>
bool look_for_work(Ready&& ready, std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace hvx::util
