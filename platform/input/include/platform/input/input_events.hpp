// Synthesised input: keys named by their macOS virtual key codes with the
// Quartz flag word of the modifiers they carry, mouse buttons with their
// click state, line and pixel scrolling on two wheels, media keys, Unicode
// text and trackpad gesture records. One backend per process: the native one
// posts through XTest to the X server that DISPLAY names; tests install the
// recording fake (platform/input/fake_input.hpp) in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::input {

// Quartz event flag bits of the modifier keys.
inline constexpr std::uint64_t flag_alpha_shift = 0x10000;
inline constexpr std::uint64_t flag_shift = 0x20000;
inline constexpr std::uint64_t flag_control = 0x40000;
inline constexpr std::uint64_t flag_option = 0x80000;
inline constexpr std::uint64_t flag_command = 0x100000;
inline constexpr std::uint64_t flag_secondary_fn = 0x800000;

// Quartz mouse buttons.
inline constexpr int button_left = 0;
inline constexpr int button_right = 1;
inline constexpr int button_middle = 2;
inline constexpr int button_back = 3;
inline constexpr int button_forward = 4;

struct point {
  double x = 0;
  double y = 0;
};

// One source of events, used by one thread at a time. Every operation answers
// false when the event could not be made or posted.
class event_sink {
 public:
  virtual ~event_sink() = default;

  // A key by its macOS virtual key code. The flags of the modifiers that are
  // not held already are held around the event.
  virtual bool key(std::uint16_t code, bool down, std::uint64_t flags) = 0;
  virtual bool button(int button, bool down, std::int64_t click_state, std::uint64_t flags, point at) = 0;
  // Whole lines: wheel 1 positive scrolls up, wheel 2 positive scrolls left.
  virtual bool scroll_lines(std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) = 0;
  // Pixels, in the same directions; what a wheel click does not use is kept
  // for the next event of this sink.
  virtual bool scroll_pixels(std::int32_t wheel1, std::int32_t wheel2) = 0;
  // A media key by its system-defined key type (volume 0 and 1, brightness 2
  // and 3, mute 7, play 16, next 17, previous 18).
  virtual bool media_key(std::uint16_t key_type, bool down) = 0;
  // Types UTF-16 text.
  virtual bool text(const std::u16string& units, bool down) = 0;
  // A serialised trackpad gesture event record.
  virtual bool gesture(const std::vector<std::uint8_t>& record) = 0;
  // A key press and, 5 ms later, its release, sent to one window rather than
  // to the keyboard focus, carrying exactly the modifiers of the flags (Shift,
  // Control, Option, Command) and nothing the user holds. The window need not
  // be in front; programs that refuse sent events ignore them. A sink that
  // cannot address windows refuses.
  virtual bool key_to_window(std::uint64_t /*window*/, std::uint16_t /*code*/, std::uint64_t /*flags*/) {
    return false;
  }

  // Moves the pointer; false when the point is off every screen.
  virtual bool move_pointer(point at) = 0;
  virtual std::optional<point> pointer() = 0;
  // The Quartz flags of the modifiers the user holds now.
  virtual std::uint64_t modifier_flags() = 0;
};

class backend {
 public:
  virtual ~backend() = default;
  // Null when there is no desktop to post to.
  virtual std::unique_ptr<event_sink> open() = 0;
  // The longest time between two clicks of a double click, in seconds.
  virtual double double_click_interval() = 0;
};

// The installed backend, else the XTest one.
backend& current();
// Puts a backend in place of the native one until called with null.
void install(backend* replacement);

// The XTest backend on DISPLAY's server.
backend& x11_backend();

}  // namespace hvx::platform::input
