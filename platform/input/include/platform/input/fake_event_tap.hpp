// An event tap source for tests: the test hands events to every running tap
// (each tap delivers them on the thread that runs it, in order), can refuse
// new taps, and reads back the masks taps were made with. Installs itself
// while it lives.
#pragma once

#include "platform/input/event_tap.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace hvx::platform::input {

class fake_tap_source : public tap_source {
 public:
  fake_tap_source();
  ~fake_tap_source() override;
  fake_tap_source(const fake_tap_source&) = delete;
  fake_tap_source& operator=(const fake_tap_source&) = delete;

  std::unique_ptr<event_tap> create_tap(std::uint64_t mask, std::function<void(const tap_event&)> callback) override;

  // Queues the event for every tap that runs now; the tap's mask filters it.
  void emit(const tap_event& event);
  // Waits until every tap has handed on what was emitted.
  bool wait_delivered();
  // Taps that are running now.
  int running();
  // How often a tap was enabled again.
  int enables();
  // The masks of every tap made, in order.
  std::vector<std::uint64_t> masks();

  bool refuse = false;

  struct tap;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<tap*> taps_;
  std::vector<std::uint64_t> masks_;
  int enables_ = 0;
  friend struct tap;
};

}  // namespace hvx::platform::input
