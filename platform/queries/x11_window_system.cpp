// The X11 window system: EWMH properties and client messages for the front
// window and the window commands, XKB groups for the input sources.
//
// - Front window: the root's _NET_ACTIVE_WINDOW, its process from _NET_WM_PID.
// - A process's windows: those of _NET_CLIENT_LIST_STACKING with its pid; the
//   active one is focused, the topmost one is main.
// - Minimize: an ICCCM iconify request to the window manager.
// - Full screen: _NET_WM_STATE_FULLSCREEN, readable when the window manager
//   supports it and allows it for the window (_NET_WM_ALLOWED_ACTIONS).
// - Zoom button: the maximized state (_NET_WM_STATE_MAXIMIZED_VERT and _HORZ),
//   present when the window manager allows maximizing the window.
// - Input sources: the XKB keyboard groups, by their names.
// - An application's windows: the _NET_CLIENT_LIST entries with its pid;
//   title _NET_WM_NAME, else WM_NAME; full screen _NET_WM_STATE_FULLSCREEN;
//   the frame with the decorations of _NET_FRAME_EXTENTS, in desktop
//   coordinates. Its focused window is the active one when that is its own,
//   else its topmost in _NET_CLIENT_LIST_STACKING. A window is listed while
//   it exists. Activating sends a _NET_ACTIVE_WINDOW request and raises it.
// - Accessibility: every X client may read and move every window: trusted.
#include "platform/queries/window_system.h"

#include "platform/x11/display.hpp"
#include "platform/x11/event_thread.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace hvx::platform::desktop {
namespace {

// Answers questions about windows and keyboard groups by reading X state, and changes windows by
// sending requests to the window manager. Each query or command takes one mutex and fetches a
// shared connection that is opened on demand; the commands end in a sync whose result decides the
// return code. The static helpers read properties and build messages, and rely on the caller
// holding that mutex. Watching for a new front window runs apart from this, on its own connection
// handed to an event thread.
constexpr long net_wm_state_remove = 0;
// change_state puts one of these codes in the first data slot of a _NET_WM_STATE message.
constexpr long net_wm_state_add = 1;
constexpr long net_wm_state_toggle = 2;

// Reads a property that is a list of 32-bit items. Xlib returns format 32 data as an array of C
// longs, 8 bytes each on 64-bit Linux, hence the cast to unsigned long. A missing property,
// another type and a failed read all give an empty list; a caller that must tell missing from
// empty asks has_property. The length counts 32-bit units, so at most 4096 items come back.
std::vector<unsigned long> property_longs(Display* d, Window w, Atom property, Atom type) {
    std::vector<unsigned long> values;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (format == 32) {
            auto const* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        // The buffer must be freed whatever its format, so this stands outside the format check.
        XFree(data);
    }
    return values;
}

// Reads a property of bytes without converting its encoding. A property that exists but is empty
// gives an empty string, a missing or wrongly typed one gives nullopt; read_window chooses the
// title by that difference.
std::optional<std::string> text_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(d, w, property, 0, 65536, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if ((type == AnyPropertyType || actual == type) && format == 8) text = std::string(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

// Asks for zero bytes of the property: the server still reports its type, and None means that it
// does not exist. An empty property therefore counts as present.
bool has_property(Display* d, Window w, Atom property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool present = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                                      &data) == Success &&
                   actual != None;
    if (data) XFree(data);
    return present;
}

class x11_subscription : public subscription {
public:
    x11_subscription(std::unique_ptr<x11::display> d, std::function<void()> changed) {
        // The atom and the event mask are set up before the display moves into the event thread;
        // after the move, d is empty and cannot be used here.
        Atom const active = d->atom("_NET_ACTIVE_WINDOW");
        XSelectInput(d->get(), d->root(), PropertyChangeMask);
        // Other root properties, such as the client lists, cause notifications too, so they are
        // filtered by atom.
        events_ = std::make_unique<x11::event_thread>(std::move(d), [active, changed](XEvent const& event) {
            if (event.type == PropertyNotify && event.xproperty.atom == active) changed();
        });
    }

private:
    std::unique_ptr<x11::event_thread> events_;
};

class x11_windows : public window_system {
public:
    // An active window without _NET_WM_PID is still reported, with pid 0.
    std::optional<front_window> frontmost() override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return std::nullopt;
        auto const active = active_window(d);
        if (active == 0) return std::nullopt;
        return front_window{pid_of(d, active), active};
    }

    int windows_of(pid_t pid, std::vector<window_info>& windows) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // This list runs from the bottom window to the top one, so the last match below is the
        // topmost. The fallback list is in mapping order, where the last match is the window
        // mapped last.
        auto clients = property_longs(d->get(), d->root(), d->atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        if (clients.empty()) clients = property_longs(d->get(), d->root(), d->atom("_NET_CLIENT_LIST"), XA_WINDOW);
        auto const active = active_window(d);
        windows.clear();
        for (auto w : clients) {
            if (pid_of(d, w) == pid) windows.push_back(window_info{w, w == active, false});
        }
        // Main does not depend on focus: with clients 5, 8, 9, of which 5 and 8 have the pid, 8 is
        // main even while 9 is active and neither of the two is focused.
        if (!windows.empty()) windows.back().main = true;
        return d->sync() ? window_ok : window_failure;
    }

    int minimize(window_id window) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // Zero means that the request could not be sent. Success does not tell whether the window
        // manager acted on it.
        if (!XIconifyWindow(d->get(), window, DefaultScreen(d->get()))) return window_failure;
        return d->sync() ? window_ok : window_failure;
    }

    int full_screen(window_id window, bool& value) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // value stays untouched when the state is not available, so a caller must look at the
        // return code before reading it.
        if (!allowed(d, window, "_NET_WM_STATE_FULLSCREEN", {"_NET_WM_ACTION_FULLSCREEN"})) return window_no_value;
        value = has_state(d, window, "_NET_WM_STATE_FULLSCREEN");
        return d->sync() ? window_ok : window_failure;
    }

    int set_full_screen(window_id window, bool value) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        return change_state(d, window, value ? net_wm_state_add : net_wm_state_remove, "_NET_WM_STATE_FULLSCREEN",
                            nullptr);
    }

    int zoom_button(window_id window) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // Support is checked for the vertical state alone, but a window that lists its allowed
        // actions must list both directions.
        return allowed(d, window, "_NET_WM_STATE_MAXIMIZED_VERT",
                       {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
                   ? window_ok
                   : window_no_value;
    }

    int press_zoom(window_id window) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // Both directions travel in one message, so the window manager can treat them as one
        // change.
        return change_state(d, window, net_wm_state_toggle, "_NET_WM_STATE_MAXIMIZED_VERT",
                            "_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    std::vector<input_source> input_sources() override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        std::vector<input_source> sources;
        if (!d) return sources;
        // XkbGetNames fills in a description that the caller provides. Only the group names are
        // requested, and the whole description is freed below whether or not they came.
        XkbDescPtr keyboard = XkbAllocKeyboard();
        if (!keyboard) return sources;
        if (XkbGetNames(d->get(), XkbGroupNamesMask, keyboard) == Success && keyboard->names) {
            for (int g = 0; g < XkbNumKbdGroups; ++g) {
                Atom name = keyboard->names->groups[g];
                // Groups without a name are skipped, but the others keep their index: names on
                // groups 0 and 2 give the ids xkb:0 and xkb:2, which select_input_source can turn
                // back into the right group.
                if (name == None) continue;
                char* text = XGetAtomName(d->get(), name);
                sources.push_back(input_source{"xkb:" + std::to_string(g), text ? text : ""});
                if (text) XFree(text);
            }
        }
        XkbFreeKeyboard(keyboard, 0, True);
        return sources;
    }

    std::optional<input_source> current_input_source() override {
        // The lock is held only in the inner block: input_sources takes the same non-recursive
        // mutex, so calling it with the lock held would deadlock.
        int group = -1;
        {
            std::lock_guard lock(mutex_);
            auto* d = connection();
            if (!d) return std::nullopt;
            XkbStateRec state{};
            if (XkbGetState(d->get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
            group = state.group;
        }
        // A current group without a name is not among the sources, which ends in nullopt.
        for (auto const& source : input_sources()) {
            if (source.id == "xkb:" + std::to_string(group)) return source;
        }
        return std::nullopt;
    }

    int select_input_source(std::string const& id) override {
        if (id.rfind("xkb:", 0) != 0) return input_source_parameter_error;
        // The number follows the four characters of the prefix: xkb:2 gives group 2, while xkb:4
        // is refused because the groups run from 0 to 3.
        int const group = std::atoi(id.c_str() + 4);
        if (group < 0 || group >= XkbNumKbdGroups) return input_source_parameter_error;
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // A locked group stays in force for the keys that follow, unlike a latched one.
        if (!XkbLockGroup(d->get(), XkbUseCoreKbd, static_cast<unsigned>(group))) return input_source_parameter_error;
        return d->sync() ? window_ok : input_source_parameter_error;
    }

    int app_windows(pid_t pid, std::vector<app_window>& windows) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // Emptied before the process check, so a failure leaves no old entries behind. Signal 0
        // delivers nothing and only tests the pid; errno is compared because kill also fails with
        // EPERM for a process that exists.
        windows.clear();
        // An application that has ended has no windows to read, as on macOS,
        // rather than an empty list that a running slide show would outlive.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return window_failure;
        for (auto w : property_longs(d->get(), d->root(), d->atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
            if (pid_of(d, w) != pid) continue;
            if (auto window = read_window(d, w)) windows.push_back(*window);
        }
        d->sync();  // a window that went away meanwhile is left out, not an error
        return window_ok;
    }

    int focused_app_window(pid_t pid, app_window& window) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        window_id focused = active_window(d);
        if (focused == 0 || pid_of(d, focused) != pid) {
            focused = 0;
            // No break here: the list runs bottom to top, so each match replaces the one below it
            // and the last is the topmost.
            for (auto w : property_longs(d->get(), d->root(), d->atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
                if (pid_of(d, w) == pid) focused = w;
            }
        }
        std::optional<app_window> read = focused ? read_window(d, focused) : std::nullopt;
        d->sync();
        // The caller's window is written only on success.
        if (!read) return window_no_value;
        window = *read;
        return window_ok;
    }

    bool window_listed(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d || id == 0) return false;
        XWindowAttributes attributes;
        bool const exists = XGetWindowAttributes(d->get(), id, &attributes) != 0;
        // sync stands first so that it runs even when the window is gone; the other order would
        // skip it.
        return d->sync() && exists;
    }

    int activate_window(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto* d = connection();
        if (!d) return window_cannot_complete;
        // The message names the window but is sent to the root with both substructure masks, which
        // is where a window manager listens for such requests.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = d->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // from an application
        event.xclient.data.l[1] = CurrentTime;
        if (!XSendEvent(d->get(), d->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event)) {
            return window_failure;
        }
        // Activation is the window manager's decision, so the raise is asked for as a request of
        // its own.
        XRaiseWindow(d->get(), id);
        return d->sync() ? window_ok : window_failure;
    }

    bool accessibility_trusted() override { return true; }

    std::unique_ptr<subscription> watch_frontmost(std::function<void()> changed) override {
        // The event thread takes this connection over, so it cannot be the shared display_, which
        // the queries use and replace under the mutex.
        auto d = x11::display::open();
        if (!d) return nullptr;
        return std::make_unique<x11_subscription>(std::move(d), std::move(changed));
    }

private:
    // Call with mutex_ held. Opens a display on first use and again once the old one is no longer
    // alive; the result is null when that fails, and the next call tries again. A reopening
    // destroys the old display, so the pointer must not be kept beyond the current call.
    x11::display* connection() {
        if (!display_ || !display_->alive()) display_ = x11::display::open();
        return display_.get();
    }

    // 0 covers both a missing property and a stored None, which means that no window is active.
    static window_id active_window(x11::display* d) {
        auto values = property_longs(d->get(), d->root(), d->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        return values.empty() ? 0 : values.front();
    }

    // 0 means that the window carries no pid.
    static pid_t pid_of(x11::display* d, window_id w) {
        auto values = property_longs(d->get(), w, d->atom("_NET_WM_PID"), XA_CARDINAL);
        return values.empty() ? 0 : static_cast<pid_t>(values.front());
    }

    // None when the window cannot be read (it has gone).
    static std::optional<app_window> read_window(x11::display* d, window_id w) {
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        // x and y are relative to the parent, often the window manager's decoration window, so
        // they are not used. XTranslateCoordinates gives the client's corner on the root instead.
        if (!XGetGeometry(d->get(), w, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
        int root_x = 0, root_y = 0;
        if (!XTranslateCoordinates(d->get(), w, root, 0, 0, &root_x, &root_y, &child)) return std::nullopt;
        // left, right, top, bottom
        auto extents = property_longs(d->get(), w, d->atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
        // Without the property all four are zero: the indexing below stays in range and the frame
        // equals the client area.
        extents.resize(4, 0);
        app_window window;
        window.id = static_cast<std::uint32_t>(w);
        window.full_screen = has_state(d, w, "_NET_WM_STATE_FULLSCREEN");
        // A client of 800 by 600 at 100, 150 with extents 2, 2, 30, 2 gets a frame at 98, 120 of
        // 804 by 632.
        window.frame = desktop_frame(d, root_x - static_cast<int>(extents[0]), root_y - static_cast<int>(extents[2]),
                                     static_cast<int>(width + extents[0] + extents[1]),
                                     static_cast<int>(height + extents[2] + extents[3]));
        // An existing _NET_WM_NAME wins even when empty. titled becomes false only when neither
        // property yields text.
        if (auto title = text_property(d->get(), w, d->atom("_NET_WM_NAME"), d->atom("UTF8_STRING"))) {
            window.title = *title;
        } else if (auto name = text_property(d->get(), w, XA_WM_NAME, AnyPropertyType)) {
            window.title = *name;
        } else {
            window.titled = false;
        }
        return window;
    }

    // Desktop coordinates of a rectangle of root-window pixels: y from the
    // bottom of the primary screen upward.
    static window_frame desktop_frame(x11::display* d, int x, int y, int width, int height) {
        XWindowAttributes root{};
        XGetWindowAttributes(d->get(), d->root(), &root);
        // With a root 1080 high, a rectangle at y 120 and 632 high gets 1080 - 120 - 632 = 328,
        // the height of its lower edge above the root's bottom.
        return window_frame{static_cast<double>(x), static_cast<double>(root.height - y - height),
                            static_cast<double>(width), static_cast<double>(height)};
    }

    static bool has_state(x11::display* d, window_id w, char const* state) {
        auto states = property_longs(d->get(), w, d->atom("_NET_WM_STATE"), XA_ATOM);
        return std::find(states.begin(), states.end(), d->atom(state)) != states.end();
    }

    // The window manager supports the state, and lets this window have it
    // when it says what the window is allowed.
    static bool allowed(x11::display* d, window_id w, char const* state, std::vector<char const*> actions) {
        auto supported = property_longs(d->get(), d->root(), d->atom("_NET_SUPPORTED"), XA_ATOM);
        if (std::find(supported.begin(), supported.end(), d->atom(state)) == supported.end()) return false;
        Atom const allowed_atom = d->atom("_NET_WM_ALLOWED_ACTIONS");
        // A window without the list is not restricted. This needs has_property, as property_longs
        // is empty for an empty list too, and an empty list allows nothing.
        if (!has_property(d->get(), w, allowed_atom)) return true;
        auto allowed_actions = property_longs(d->get(), w, allowed_atom, XA_ATOM);
        return std::all_of(actions.begin(), actions.end(), [&](char const* action) {
            return std::find(allowed_actions.begin(), allowed_actions.end(), d->atom(action)) != allowed_actions.end();
        });
    }

    // Asks the window manager to change one state, or two at once when second is not null.
    // window_ok means that the request went out, not that the state has changed.
    static int change_state(x11::display* d, window_id w, long action, char const* first, char const* second) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = d->atom("_NET_WM_STATE");
        event.xclient.format = 32;
        event.xclient.data.l[0] = action;
        event.xclient.data.l[1] = static_cast<long>(d->atom(first));
        event.xclient.data.l[2] = second ? static_cast<long>(d->atom(second)) : 0;
        event.xclient.data.l[3] = 1;  // from an application
        if (!XSendEvent(d->get(), d->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event)) {
            return window_failure;
        }
        return d->sync() ? window_ok : window_failure;
    }

    // Guards display_ and the requests made on it. It is not recursive, so a method holding it
    // must not call another that locks.
    std::mutex mutex_;
    std::unique_ptr<x11::display> display_;
};

}  // namespace

window_system& x11_window_system() {
    // Built on the first call, with thread-safe initialization; no display is opened until a query
    // needs one.
    static x11_windows instance;
    return instance;
}

}  // namespace hvx::platform::desktop
