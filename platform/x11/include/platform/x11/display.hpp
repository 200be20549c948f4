// A connection to the X server that DISPLAY names, shared by the desktop
// layers (input synthesis, window queries, input settings). Xlib is made
// thread-safe before the first connection, a protocol error is counted on the
// connection instead of ending the process, and a lost server marks the
// connection broken instead of calling exit().
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace hvx::platform::x11 {

class display {
 public:
  // Null with the reason in `error` when DISPLAY is unset or the server
  // cannot be reached.
  static std::unique_ptr<display> open(std::string* error = nullptr);
  ~display();
  display(const display&) = delete;
  display& operator=(const display&) = delete;

  Display* get() const { return display_; }
  int fd() const { return ConnectionNumber(display_); }
  Window root() const { return DefaultRootWindow(display_); }
  // The server went away: every later call on this connection does nothing.
  bool broken() const;
  // Whether the connection may still be used: not broken, and its socket not hung up by a
  // server that went away (which Xlib notices only at its next read). A connection found hung
  // up is broken from then on. Check it before reusing a connection kept from earlier: a new
  // server may have taken the display's number meanwhile.
  bool alive();
  // Waits until the server has handled every request sent so far; true when
  // none of them failed since the last call.
  bool sync();
  // The atom of a name, made when missing.
  Atom atom(const char* name);

 private:
  explicit display(Display* d) : display_(d) {}
  Display* display_;
};

// Whether DISPLAY names a server that answers.
bool available();

}  // namespace hvx::platform::x11
