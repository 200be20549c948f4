// The event tap on X11: XInput 2 raw events of the master devices on a
// connection of its own, turned into Quartz events.
//
// - Keys: the keysym of the keycode's first level, then its macOS code
//   (keysym_table.hpp); keys the layout lacks come as unknown_key_code.
//   Modifier keys are flags-changed events whose flags say what is held
//   after the event, sent only when that changes; Caps Lock reports its
//   lock, once per change.
// - Buttons 1, 3, 2, 8, 9 are Quartz buttons 0 to 4, button 10 and higher
//   5 and up; the wheel buttons 4 and 5 are one line up and down on axis 1,
//   6 and 7 one line left and right on axis 2 (a press each, the release is
//   not a scroll).
// - Motion: the raw deltas of a relative device; for an absolute one and
//   for the XTest pointer (whose raw values are positions when input is
//   posted at a point) the pointer's change since the last movement, so
//   that movements read in one go may come as one.
// - X has no tap time-out: the tap is never disabled.
#include "platform/input/event_tap.hpp"
#include "platform/input/x11/keysym_table.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/event_thread.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace hvx::platform::input {
namespace {

constexpr std::uint64_t flag_alpha_shift = 0x10000;
constexpr std::uint64_t flag_shift = 0x20000;
constexpr std::uint64_t flag_control = 0x40000;
constexpr std::uint64_t flag_option = 0x80000;
constexpr std::uint64_t flag_command = 0x100000;
constexpr std::uint64_t flag_secondary_fn = 0x800000;
constexpr std::uint16_t caps_lock_code = 57;

std::uint64_t flag_of_modifier(std::uint16_t code) {
  switch (code) {
    case 56: case 60: return flag_shift;
    case 57: return flag_alpha_shift;
    case 58: case 61: return flag_option;
    case 59: case 62: return flag_control;
    case 63: return flag_secondary_fn;
    case 54: case 55: return flag_command;
    default: return 0;
  }
}

bool is_modifier_code(std::uint16_t code) { return code >= 54 && code <= 63; }

bool wants(std::uint64_t mask, int type) { return (mask & tap_mask_bit(type)) != 0; }

class x11_tap : public event_tap {
 public:
  x11_tap(std::unique_ptr<x11::display> d, int opcode, std::uint64_t mask,
          std::function<void(const tap_event&)> callback)
      : d_(std::move(d)), opcode_(opcode), mask_(mask), callback_(std::move(callback)) {
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    caps_locked_ = caps_lock_state();
    pointer(last_x_, last_y_);
  }
  ~x11_tap() override {
    if (stop_ >= 0) close(stop_);
  }

  void run(const std::function<void()>& ready) override {
    if (ready) ready();
    x11::read_events(*d_, stop_, [this](const XEvent& event) { on_event(event); });
  }

  void stop() override {
    std::uint64_t one = 1;
    ssize_t ignored = write(stop_, &one, sizeof one);
    (void)ignored;
  }

  void enable() override {}

 private:
  void on_event(const XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    XEvent copy = event;
    if (!XGetEventData(d_->get(), &copy.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(copy.xcookie.data);
    switch (copy.xcookie.evtype) {
      case XI_RawKeyPress: on_key(raw->detail, true); break;
      case XI_RawKeyRelease: on_key(raw->detail, false); break;
      case XI_RawButtonPress: on_button(raw->detail, true); break;
      case XI_RawButtonRelease: on_button(raw->detail, false); break;
      case XI_RawMotion: on_motion(*raw); break;
      default: break;
    }
    XFreeEventData(d_->get(), &copy.xcookie);
  }

  void on_key(int keycode, bool down) {
    KeySym const keysym = XkbKeycodeToKeysym(d_->get(), static_cast<KeyCode>(keycode), 0, 0);
    std::uint16_t const code = code_of_keysym(keysym).value_or(unknown_key_code);
    tap_event event;
    event.key_code = code;
    if (!is_modifier_code(code)) {
      event.type = down ? tap_type::key_down : tap_type::key_up;
    } else {
      event.type = tap_type::flags_changed;
      if (code == caps_lock_code) {
        // The lock changes on a press or on a release, and only that counts.
        bool const locked = caps_lock_state();
        if (locked == caps_locked_) return;
        caps_locked_ = locked;
      } else if (down ? !held_.insert(code).second : held_.erase(code) == 0) {
        return;  // the flags did not change
      }
    }
    event.flags = flags();
    deliver(event);
  }

  void on_button(int button, bool down) {
    tap_event event;
    if (button >= 4 && button <= 7) {
      if (!down) return;
      event.type = tap_type::scroll_wheel;
      if (button == 4) event.scroll_axis1 = 1;
      if (button == 5) event.scroll_axis1 = -1;
      if (button == 6) event.scroll_axis2 = 1;
      if (button == 7) event.scroll_axis2 = -1;
    } else {
      switch (button) {
        case 1: event.button_number = 0; break;
        case 3: event.button_number = 1; break;
        case 2: event.button_number = 2; break;
        case 8: event.button_number = 3; break;
        case 9: event.button_number = 4; break;
        default: event.button_number = button - 5; break;
      }
      if (event.button_number == 0) {
        event.type = down ? tap_type::left_mouse_down : tap_type::left_mouse_up;
      } else if (event.button_number == 1) {
        event.type = down ? tap_type::right_mouse_down : tap_type::right_mouse_up;
      } else {
        event.type = down ? tap_type::other_mouse_down : tap_type::other_mouse_up;
      }
    }
    event.flags = flags();
    deliver(event);
  }

  void on_motion(const XIRawEvent& raw) {
    tap_event event;
    event.type = tap_type::mouse_moved;
    if (absolute(raw.sourceid)) {
      double x = 0, y = 0;
      if (!pointer(x, y)) return;
      event.delta_x = std::lround(x - last_x_);
      event.delta_y = std::lround(y - last_y_);
      last_x_ = x;
      last_y_ = y;
    } else {
      double values[2] = {0, 0};
      const double* next = raw.raw_values;
      for (int axis = 0; axis < raw.valuators.mask_len * 8; ++axis) {
        if (!XIMaskIsSet(raw.valuators.mask, axis)) continue;
        if (axis < 2) values[axis] = *next;
        ++next;
      }
      // Fractions of a point add up over the movements.
      rest_x_ += values[0];
      rest_y_ += values[1];
      event.delta_x = static_cast<std::int64_t>(std::trunc(rest_x_));
      event.delta_y = static_cast<std::int64_t>(std::trunc(rest_y_));
      rest_x_ -= static_cast<double>(event.delta_x);
      rest_y_ -= static_cast<double>(event.delta_y);
      last_x_ += static_cast<double>(event.delta_x);
      last_y_ += static_cast<double>(event.delta_y);
    }
    event.flags = flags();
    deliver(event);
  }

  void deliver(const tap_event& event) {
    if (wants(mask_, event.type) && callback_) callback_(event);
  }

  bool absolute(int device) {
    if (auto at = absolute_.find(device); at != absolute_.end()) return at->second;
    bool is_absolute = false;
    int count = 0;
    if (XIDeviceInfo* info = XIQueryDevice(d_->get(), device, &count)) {
      // The XTest pointer calls itself relative, but its raw values are
      // positions when input is posted at a point.
      is_absolute = info->name && std::strstr(info->name, "XTEST") != nullptr;
      for (int c = 0; c < info->num_classes && !is_absolute; ++c) {
        auto const* any = info->classes[c];
        if (any->type != XIValuatorClass) continue;
        auto const* valuator = reinterpret_cast<const XIValuatorClassInfo*>(any);
        if (valuator->number == 0) is_absolute = valuator->mode == XIModeAbsolute;
      }
      XIFreeDeviceInfo(info);
    }
    absolute_[device] = is_absolute;
    return is_absolute;
  }

  bool pointer(double& x, double& y) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d_->get(), d_->root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return false;
    x = root_x;
    y = root_y;
    return true;
  }

  bool caps_lock_state() {
    XkbStateRec state{};
    if (XkbGetState(d_->get(), XkbUseCoreKbd, &state) != Success) return caps_locked_;
    return (state.locked_mods & LockMask) != 0;
  }

  std::uint64_t flags() const {
    std::uint64_t value = caps_locked_ ? flag_alpha_shift : 0;
    for (auto code : held_) value |= flag_of_modifier(code);
    return value;
  }

  std::unique_ptr<x11::display> d_;
  int opcode_;
  std::uint64_t mask_;
  std::function<void(const tap_event&)> callback_;
  int stop_ = -1;
  std::set<std::uint16_t> held_;
  bool caps_locked_ = false;
  std::map<int, bool> absolute_;
  double last_x_ = 0, last_y_ = 0;
  double rest_x_ = 0, rest_y_ = 0;
};

class x11_source : public tap_source {
 public:
  std::unique_ptr<event_tap> create_tap(std::uint64_t mask, std::function<void(const tap_event&)> callback) override {
    auto d = x11::display::open();
    if (!d) return nullptr;
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(d->get(), "XInputExtension", &opcode, &first_event, &first_error)) return nullptr;
    int major = 2, minor = 2;  // raw events of the master devices came with 2.1
    if (XIQueryVersion(d->get(), &major, &minor) != Success) return nullptr;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    bool any = false;
    auto select = [&](int xi_event) {
      XISetMask(bits, xi_event);
      any = true;
    };
    if (wants(mask, tap_type::key_down) || wants(mask, tap_type::key_up) || wants(mask, tap_type::flags_changed)) {
      select(XI_RawKeyPress);
      select(XI_RawKeyRelease);
    }
    if (wants(mask, tap_type::mouse_moved)) select(XI_RawMotion);
    for (int type : {tap_type::left_mouse_down, tap_type::left_mouse_up, tap_type::right_mouse_down,
                     tap_type::right_mouse_up, tap_type::other_mouse_down, tap_type::other_mouse_up,
                     tap_type::scroll_wheel}) {
      if (!wants(mask, type)) continue;
      select(XI_RawButtonPress);
      select(XI_RawButtonRelease);
    }
    if (!any) return nullptr;
    XIEventMask selection{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(d->get(), d->root(), &selection, 1);
    if (!d->sync()) return nullptr;
    return std::make_unique<x11_tap>(std::move(d), opcode, mask, std::move(callback));
  }
};

}  // namespace

tap_source& x11_tap_source() {
  static x11_source instance;
  return instance;
}

}  // namespace hvx::platform::input
