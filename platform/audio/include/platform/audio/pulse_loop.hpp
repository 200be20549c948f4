// libpulse's main loop on a thread of its owner's own, for whoever reads the sound server (this
// layer's native backend, the usage monitor). libpulse's threaded loop cannot tell when the
// system refuses its thread (a task limit reached): pa_threaded_mainloop_start takes
// pthread_create's refusal, a positive error number, for a success, and whoever then waits for
// the server waits for good, deaf to a stop. This is libpulse's plain loop, polled without the
// lock as the threaded one polls, on a thread whose refusal is seen, told, and tried again.
#pragma once

#include <pulse/mainloop.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hvx::util {
class thread_start_retry;
}

namespace hvx::platform::audio {

class pulse_loop {
 public:
  pulse_loop();
  // Stops the loop first (see stop).
  ~pulse_loop();
  pulse_loop(const pulse_loop&) = delete;
  pulse_loop& operator=(const pulse_loop&) = delete;

  // For the context that runs on the loop.
  pa_mainloop_api* api() { return pa_mainloop_get_api(loop_); }
  // Held by the loop's thread but while it polls: the callbacks run under it, and every call of
  // another thread into the loop's context takes it.
  std::recursive_mutex& lock() { return mutex_; }
  // Under the lock, taken once: until a callback signals.
  void wait(std::unique_lock<std::recursive_mutex>& held) { changed_.wait(held); }
  void signal() { changed_.notify_all(); }

  // Starts the loop's thread, once; true when it runs now. While the system refuses it, the
  // refusal is told once ("No thread for <what> …: <waiting> wait for one") and the start tried
  // again every retry period on the jobs' timer until it runs (told too) or the loop stops; a
  // thread that comes so, late, first runs `late`, under the lock, before the loop's first turn.
  bool start(const std::string& what, const std::string& waiting, std::function<void()> late = {});
  // The loop's thread has begun to run the loop; exact under the lock.
  bool running() const { return running_.load(); }
  // Ends the tries and the loop's thread, waiting for either under way; never on the loop's
  // thread, nor under the lock. Afterwards the owner uses the context alone, without the lock.
  void stop();

 private:
  static int poll(struct pollfd* fds, unsigned long count, int timeout, void* self);
  void run(const std::function<void()>& late);

  pa_mainloop* loop_;
  std::recursive_mutex mutex_;
  std::condition_variable_any changed_;
  bool quit_ = false;  // under mutex_
  std::atomic<bool> running_{false};
  std::mutex start_mutex_;  // the thread's start, its tries and the stop's flag
  bool stopping_ = false;
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> retry_;
};

}  // namespace hvx::platform::audio
