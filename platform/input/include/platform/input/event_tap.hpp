// A listen-only tap on the user's keyboard and mouse, shaped like the
// window server's session event taps: events come as Quartz event types with
// macOS key codes, Quartz modifier flags and button numbers, and are read on
// the thread that runs the tap. The X11 backend reads XInput 2 raw events on
// a connection of its own; tests install the fake (fake_event_tap.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace hvx::platform::input {

// Quartz event types.
namespace tap_type {
inline constexpr int left_mouse_down = 1;
inline constexpr int left_mouse_up = 2;
inline constexpr int right_mouse_down = 3;
inline constexpr int right_mouse_up = 4;
inline constexpr int mouse_moved = 5;
inline constexpr int key_down = 10;
inline constexpr int key_up = 11;
inline constexpr int flags_changed = 12;
inline constexpr int scroll_wheel = 22;
inline constexpr int other_mouse_down = 25;
inline constexpr int other_mouse_up = 26;
inline constexpr int tap_disabled_by_timeout = -2;
}  // namespace tap_type

// The mask bit of an event type; the tap's own notices (negative types) have
// none and always come.
constexpr std::uint64_t tap_mask_bit(int type) { return type >= 0 && type < 64 ? std::uint64_t{1} << type : 0; }

// A macOS key code that the layout's table does not name.
inline constexpr std::uint16_t unknown_key_code = 0xFFFF;

struct tap_event {
  int type = 0;
  std::uint16_t key_code = 0;      // key and flags events
  std::uint64_t flags = 0;         // the modifier flags after the event
  std::int64_t button_number = 0;  // Quartz numbering: 0 left, 1 right, 2 middle, 3 and 4 the side buttons
  std::int64_t delta_x = 0;        // mouse movement, points to the right
  std::int64_t delta_y = 0;        // and downward
  double scroll_axis1 = 0;         // wheel lines, positive up
  double scroll_axis2 = 0;         // positive to the left
};

class event_tap {
 public:
  virtual ~event_tap() = default;
  // Reads the events on the calling thread, handing those of the mask's
  // types to the callback one at a time, until stop(); calls ready once it
  // listens.
  virtual void run(const std::function<void()>& ready) = 0;
  // Ends run(); from any thread, also before run() began.
  virtual void stop() = 0;
  // Listens again after the tap was disabled for a time-out.
  virtual void enable() = 0;
};

class tap_source {
 public:
  virtual ~tap_source() = default;
  // A tap on the events of the mask's types; none when the desktop refuses.
  virtual std::unique_ptr<event_tap> create_tap(std::uint64_t mask,
                                                std::function<void(const tap_event&)> callback) = 0;
};

// The installed source, else the X11 one.
tap_source& current_tap_source();
// Puts a source in place of the X11 one until called with null.
void install_tap_source(tap_source* replacement);
tap_source& x11_tap_source();

}  // namespace hvx::platform::input
