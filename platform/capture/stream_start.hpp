// The start of a stream whose capture thread the system refused (a task limit reached), which
// both capture backends share: the backend takes back every step of that start (the device stops
// streaming, its buffers go), answers the start as made, and the whole start is made again every
// util::thread_retry_period on the jobs' timer until a thread can be had. A start that the device
// itself refuses on the way ends the stream: its error goes to the stream's error callback, on
// the timer's thread (there is no capture thread yet).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hvx::util {
class thread_start_retry;
}

namespace hvx::platform::capture {

class stream_start_retry {
 public:
  // The backend's whole start: 0 with its capture thread running, an errno value of the device,
  // or `no_thread` with the system's reason in `refusal` once its steps are taken back.
  using start_fn = std::function<int(std::string& refusal)>;
  using error_fn = std::function<void(int error)>;
  static constexpr int no_thread = -1;

  stream_start_retry();
  ~stream_start_retry();
  stream_start_retry(const stream_start_retry&) = delete;
  stream_start_retry& operator=(const stream_start_retry&) = delete;

  // Makes the start once, and again until it has its thread when the system refuses that: the
  // start's answer, 0 while it waits for its thread.
  int start(const std::string& what, start_fn start, error_fn on_error);
  // Makes the start again until it has its thread; `what` names the thread for the log.
  void begin(const std::string& what, const std::string& refusal, start_fn start, error_fn on_error);
  // Ends the tries: no start is made once it has returned. From the error callback of a try it
  // only ends them (the try under way returns by itself).
  void cancel();

 private:
  std::mutex lock_;
  bool cancelled_ = false;
  // The thread whose try runs the error callback now.
  std::thread::id reporting_;
  std::unique_ptr<util::thread_start_retry> retry_;
  // Tries ended from inside their own error callback, destroyed by a later cancel or begin.
  std::vector<std::unique_ptr<util::thread_start_retry>> ended_;
};

}  // namespace hvx::platform::capture
