// A log event source for tests: its streams apply their filter predicate to
// the events the test posts and call their handler on one delivery thread,
// in order, as the system's stream does on its own queue. A test can make
// open() fail at any step and reads back what the streams were given.
// Installs itself while it lives.
#pragma once

#include "platform/log_stream/log_event_source.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace hvx::platform::log_stream {

class fake_log_source : public log_event_source {
 public:
  fake_log_source();
  ~fake_log_source() override;
  fake_log_source(const fake_log_source&) = delete;
  fake_log_source& operator=(const fake_log_source&) = delete;

  std::unique_ptr<live_stream> open(open_failure& failure, std::string& detail) override;

  // Hands the event to every active stream whose predicate matches it.
  void post(const log_event& event);
  // A message of a process, in the given category.
  void post_message(const std::string& process, const std::string& category, const std::string& message);
  // Waits until everything posted so far has been handled.
  bool flush();

  struct stream_record {
    std::string predicate;
    std::uint64_t flags = 0;
    bool active = false;
    bool invalidated = false;
  };
  // What every stream made so far was given, in order.
  std::vector<stream_record> streams();

  // The step at which open() fails; none by default.
  open_failure failure = open_failure::none;

  struct stream;

 private:
  void deliver_loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<stream*> live_;
  std::vector<stream_record> records_;
  std::deque<log_event> queue_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread delivery_;
  friend struct stream;
};

}  // namespace hvx::platform::log_stream
