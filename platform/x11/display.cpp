// Xlib connections that report failures instead of ending the process.
#include "platform/x11/display.hpp"


#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace hvx::platform::x11 {
namespace {

// Kept outside the display class because Xlib's handlers are given just the Display pointer and
// have to find the state by it.
struct connection_state {
  bool broken = false;
  unsigned long errors = 0;
};

std::mutex& states_mutex() {
  static std::mutex m;
  return m;
}
std::map<Display*, connection_state>& states() {
  // Never freed, so a handler or destructor that runs during process exit still finds the map.
  static auto* s = new std::map<Display*, connection_state>();
  return *s;
}

int on_protocol_error(Display* d, XErrorEvent*) {
  std::lock_guard lock(states_mutex());
  auto at = states().find(d);
  if (at != states().end()) ++at->second.errors;
  return 0;
}

// Xlib goes on to the connection's exit handler when this returns; the default one ends the
// process, which is why open() installs another.
int on_io_error(Display*) { return 0; }

void on_io_error_exit(Display* d, void*) {
  std::lock_guard lock(states_mutex());
  auto at = states().find(d);
  if (at != states().end()) at->second.broken = true;
}

// The handlers are process-wide, and XInitThreads has to precede the other Xlib calls, so this
// runs once, before the first connection is opened.
void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&on_protocol_error);
    XSetIOErrorHandler(&on_io_error);
  });
}

}  // namespace

std::unique_ptr<display> display::open(std::string* error) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    if (error) *error = "DISPLAY is not set";
    return nullptr;
  }
  prepare_xlib();
  Display* d = XOpenDisplay(name);
  if (d == nullptr) {
    if (error) *error = std::string("cannot open display ") + name;
    return nullptr;
  }
  {
    std::lock_guard lock(states_mutex());
    // The entry must exist before the display is used: broken() reads a missing one as broken.
    states()[d] = connection_state{};
  }
  XSetIOErrorExitHandler(d, &on_io_error_exit, nullptr);
  return std::unique_ptr<display>(new display(d));
}

display::~display() {
  // After the server is lost, Xlib's lock may still be held by the call that
  // met the loss, and closing would wait on it for ever: only the socket is
  // closed then.
  if (broken()) {
    ::close(ConnectionNumber(display_));
  } else {
    XCloseDisplay(display_);
  }
  std::lock_guard lock(states_mutex());
  states().erase(display_);
}

bool display::broken() const {
  std::lock_guard lock(states_mutex());
  auto at = states().find(display_);
  return at == states().end() || at->second.broken;
}

bool display::alive() {
  if (broken()) return false;
  // With a timeout of 0 the poll does not wait. POLLIN is not asked for, so unread events do not
  // count as a hang-up.
  pollfd socket{fd(), POLLRDHUP, 0};
  if (::poll(&socket, 1, 0) <= 0 || (socket.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0) return true;
  std::lock_guard lock(states_mutex());
  states()[display_].broken = true;
  return false;
}

bool display::sync() {
  if (broken()) return false;
  // The mutex must not be held here: XSync may run the error handlers, which lock it themselves.
  XSync(display_, False);
  std::lock_guard lock(states_mutex());
  auto& state = states()[display_];
  bool const clean = state.errors == 0 && !state.broken;
  // Resetting the count makes the next call judge only the errors that arrive after this one.
  state.errors = 0;
  return clean;
}

Atom display::atom(const char* name) { return XInternAtom(display_, name, False); }

bool available() { return display::open() != nullptr; }

}  // namespace hvx::platform::x11
