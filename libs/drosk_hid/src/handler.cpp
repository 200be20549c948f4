// The message handler's worker.
#include "handler.hpp"

#include <algorithm>

#include "thread_start.hpp"

namespace hvx::drosk {

message::message() : time(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())) {}

message::message(int type, int arg, std::uint64_t value, std::chrono::milliseconds delay, std::vector<std::uint8_t> data)
    : type(type),
      arg(arg),
      value(value),
      time(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + delay)),
      data(std::move(data)) {}

handler::handler(handler_callback* callback) : m_callback(callback) {
  start_thread(m_worker, "for the session's messages", [this] { run(); });
}

bool handler::running() const { return m_worker.joinable(); }

handler::~handler() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

bool handler::post(const message& m) {
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pending, [&](const message& waiting) { return waiting.type == m.type; });
    m_pending.push_back(m);
  }
  m_wake.notify_one();
  return true;
}

void handler::run() {
  while (true) {
    message next;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_stop || !m_pending.empty(); });
      if (m_stop) {
        m_pending.clear();
        return;
      }
      next = m_pending.front();
      m_pending.erase(m_pending.begin());
    }
    if (m_callback) m_callback->on_message(next);
  }
}

}  // namespace hvx::drosk
