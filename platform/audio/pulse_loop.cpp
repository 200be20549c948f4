// libpulse's plain main loop on a thread whose refusal is seen and tried again; see pulse_loop.hpp.
#include "platform/audio/pulse_loop.hpp"

#include <poll.h>

#include <utility>

#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"

namespace hvx::platform::audio {

// Runs a libpulse main loop on its own thread. That thread holds mutex_ for as long as run lasts
// and lets go of it only around the system poll, so while the loop runs another thread that takes
// mutex_ gets in only between dispatches. start_mutex_ separately guards stopping_ and retry_ and
// is held for each attempt to create the thread. stop is final: stopping_ is never cleared, so a
// later start creates nothing.
pulse_loop::pulse_loop() : loop_(pa_mainloop_new()) { pa_mainloop_set_poll_func(loop_, &pulse_loop::poll, this); }

pulse_loop::~pulse_loop() {
  stop();
  pa_mainloop_free(loop_);
}

bool pulse_loop::start(const std::string& what, const std::string& waiting, std::function<void()> late) {
  using outcome = hvx::util::thread_start_retry::outcome;
  std::lock_guard held(start_mutex_);
  if (stopping_ || thread_.joinable() || retry_) return running();
  std::string refusal;
  if (hvx::util::try_start_thread(thread_, [this] { run({}); }, &refusal)) return true;
  retry_ = std::make_unique<hvx::util::thread_start_retry>(
      what, waiting, refusal, [this, late = std::move(late)](std::string& refused) {
        std::lock_guard tried(start_mutex_);
        if (stopping_) return outcome::unwanted;
        return hvx::util::try_start_thread(thread_, [this, late] { run(late); }, &refused) ? outcome::started
                                                                                            : outcome::refused;
      });
  return false;
}

void pulse_loop::stop() {
  // Moved out under start_mutex_ but destroyed after it is released: a try takes the same mutex,
  // so waiting for one with it held would deadlock.
  std::unique_ptr<hvx::util::thread_start_retry> retry;
  {
    std::lock_guard held(start_mutex_);
    stopping_ = true;
    retry = std::move(retry_);
  }
  // Waits for a try under way; none follows.
  retry.reset();
  if (!thread_.joinable()) return;
  {
    std::lock_guard held(mutex_);
    quit_ = true;
    // Without the wakeup, a poll with no timeout could sleep on and join would not return.
    pa_mainloop_wakeup(loop_);
  }
  thread_.join();
}

int pulse_loop::poll(struct pollfd* fds, unsigned long count, int timeout, void* self) {
  auto* loop = static_cast<pulse_loop*>(self);
  loop->mutex_.unlock();
  const int ready = ::poll(fds, count, timeout);
  loop->mutex_.lock();
  return ready;
}

void pulse_loop::run(const std::function<void()>& late) {
  std::lock_guard held(mutex_);
  running_.store(true);
  // Set only when a retry created the thread; it runs with mutex_ held.
  if (late) late();
  while (!quit_) {
    if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
  }
}

}  // namespace hvx::platform::audio
