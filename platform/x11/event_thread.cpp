#include "platform/x11/event_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace hvx::platform::x11 {

event_thread::event_thread(std::unique_ptr<display> d, std::function<void(const XEvent&)> on_event)
    : display_(std::move(d)), on_event_(std::move(on_event)) {
  XFlush(display_->get());
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { loop(); });
}

event_thread::~event_thread() {
  std::uint64_t one = 1;
  ssize_t ignored = write(stop_, &one, sizeof one);
  (void)ignored;
  if (thread_.joinable()) thread_.join();
  close(stop_);
}

void event_thread::loop() {
  Display* d = display_->get();
  for (;;) {
    while (!display_->broken() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      on_event_(event);
    }
    if (display_->broken()) return;
    pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
  }
}

}  // namespace hvx::platform::x11
