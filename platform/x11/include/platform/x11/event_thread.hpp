// A thread that reads the events of one connection and hands each to a
// callback, until it is destroyed or the server goes away. The caller selects
// the events on the connection before handing it over.
#pragma once

#include "common/util/thread_retry.h"
#include "platform/x11/display.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hvx::platform::x11 {

// Hands every event of the connection to the callback on the calling thread
// until the stop descriptor becomes readable or the server goes away.
void read_events(display& d, int stop_fd, const std::function<void(const XEvent&)>& on_event);

class event_thread {
 public:
  // While the system refuses the thread, the events wait on the connection and the start is
  // tried again.
  event_thread(std::unique_ptr<display> d, std::function<void(const XEvent&)> on_event);
  ~event_thread();
  event_thread(const event_thread&) = delete;
  event_thread& operator=(const event_thread&) = delete;

 private:
  void loop();

  std::unique_ptr<display> display_;
  std::function<void(const XEvent&)> on_event_;
  int stop_ = -1;
  std::mutex start_mutex_;  // over the start and the destruction
  bool stopping_ = false;
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::platform::x11
