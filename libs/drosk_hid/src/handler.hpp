// A worker thread that delivers posted messages one at a time, in order, to its callback; a new
// message replaces the undelivered ones of its type.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace hvx::drosk {

class message {
 public:
  message();
  message(int type, int arg, std::uint64_t value, std::chrono::milliseconds delay, std::vector<std::uint8_t> data);
  virtual ~message() = default;
  message(const message&) = default;
  message& operator=(const message&) = default;

  int type = 0;
  int arg = 0;
  std::uint64_t value = 0;
  std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> time;
  std::vector<std::uint8_t> data;
};

class handler_callback {
 public:
  virtual void on_message(const message& m) = 0;

 protected:
  ~handler_callback() = default;
};

class handler {
 public:
  // Never throws: without its worker (the system refused it) running() is false and what is
  // posted is never delivered.
  explicit handler(handler_callback* callback);
  // Stops and joins the worker (after the on_message it may be running); drops what is left.
  virtual ~handler();
  handler(const handler&) = delete;
  handler& operator=(const handler&) = delete;

  bool post(const message& m);
  bool running() const;

 private:
  void run();

  handler_callback* m_callback;
  std::vector<message> m_pending;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_worker;
};

}  // namespace hvx::drosk
