// The event loop's thread, its drain and the logging of what escapes a task.
#include "hvx/keen_frame/web_cam/event_loop.hpp"

#include <pthread.h>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/core/utility.hpp"

namespace hvx::keen_frame::web_cam {

// The loop starts idle: no thread exists until Start, but QueueEvent already accepts tasks and
// keeps them in the queue.
EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
  if (is_started_.load()) Stop();
}

void EventLoop::Start() {
  if (is_started_.load()) throw LogicErrorWithStackTrace("Cannot start EventLoop: already running");
  {
    std::lock_guard lock(queue_mutex_);
    // Set before the thread exists, because RunEventLoop tests this flag first and would leave at
    // once if it were still false.
    keep_running_ = true;
  }
  // A thread that left on its own (Stop was never called) is joined before a new one starts.
  if (loop_thread_.joinable()) loop_thread_.join();
  // A refused thread leaves the loop idle: the run request is withdrawn and queued tasks stay.
  try {
    loop_thread_ = StartThread("the event loop of a controller service", [this] { RunEventLoop(); });
  } catch (const ThreadRefusedError&) {
    std::lock_guard lock(queue_mutex_);
    keep_running_ = false;
    throw;
  }
  while (!is_started_.load()) std::this_thread::yield();
  HVX_LOG_INFO() << "EventLoop started";
}

void EventLoop::Stop() {
  {
    std::lock_guard lock(queue_mutex_);
    // Changed under the queue's mutex, so the loop cannot miss it between testing the flag and
    // going to sleep on the condition.
    keep_running_ = false;
  }
  queue_condition_.notify_all();
  if (loop_thread_.joinable()) loop_thread_.join();
}

void EventLoop::QueueEvent(std::function<void()>&& task) {
  if (!task) return;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_condition_.notify_one();
}

void EventLoop::RunEventLoop() {
  pthread_setname_np(pthread_self(), "KFEventLoop");
  loop_thread_id_.store(std::this_thread::get_id());
  is_started_.store(true);
  // Runs on every way out of the function, so a stopped loop reports itself as not started and
  // Start is accepted again.
  auto cleared = Finally([this] {
    is_started_.store(false);
    loop_thread_id_.store(std::thread::id());
  });
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    // Tested only between drains. A stop request that arrives while HandleQueuedEvents runs takes
    // effect once the queue is empty.
    if (!keep_running_) {
      lock.unlock();
      HVX_LOG_INFO() << "EventLoop event loop exiting";
      return;
    }
    if (!queue_.empty()) {
      lock.unlock();
      HandleQueuedEvents();
      lock.lock();
      continue;
    }
    queue_condition_.wait(lock);
  }
}

void EventLoop::HandleQueuedEvents() {
  std::unique_lock lock(queue_mutex_);
  // The queue is looked at again after each task, so what a task queues is run in this same drain,
  // behind the tasks already waiting.
  while (!queue_.empty()) {
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    // The task runs without the mutex, so it can call QueueEvent itself and other threads are not
    // held up by a long task.
    lock.unlock();
    try {
      task();
    } catch (const ErrorWithStackTrace& e) {
      HVX_LOG_ERROR().SetAutoSpace(false) << "Uncaught exception: " << e.what() << ", stacktrace:\n"
                                          << e.StacktraceString();
    } catch (const std::exception& e) {
      HVX_LOG_ERROR().SetAutoSpace(false) << "Uncaught exception: " << e.what();
    } catch (...) {
      HVX_LOG_ERROR() << "Unknown error";
    }
    lock.lock();
    task = nullptr;
  }
}

}  // namespace hvx::keen_frame::web_cam
