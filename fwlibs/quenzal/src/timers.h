// Repeating timers on one process-wide timer queue (an io_context on a thread of its own):
// first firing N seconds after the start, then every N seconds, scaled by the updaters' clock.
#pragma once

#include <functional>
#include <memory>

namespace quenzal {

class repeating_timer {
 public:
  // Null when the timer cannot be made (logged "Failed to create timer").
  static std::unique_ptr<repeating_timer> start(int seconds, std::function<void()> on_fire);
  ~repeating_timer();
  // No firing starts after cancel() and, unless called from the timer's own firing, a running
  // one has ended when it returns.
  void cancel();

  struct shared;

 private:
  explicit repeating_timer(std::shared_ptr<shared> s) : m_shared(std::move(s)) {}
  std::shared_ptr<shared> m_shared;
};

// The caller's run loop of the Bluetooth path: runs the process's main-queue stand-in for the
// scaled span on the calling thread.
void pump_main_queue(int seconds);
// Ends the current pump of the main-queue stand-in before its span is over.
void stop_main_queue();

}  // namespace quenzal
