// The bounded mailbox.
#include "blocking_queue.hpp"

namespace hvx::drosk {

bool blocking_queue::push(bytes entry, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  auto deadline = std::chrono::steady_clock::now() + wait;
  if (!m_not_full.wait_until(lock, deadline, [&] { return m_closed || m_entries.size() < capacity; })) return false;
  if (m_closed) return false;
  m_entries.push_back(std::move(entry));
  m_not_empty.notify_one();
  return true;
}

std::optional<bytes> blocking_queue::pop(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  auto deadline = std::chrono::steady_clock::now() + wait;
  if (!m_not_empty.wait_until(lock, deadline, [&] { return m_closed || !m_entries.empty(); })) return std::nullopt;
  if (m_closed) return std::nullopt;
  bytes entry = std::move(m_entries.front());
  m_entries.pop_front();
  m_not_full.notify_one();
  return entry;
}

void blocking_queue::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  // Every waiter, not one on each side: a second sender waiting must not sit out its whole wait.
  m_not_full.notify_all();
  m_not_empty.notify_all();
}

}  // namespace hvx::drosk
