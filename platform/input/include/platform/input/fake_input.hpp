// An input backend for tests: records every event as a line of text, and
// lets the test decide whether a sink opens, whether events fail, where the
// pointer is and which modifiers the user holds. Installs itself while it
// lives.
//
// Lines: "key <code> down|up flags=0x<hex>", "button <b> down|up click=<n>
// flags=0x<hex>", "lines <w1> <w2> flags=0x<hex>", "pixels <w1> <w2>",
// "media <type> down|up", "text <units in hex> down|up", "move <x> <y>",
// "gesture" (the record itself is kept in gestures()). The screen is
// screen_width by screen_height pixels.
#pragma once

#include "platform/input/input_events.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::platform::input {

class fake_input : public backend {
 public:
  fake_input();
  ~fake_input() override;
  fake_input(const fake_input&) = delete;
  fake_input& operator=(const fake_input&) = delete;

  std::unique_ptr<event_sink> open() override;
  double double_click_interval() override { return interval_seconds.load(); }

  std::vector<std::string> events() const;
  std::vector<std::vector<std::uint8_t>> gestures() const;
  // Steady-clock times of the events, in the order of events().
  std::vector<std::chrono::steady_clock::time_point> times() const;
  std::size_t count() const;
  void clear();
  // Waits until at least n events are recorded.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  std::atomic<bool> available{true};  // open() gives a sink
  std::atomic<bool> failing{false};   // every event is refused
  std::atomic<int> opened{0};
  std::atomic<double> interval_seconds{0.5};
  std::atomic<std::uint64_t> held_flags{0};
  point pointer_at{100, 200};
  double screen_width = 1280;
  double screen_height = 1024;

  struct record;

 private:
  std::shared_ptr<record> record_;
};

}  // namespace hvx::platform::input
