// A bounded queue of byte strings with timed push and pop and a close that releases waiters:
// the mailbox between a reading thread and a thread that waits for an answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace hvx::drosk {

using bytes = std::vector<std::uint8_t>;

class blocking_queue {
 public:
  static constexpr std::size_t capacity = 16;

  blocking_queue() = default;
  ~blocking_queue() { close(); }
  blocking_queue(const blocking_queue&) = delete;
  blocking_queue& operator=(const blocking_queue&) = delete;

  // False when the queue is closed, or still full when `wait` has passed.
  bool push(bytes entry, std::chrono::milliseconds wait);
  // The oldest entry; nothing when the queue is closed (at once, even with entries left) or
  // still empty when `wait` has passed.
  std::optional<bytes> pop(std::chrono::milliseconds wait);
  void close();

 private:
  std::mutex m_mutex;
  std::condition_variable m_not_empty;
  std::condition_variable m_not_full;
  std::deque<bytes> m_entries;
  bool m_closed = false;
};

}  // namespace hvx::drosk
