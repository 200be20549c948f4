// The XTest backend: every sink shares one connection to DISPLAY's server.
//
// - A macOS key code becomes the X keysym of that key on the ANSI layout, and
//   the keysym the server's keycode; a keysym the keyboard map lacks is put on
//   a spare keycode for the moment.
// - The modifiers of a flag word that are not held already are pressed before
//   the event and released after it, in reverse order (command is Super_L,
//   option Alt_L; caps lock, which would stay locked, is sent as shift).
// - Buttons: left 1, middle 2, right 3, back 8, forward 9. Wheel 1 is buttons
//   4 (up) and 5, wheel 2 buttons 6 (left) and 7, as the clients see them
//   (through the server's pointer mapping); a pixel scroll makes one click per
//   40 px and keeps the rest for the sink's next scroll.
// - Text goes through spare keycodes remapped to the code point's keysym; the
//   map is put back a little later, once the clients have read it.
// - Of the gesture records only the navigation swipe has an X meaning
//   (buttons 8 and 9); the others are dropped with one line per kind.
#include "platform/input/gesture_record.hpp"
#include "platform/input/input_events.hpp"
#include "platform/input/x11/keysym_table.hpp"
#include "platform/x11/display.hpp"

#include "common/util/log.h"
#include "common/util/thread_start.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hvx::platform::input {
namespace {

using clock_type = std::chrono::steady_clock;

// How long a spare keycode keeps its borrowed keysym after its last use:
// clients read the keyboard map again only when they get to the MappingNotify.
constexpr auto spare_hold = std::chrono::milliseconds(2000);
// Between the press and the release of a key sent to a window.
constexpr auto window_key_hold = std::chrono::milliseconds(5);
constexpr std::size_t max_spares = 32;
// How long clients get to read a new mapping before its key is pressed: a
// client that has a mapping notice pending merges the next ones into it.
constexpr auto mapping_settle = std::chrono::milliseconds(30);
constexpr int pixels_per_click = 40;


bool is_modifier_code(std::uint16_t code) { return code >= 54 && code <= 63; }

KeySym media_keysym(std::uint16_t key_type) {
  switch (key_type) {
    case 0: return XF86XK_AudioRaiseVolume;
    case 1: return XF86XK_AudioLowerVolume;
    case 2: return XF86XK_MonBrightnessUp;
    case 3: return XF86XK_MonBrightnessDown;
    case 7: return XF86XK_AudioMute;
    case 16: return XF86XK_AudioPlay;
    case 17: return XF86XK_AudioNext;
    case 18: return XF86XK_AudioPrev;
    default: return NoSymbol;
  }
}

unsigned x_button(int quartz_button) {
  switch (quartz_button) {
    case button_left: return 1;
    case button_right: return 3;
    case button_middle: return 2;
    case button_back: return 8;
    case button_forward: return 9;
    default: return 0;
  }
}

KeySym keysym_of_code_point(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: break;
  }
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

// The code points of UTF-16 text. A pair of surrogates is one code point; a
// surrogate without its partner is no character and is left out.
std::vector<char32_t> code_points(const std::u16string& units, int& unpaired) {
  std::vector<char32_t> result;
  unpaired = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t const u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      result.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      ++unpaired;
    } else {
      result.push_back(u);
    }
  }
  return result;
}

// The process's connection for synthesised input, with the keycodes it
// borrows and the thread that gives them back.
class connection {
 public:
  static std::shared_ptr<connection> acquire() {
    std::lock_guard lock(registry_mutex());
    prune_lingering();
    auto existing = shared().lock();
    if (existing && existing->alive() && existing->serves_display()) return existing;
    std::string error;
    auto d = x11::display::open(&error);
    if (!d) return nullptr;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(d->get(), &event_base, &error_base, &major, &minor)) {
      hvx::util::log_error("[input] the X server has no XTest extension\n");
      return nullptr;
    }
    auto made = std::shared_ptr<connection>(new connection(std::move(d)));
    if (!made->restorer_.joinable()) {
      // Keycodes lent without it would never be given back: no input until a thread can be had.
      hvx::util::log_error("[input] no thread to give lent keycodes back (%s): no synthesised input\n",
                           made->restorer_refusal_.c_str());
      return nullptr;
    }
    shared() = made;
    return made;
  }

  // A sink lets go of its connection. While keycodes are lent the connection
  // outlives its last sink: dropping it would take the keysyms off keys that
  // are still down, or that clients have not looked up yet, and the next
  // sink's key-up would land on a keycode lent anew.
  static void release(std::shared_ptr<connection> c) {
    if (!c) return;
    std::lock_guard lock(registry_mutex());
    prune_lingering();
    if (c->lends() && std::find(lingering().begin(), lingering().end(), c) == lingering().end()) {
      lingering().push_back(std::move(c));
    }
  }

  ~connection() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (restorer_.joinable()) restorer_.join();
    std::lock_guard lock(mutex_);
    if (broken()) return;
    for (auto& spare : spares_) {
      if (spare.keysym != NoSymbol) unmap(spare.keycode);
    }
    display_->sync();
  }

  bool broken() const { return display_->broken(); }
  bool alive() { return display_->alive(); }
  std::mutex& mutex() { return mutex_; }
  Display* dpy() const { return display_->get(); }
  bool flush() {
    if (broken()) return false;
    XFlush(dpy());
    return true;
  }
  bool sync() { return display_->sync(); }

  // The keycode that gives the keysym on its first level, borrowing a spare
  // one when the map has none. Called with the mutex held; 0 when none.
  KeyCode keycode_for(KeySym keysym) {
    auto at = level0_.find(keysym);
    if (at != level0_.end()) return at->second;
    bool remapped = false;
    KeyCode kc = borrow(keysym, remapped);
    if (remapped) settle();
    return kc;
  }

  // Where a character is typed: a key of the map, on its first level or with
  // shift on its second, else a spare keycode lent to it.
  struct placement {
    KeyCode keycode = 0;
    bool shifted = false;
    bool remapped = false;  // lent just now
  };
  placement place(KeySym keysym) {
    if (auto at = level0_.find(keysym); at != level0_.end()) return {at->second, false, false};
    if (auto at = level1_.find(keysym); at != level1_.end()) return {at->second, true, false};
    placement p;
    p.keycode = borrow(keysym, p.remapped);
    return p;
  }

  // Lets the clients read the mappings just made.
  void settle() {
    sync();
    std::this_thread::sleep_for(mapping_settle);
  }

  // Marks a borrowed keycode held or let go, so that it is not given back
  // while a key is down on it.
  void set_held(KeyCode kc, bool held) {
    for (auto& spare : spares_) {
      if (spare.keycode != kc) continue;
      spare.held = held;
      spare.last_use = clock_type::now();
      wake_.notify_all();
    }
  }

  // The modifier mask that a keycode sets, as the map was when connected.
  unsigned mask_of(KeyCode kc) const {
    auto at = masks_.find(kc);
    return at == masks_.end() ? 0 : at->second;
  }

 private:
  struct spare {
    KeyCode keycode = 0;
    KeySym keysym = NoSymbol;
    bool held = false;
    clock_type::time_point last_use{};
  };

  explicit connection(std::unique_ptr<x11::display> d) : display_(std::move(d)) {
    if (char const* name = std::getenv("DISPLAY")) display_name_ = name;
    read_maps();
    hvx::util::try_start_thread(restorer_, [this] { restore_loop(); }, &restorer_refusal_);
  }

  // The keyboard map as it is when connected: the keycode of every keysym on
  // a first level, the keycodes without any keysym (the spares) and the
  // modifier masks. Kept here because Xlib's own copy would follow the
  // borrowed keycodes only as far as it reads the mapping notices.
  void read_maps() {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(dpy(), &min_kc, &max_kc);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy(), KeyCode(min_kc), max_kc - min_kc + 1, &per);
    if (map) {
      for (int kc = min_kc; kc <= max_kc; ++kc) {
        KeySym const* syms = map + (kc - min_kc) * per;
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
        if (empty) {
          if (spares_.size() < max_spares) spares_.push_back(spare{KeyCode(kc)});
        } else {
          if (per > 0 && syms[0] != NoSymbol) level0_.try_emplace(syms[0], KeyCode(kc));
          if (per > 1 && syms[1] != NoSymbol) level1_.try_emplace(syms[1], KeyCode(kc));
        }
      }
      XFree(map);
    }
    if (XModifierKeymap* mods = XGetModifierMapping(dpy())) {
      for (int m = 0; m < 8; ++m) {
        for (int k = 0; k < mods->max_keypermod; ++k) {
          KeyCode kc = mods->modifiermap[m * mods->max_keypermod + k];
          if (kc != 0) masks_[kc] |= 1u << m;
        }
      }
      XFreeModifiermap(mods);
    }
  }

  KeyCode borrow(KeySym keysym, bool& remapped) {
    remapped = false;
    for (auto& s : spares_) {
      if (s.keysym == keysym) {
        s.last_use = clock_type::now();
        return s.keycode;
      }
    }
    spare* chosen = nullptr;
    for (auto& s : spares_) {
      if (s.held) continue;
      if (!chosen || s.last_use < chosen->last_use) chosen = &s;
    }
    if (!chosen) return 0;
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy(), chosen->keycode, 2, both, 1);
    if (!sync()) return 0;
    chosen->keysym = keysym;
    chosen->last_use = clock_type::now();
    remapped = true;
    wake_.notify_all();
    return chosen->keycode;
  }

  void unmap(KeyCode kc) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy(), kc, 2, none, 1);
  }

  void restore_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      auto next = clock_type::time_point::max();
      bool changed = false;
      for (auto& s : spares_) {
        if (s.keysym == NoSymbol || s.held) continue;
        auto const due = s.last_use + spare_hold;
        if (due <= clock_type::now()) {
          unmap(s.keycode);
          s.keysym = NoSymbol;
          changed = true;
        } else {
          next = std::min(next, due);
        }
      }
      if (changed) flush();
      if (next == clock_type::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  static std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::weak_ptr<connection>& shared() {
    static std::weak_ptr<connection> connection;
    return connection;
  }
  // Connections kept for their lent keycodes; never destroyed at exit, where
  // the display layer may already be gone.
  static std::vector<std::shared_ptr<connection>>& lingering() {
    static auto* kept = new std::vector<std::shared_ptr<connection>>();
    return *kept;
  }
  // Called with the registry mutex held.
  static void prune_lingering() {
    auto& kept = lingering();
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](auto const& c) { return !c->alive() || !c->serves_display() || !c->lends(); }),
               kept.end());
  }

  bool serves_display() const {
    char const* name = std::getenv("DISPLAY");
    return name && display_name_ == name;
  }
  // Whether a keycode still carries a borrowed keysym or is down.
  bool lends() {
    std::lock_guard lock(mutex_);
    return std::any_of(spares_.begin(), spares_.end(),
                       [](spare const& s) { return s.keysym != NoSymbol || s.held; });
  }

  std::unique_ptr<x11::display> display_;
  std::string display_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<spare> spares_;
  std::map<KeySym, KeyCode> level0_;
  std::map<KeySym, KeyCode> level1_;
  std::map<KeyCode, unsigned> masks_;
  std::thread restorer_;
  std::string restorer_refusal_;  // why the system refused the restorer, when it did
};

class x11_sink : public event_sink {
 public:
  explicit x11_sink(std::shared_ptr<connection> c) : c_(std::move(c)) {}
  ~x11_sink() override { connection::release(std::move(c_)); }

  bool key(std::uint16_t code, bool down, std::uint64_t flags) override {
    auto const& table = keysyms_by_code();
    auto at = table.find(code);
    if (at == table.end()) return false;
    std::lock_guard lock(c_->mutex());
    KeyCode kc = c_->keycode_for(at->second);
    if (kc == 0) return false;
    if (is_modifier_code(code)) return fake_key(kc, down) && c_->flush();
    auto held = hold(flags);
    bool ok = fake_key(kc, down);
    release(held);
    return ok && c_->flush();
  }

  bool key_to_window(std::uint64_t window, std::uint16_t code, std::uint64_t flags) override {
    auto const& table = keysyms_by_code();
    auto at = table.find(code);
    if (at == table.end() || window == 0) return false;
    KeyCode kc = 0;
    {
      std::lock_guard lock(c_->mutex());
      kc = c_->keycode_for(at->second);
      if (kc == 0 || !send_key(window, kc, flags, true)) return false;
    }
    std::this_thread::sleep_for(window_key_hold);
    std::lock_guard lock(c_->mutex());
    return send_key(window, kc, flags, false);
  }

  bool button(int button, bool down, std::int64_t, std::uint64_t flags, point) override {
    unsigned const b = x_button(button);
    if (b == 0) return false;
    std::lock_guard lock(c_->mutex());
    auto held = hold(flags);
    bool ok = XTestFakeButtonEvent(c_->dpy(), b, down ? True : False, CurrentTime) != 0;
    release(held);
    return ok && c_->flush();
  }

  bool scroll_lines(std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) override {
    std::lock_guard lock(c_->mutex());
    auto held = hold(flags);
    bool ok = clicks(wheel1, 4, 5) && clicks(wheel2, 6, 7);
    release(held);
    return ok && c_->flush();
  }

  bool scroll_pixels(std::int32_t wheel1, std::int32_t wheel2) override {
    remainder1_ += wheel1;
    remainder2_ += wheel2;
    int const n1 = remainder1_ / pixels_per_click;
    int const n2 = remainder2_ / pixels_per_click;
    remainder1_ -= n1 * pixels_per_click;
    remainder2_ -= n2 * pixels_per_click;
    if (n1 == 0 && n2 == 0) return true;
    std::lock_guard lock(c_->mutex());
    return clicks(n1, 4, 5) && clicks(n2, 6, 7) && c_->flush();
  }

  bool media_key(std::uint16_t key_type, bool down) override {
    KeySym const keysym = media_keysym(key_type);
    if (keysym == NoSymbol) return false;
    std::lock_guard lock(c_->mutex());
    KeyCode kc = c_->keycode_for(keysym);
    if (kc == 0) return false;
    c_->set_held(kc, down);
    return fake_key(kc, down) && c_->flush();
  }

  bool text(const std::u16string& units, bool down) override {
    int unpaired = 0;
    auto const points = code_points(units, unpaired);
    if (unpaired > 0) {
      hvx::util::log_error("[input] %d unpaired surrogate unit(s) left out of the text\n", unpaired);
    }
    // Typing happens with the key-down; the key-up has nothing left to do.
    if (!down) return true;
    std::lock_guard lock(c_->mutex());
    // Characters are placed a chunk at a time, every mapping of the chunk
    // made before its first key goes down.
    std::size_t next = 0;
    while (next < points.size()) {
      std::vector<connection::placement> chunk;
      bool remapped = false;
      while (next < points.size()) {
        auto p = c_->place(keysym_of_code_point(points[next]));
        if (p.keycode == 0) break;  // every spare is in use: type what is placed
        c_->set_held(p.keycode, true);
        remapped = remapped || p.remapped;
        chunk.push_back(p);
        ++next;
      }
      if (chunk.empty()) return false;
      if (remapped) c_->settle();
      bool ok = true;
      KeyCode const shift = c_->keycode_for(XK_Shift_L);
      for (auto const& p : chunk) {
        if (ok && p.shifted) ok = fake_key(shift, true);
        ok = ok && fake_key(p.keycode, true) && fake_key(p.keycode, false);
        if (p.shifted) fake_key(shift, false);
      }
      for (auto const& p : chunk) c_->set_held(p.keycode, false);
      if (!ok || !c_->sync()) return false;
    }
    return true;
  }

  bool gesture(const std::vector<std::uint8_t>& record) override {
    auto fields = read_gesture_record(record);
    if (!fields) return false;
    auto value = [&](int field) -> std::int64_t {
      auto at = fields->integers.find(field);
      return at == fields->integers.end() ? -1 : at->second;
    };
    std::int64_t const subtype = value(gesture_field_subtype);
    if (value(gesture_field_event_type) == gesture_event_type && subtype == gesture_subtype_navigation) {
      std::int64_t const mask = value(gesture_field_swipe_mask);
      unsigned const b = mask == swipe_mask_back ? 8 : mask == swipe_mask_forward ? 9 : 0;
      if (b == 0) return true;  // the swipe's begin: nothing to press yet
      std::lock_guard lock(c_->mutex());
      bool ok = XTestFakeButtonEvent(c_->dpy(), b, True, CurrentTime) != 0 &&
                XTestFakeButtonEvent(c_->dpy(), b, False, CurrentTime) != 0;
      return ok && c_->flush();
    }
    note_dropped(subtype);
    return true;
  }

  bool move_pointer(point at) override {
    std::lock_guard lock(c_->mutex());
    if (c_->broken()) return false;
    Display* d = c_->dpy();
    int const screen = DefaultScreen(d);
    if (at.x < 0 || at.y < 0 || at.x >= DisplayWidth(d, screen) || at.y >= DisplayHeight(d, screen)) return false;
    return XTestFakeMotionEvent(d, screen, static_cast<int>(at.x), static_cast<int>(at.y), CurrentTime) != 0 &&
           c_->flush();
  }

  std::optional<point> pointer() override {
    std::lock_guard lock(c_->mutex());
    if (c_->broken()) return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(c_->dpy(), DefaultRootWindow(c_->dpy()), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      return std::nullopt;
    }
    return point{double(rx), double(ry)};
  }

  std::uint64_t modifier_flags() override {
    std::lock_guard lock(c_->mutex());
    return flags_of_state();
  }

 private:
  bool fake_key(KeyCode kc, bool down) { return XTestFakeKeyEvent(c_->dpy(), kc, down ? True : False, CurrentTime) != 0; }

  // XTest presses physical buttons, which the server's pointer mapping turns into the buttons
  // clients see. A desktop with natural scrolling swaps 4 and 5 there; a synthetic scroll must
  // still go the way it was asked (its caller has already allowed for the system's direction),
  // so it presses the physical button that the mapping makes the wanted one.
  unsigned physical_button(unsigned logical) {
    unsigned char map[256];
    int const n = XGetPointerMapping(c_->dpy(), map, sizeof map);
    for (int i = 0; i < n; ++i) {
      if (map[i] == logical) return static_cast<unsigned>(i + 1);
    }
    return logical;
  }

  bool clicks(int n, unsigned positive, unsigned negative) {
    if (n == 0) return true;
    unsigned const b = physical_button(n > 0 ? positive : negative);
    for (int i = 0; i < std::abs(n); ++i) {
      if (!XTestFakeButtonEvent(c_->dpy(), b, True, CurrentTime) ||
          !XTestFakeButtonEvent(c_->dpy(), b, False, CurrentTime)) {
        return false;
      }
    }
    return true;
  }

  unsigned state_mods() {
    XkbStateRec state{};
    if (c_->broken() || XkbGetState(c_->dpy(), XkbUseCoreKbd, &state) != Success) return 0;
    return state.mods;
  }

  std::uint64_t flags_of_state() {
    unsigned const mods = state_mods();
    std::uint64_t flags = 0;
    auto has = [&](KeySym ks) {
      KeyCode kc = c_->keycode_for(ks);
      return kc != 0 && (mods & c_->mask_of(kc)) != 0;
    };
    if (mods & ShiftMask) flags |= flag_shift;
    if (mods & LockMask) flags |= flag_alpha_shift;
    if (mods & ControlMask) flags |= flag_control;
    if (has(XK_Alt_L)) flags |= flag_option;
    if (has(XK_Super_L)) flags |= flag_command;
    return flags;
  }

  // Presses the modifiers of the flag word that are not down yet.
  std::vector<KeyCode> hold(std::uint64_t flags) {
    std::vector<KeySym> wanted;
    if (flags & flag_command) wanted.push_back(XK_Super_L);
    if (flags & (flag_shift | flag_alpha_shift)) wanted.push_back(XK_Shift_L);
    if (flags & flag_control) wanted.push_back(XK_Control_L);
    if (flags & flag_option) wanted.push_back(XK_Alt_L);
    std::vector<KeyCode> pressed;
    if (wanted.empty()) return pressed;
    unsigned const mods = state_mods();
    for (KeySym ks : wanted) {
      KeyCode kc = c_->keycode_for(ks);
      if (kc == 0) continue;
      unsigned const mask = c_->mask_of(kc);
      if (mask != 0 && (mods & mask) != 0) continue;
      if (fake_key(kc, true)) pressed.push_back(kc);
    }
    return pressed;
  }

  void release(const std::vector<KeyCode>& held) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) fake_key(*it, false);
  }

  // One KeyPress or KeyRelease sent to the window itself. Called with the
  // connection's mutex held.
  bool send_key(std::uint64_t window, KeyCode kc, std::uint64_t flags, bool down) {
    if (c_->broken()) return false;
    Display* d = c_->dpy();
    XEvent e{};
    XKeyEvent& k = e.xkey;
    k.type = down ? KeyPress : KeyRelease;
    k.display = d;
    k.window = static_cast<Window>(window);
    k.root = DefaultRootWindow(d);
    k.subwindow = None;
    k.time = CurrentTime;
    k.x = k.y = k.x_root = k.y_root = 1;
    k.same_screen = True;
    k.keycode = kc;
    k.state = window_key_state(flags);
    Status const sent = XSendEvent(d, k.window, True, down ? KeyPressMask : KeyReleaseMask, &e);
    return sent != 0 && c_->flush();
  }

  static unsigned window_key_state(std::uint64_t flags) {
    unsigned state = 0;
    if (flags & flag_shift) state |= ShiftMask;
    if (flags & flag_control) state |= ControlMask;
    if (flags & flag_option) state |= Mod1Mask;
    if (flags & flag_command) state |= Mod4Mask;
    return state;
  }

  static void note_dropped(std::int64_t subtype) {
    static std::mutex mutex;
    static std::set<std::int64_t> noted;
    std::lock_guard lock(mutex);
    if (!noted.insert(subtype).second) return;
    hvx::util::log_info("[input] gesture events of subtype %lld have no X11 equivalent and are dropped\n",
                        static_cast<long long>(subtype));
  }

  std::shared_ptr<connection> c_;
  int remainder1_ = 0;
  int remainder2_ = 0;
};

class x11_input_backend : public backend {
 public:
  std::unique_ptr<event_sink> open() override {
    auto c = connection::acquire();
    if (!c) return nullptr;
    return std::make_unique<x11_sink>(std::move(c));
  }

  // X has no server-wide double-click time; the toolkits' usual value.
  double double_click_interval() override { return 0.5; }
};

}  // namespace

backend& x11_backend() {
  static x11_input_backend instance;
  return instance;
}

}  // namespace hvx::platform::input
