// The event loop of one controller service: one thread that runs queued tasks one after another,
// in the order they were queued; other threads hand it work and may wait for a result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace hvx::keen_frame::web_cam {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Throws LogicErrorWithStackTrace "Cannot start EventLoop: already running" while started, and
  // ThreadRefusedError (the loop stays idle) when the system refuses the thread; returns once the
  // loop thread runs.
  void Start();
  // Ends the run request and joins the loop thread after its current drain; queued tasks stay.
  // Never called on the loop thread.
  void Stop();
  bool IsStarted() const { return is_started_.load(); }
  // Whether the caller is the loop thread.
  bool IsLoopThread() const { return std::this_thread::get_id() == loop_thread_id_.load(); }

  // Appends the task (an empty one is dropped); never runs it here.
  void QueueEvent(std::function<void()>&& task);

  // Runs the callable on the loop thread and returns its result, or rethrows what it threw. Never
  // called on the loop thread, nor while no loop thread runs or is to come.
  template <typename F>
  auto QueueEventAndWaitForResult(F&& callable) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    std::promise<Result> promise;
    auto future = promise.get_future();
    QueueEvent([&callable, &promise] {
      try {
        if constexpr (std::is_void_v<Result>) {
          callable();
          promise.set_value();
        } else {
          promise.set_value(callable());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future.get();
  }

 private:
  void RunEventLoop();
  void HandleQueuedEvents();

  std::atomic<bool> is_started_{false};
  std::atomic<std::thread::id> loop_thread_id_{};
  bool keep_running_ = false;
  std::thread loop_thread_;
  std::mutex queue_mutex_;
  std::condition_variable queue_condition_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace hvx::keen_frame::web_cam
