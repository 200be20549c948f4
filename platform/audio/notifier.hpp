// The audio layer's own notification threads: listener calls and meter levels are handed to a
// thread of the layer's (never the thread that reads the device bus or runs the sound server's
// main loop), so a listener may read and write devices while it runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/devices/watch.hpp"

namespace hvx::platform::audio::detail {

// Whether one listener may still be called. Its owner turns it off under the mutex, so a call
// that runs at that moment finishes first and no later one starts.
struct listener_gate {
  std::recursive_mutex mutex;
  bool open = true;

  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  template <class F>
  void call(F&& f) {
    std::lock_guard lock(mutex);
    if (open) f();
  }
};

class notifier {
 public:
  // While the system refuses the thread, the calls wait in the queue and the start is tried again;
  // the refusal tells what the thread is for and what waits for it.
  notifier(std::string what = "the audio layer's notifications", std::string waiting = "the listeners' calls") {
    m_start = std::make_unique<hvx::util::thread_start_retry>(
        std::move(what), std::move(waiting),
        hvx::util::thread_start_retry::start_of(m_mutex, m_stopping, m_thread, [this] { run(); }));
  }
  ~notifier() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_start.reset();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
  notifier(const notifier&) = delete;
  notifier& operator=(const notifier&) = delete;

  // Runs the call on the notification thread, in order, while the gate stays open.
  void post(std::shared_ptr<listener_gate> gate, std::function<void()> call) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_queue.emplace_back(std::move(gate), std::move(call));
    }
    m_wake.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_stopping) return;
      auto [gate, call] = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      gate->call(call);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<std::shared_ptr<listener_gate>, std::function<void()>>> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
  std::unique_ptr<hvx::util::thread_start_retry> m_start;
};

// A listener's token: closes its gate, then drops what feeds it.
class gated_watch final : public watch_token {
 public:
  gated_watch(std::shared_ptr<listener_gate> gate, std::function<void()> on_end = {})
      : m_gate(std::move(gate)), m_on_end(std::move(on_end)) {}
  ~gated_watch() override {
    m_gate->close();
    if (m_on_end) m_on_end();
  }

 private:
  std::shared_ptr<listener_gate> m_gate;
  std::function<void()> m_on_end;
};

}  // namespace hvx::platform::audio::detail
