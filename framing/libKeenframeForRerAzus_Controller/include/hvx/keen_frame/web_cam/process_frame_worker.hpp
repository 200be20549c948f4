// A thread that runs one frame processor: one frame at a time (later ones are dropped while it is
// busy), tasks queued for the processor run at the start of each cycle, a minimum period between
// cycles, each result handed on, and any exception logged, reported and ending the thread.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/keen_frame/web_cam/frame_handling.hpp"

namespace hvx::keen_frame::web_cam {

// What a queued task is, so that the queue stays bounded: a newer re-seed replaces a pending one
// and a reset is pending at most once.
enum class WorkerTaskKind { Other, Reseed, Reset };

template <typename T>
class ProcessFrameWorker final : public FrameWithContextConsumer {
 public:
  using Result = decltype(std::declval<T&>().Process());
  using ResultFunction = std::function<void(Result&&, const std::optional<Rect>&)>;
  using Task = std::function<void(T&)>;

  // `thread_name` holds at most 15 bytes.
  ProcessFrameWorker(T& processor, ResultFunction result, std::function<void()> error, std::string thread_name)
      : processor_(processor), result_(std::move(result)), error_(std::move(error)), name_(std::move(thread_name)) {}

  ~ProcessFrameWorker() override {
    try {
      Stop();
    } catch (...) {
      std::terminate();
    }
  }

  // Throws ThreadRefusedError, the worker left stopped, when the system refuses the thread.
  void Start() {
    if (thread_.joinable()) throw LogicErrorWithStackTrace("Cannot start ProcessFrameWorker - already running");
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    try {
      thread_ = StartThread("the frame worker " + name_, [this] { Run(); });
    } catch (const ThreadRefusedError&) {
      std::lock_guard lock(mutex_);
      running_ = false;
      throw;
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      if (cancel_wait_) cancel_wait_();
    }
    wake_up_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    frame_pending_ = false;
  }

  void FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) override {
    {
      std::lock_guard lock(mutex_);
      if (frame_pending_) return;
      frame_roi_ = roi;
      processor_.FeedFrame(frame);
      frame_pending_ = true;
    }
    wake_up_.notify_all();
  }

  void SetProcessingTimeout(std::chrono::milliseconds timeout) {
    HVX_LOG_DEBUG() << "ProcessFrameWorker: setting processing timeout" << timeout.count() << "[ms]";
    AppendTask([this, timeout](T&) { processing_timeout_ = timeout; });
  }

  void AppendTask(Task task, WorkerTaskKind kind = WorkerTaskKind::Other) {
    std::lock_guard lock(mutex_);
    AppendTaskLocked(std::move(task), kind);
  }

  // Under the worker's lock: a re-seed or reset replaces a pending one of its kind, at the back.
  void AppendTaskLocked(Task task, WorkerTaskKind kind) {
    if (kind != WorkerTaskKind::Other) {
      tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](const auto& t) { return t.first == kind; }),
                   tasks_.end());
    }
    tasks_.emplace_back(kind, std::move(task));
  }

  // Clears the running flag, the frame slot and every queued task (the worker is stopped).
  void ClearState() {
    std::lock_guard lock(mutex_);
    running_ = false;
    frame_pending_ = false;
    tasks_.clear();
  }

  std::mutex& mutex() { return mutex_; }
  std::size_t QueuedTaskCount(WorkerTaskKind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [&](const auto& t) { return t.first == kind; }));
  }
  std::size_t QueuedTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  // A task that waits for another thread registers how its wait is ended; Stop calls it. Returns
  // false (and registers nothing) once the worker has been told to stop.
  bool SetCancelWait(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    if (cancel && !running_) return false;
    cancel_wait_ = std::move(cancel);
    return true;
  }
  bool HasCancelWait() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(cancel_wait_);
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    try {
      DoRun();
    } catch (const ErrorWithStackTrace& e) {
      HVX_LOG_ERROR() << "ProcessFrameWorker: runtime error caught:" << e.what() << "\nStacktrace:\n"
                      << e.StacktraceString();
      if (error_) error_();
    } catch (const std::exception& e) {
      HVX_LOG_ERROR() << "ProcessFrameWorker: error caught:" << e.what();
      if (error_) error_();
    } catch (...) {
      HVX_LOG_ERROR() << "ProcessFrameWorker: unknown error caught";
      if (error_) error_();
    }
    HVX_LOG_DEBUG() << "ProcessFrameWorker: exiting Run";
  }

  void DoRun() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        while (!frame_pending_) {
          if (!running_) return;
          wake_up_.wait(lock);
        }
        if (!running_) return;
      }
      HandleQueuedEvents();
      const auto t0 = Now();
      const std::chrono::milliseconds timeout = processing_timeout_;
      Result result = processor_.Process();
      std::optional<Rect> roi;
      {
        std::lock_guard lock(mutex_);
        roi = frame_roi_;
      }
      result_(std::move(result), roi);
      const auto until = t0 + timeout;
      if (until > Now()) Clock().SleepUntil(until);
      std::lock_guard lock(mutex_);
      frame_pending_ = false;
    }
  }

  void HandleQueuedEvents() {
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front().second);
        tasks_.pop_front();
      }
      task(processor_);
    }
  }

  bool running_ = false;
  bool frame_pending_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_up_;
  std::thread thread_;
  T& processor_;
  ResultFunction result_;
  std::function<void()> error_;
  std::chrono::milliseconds processing_timeout_{0};
  std::deque<std::pair<WorkerTaskKind, Task>> tasks_;
  std::optional<Rect> frame_roi_;
  std::function<void()> cancel_wait_;
  std::string name_;
};

}  // namespace hvx::keen_frame::web_cam
