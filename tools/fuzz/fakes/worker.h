// A device worker for the fuzz targets: tasks wait in a queue (from any thread) until the
// target runs them on its own thread with drain(); requests are refused.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "agent/devices/framework/core/action_fifo.h"

namespace hvx::fuzz {

class worker final : public hvx::devices::action_fifo {
 public:
  void stop() override {}
  void post_request(const std::shared_ptr<hvx::router::request>&, const route_handler&, std::uint32_t) override {}
  void cancel_requests(std::uint32_t) override {}
  void post_task(std::function<void()> task, const void* owner) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.emplace_back(std::move(task), owner);
  }
  void drop_tasks(const void* owner) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_tasks, [owner](const auto& t) { return t.second == owner; });
  }
  bool enter_fwu(const hvx::devices::enter_fwu_message&) override { return false; }
  void exit_fwu(bool, bool) override {}
  void set_keep_alive(int) override {}

  // Runs the queued tasks, and those they queue, in order.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front().first);
        m_tasks.pop_front();
      }
      task();
    }
  }
  // Forgets what is queued without running it (its owners are gone).
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.clear();
  }

 private:
  std::mutex m_mutex;
  std::deque<std::pair<std::function<void()>, const void*>> m_tasks;
};

}  // namespace hvx::fuzz
