/*
 * Runs a thread that drains an X connection and hands its events to a callback. The thread sleeps
 * on the X socket and an eventfd together; the destructor rules out a late start, writes the
 * eventfd and joins.
 */
#include "platform/x11/event_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/util/thread_start.h"

namespace hvx::platform::x11 {

event_thread::event_thread(std::unique_ptr<display> d, std::function<void(const XEvent&)> on_event)
    : display_(std::move(d)), on_event_(std::move(on_event)) {
  // Sends the caller's buffered event selections now, since the thread may start late.
  XFlush(display_->get());
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  start_ = std::make_unique<hvx::util::thread_start_retry>(
      "the X11 event reader", "the X server's events",
      hvx::util::thread_start_retry::start_of(start_mutex_, stopping_, thread_, [this] { loop(); }));
}

event_thread::~event_thread() {
  {
    std::lock_guard lock(start_mutex_);
    stopping_ = true;
  }
  // Done with start_mutex_ released and before the join, so that thread_ is no longer being
  // started when it is examined.
  start_.reset();
  std::uint64_t one = 1;
  ssize_t ignored = write(stop_, &one, sizeof one);
  (void)ignored;
  if (thread_.joinable()) thread_.join();
  close(stop_);
}

void read_events(display& d, int stop_fd, const std::function<void(const XEvent&)>& on_event) {
  Display* x = d.get();
  for (;;) {
    // Empties Xlib's own queue before polling: events already read from the socket would not wake
    // poll().
    while (!d.broken() && XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      on_event(event);
    }
    if (d.broken()) return;
    pollfd fds[2] = {{d.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
  }
}

void event_thread::loop() { read_events(*display_, stop_, on_event_); }

}  // namespace hvx::platform::x11
