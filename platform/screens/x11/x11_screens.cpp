// The X11 screen source: RandR monitors (the primary first) in desktop
// coordinates, the window manager's client list, and a watch thread with a
// connection of its own for RRScreenChangeNotify (screens) and changes of the
// root's RESOURCE_MANAGER property (the user's defaults, as `xrdb -merge`
// makes them).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "common/util/thread_retry.h"
#include "platform/screens/screens.h"
#include "platform/x11/display.hpp"

namespace hvx::platform::screens {
namespace {

std::vector<screen> read_screens(x11::display& connection) {
    Display* d = connection.get();
    Window const root = connection.root();
    std::vector<screen> result;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool const monitors = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
                          (major > 1 || (major == 1 && minor >= 5));
    if (monitors) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count);
        int primary = 0;
        for (int i = 0; i < count; ++i) {
            if (info[i].primary) {
                primary = i;
                break;
            }
        }
        for (int k = 0; k < count; ++k) {
            // The primary first, then the others in the server's order.
            int const i = k == 0 ? primary : (k <= primary ? k - 1 : k);
            screen s;
            s.number = static_cast<std::int64_t>(info[i].name);
            if (char* name = XGetAtomName(d, info[i].name)) {
                s.name = name;
                XFree(name);
            }
            s.root = pixel_rect{info[i].x, info[i].y, info[i].width, info[i].height};
            result.push_back(s);
        }
        if (info != nullptr) XRRFreeMonitors(info);
    }
    if (result.empty()) {
        // No monitors to ask: the root window is the one screen.
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, root, &a)) return {};
        screen s;
        s.number = static_cast<std::int64_t>(connection.atom("screen"));
        s.name = "screen";
        s.root = pixel_rect{0, 0, a.width, a.height};
        result.push_back(s);
    }
    pixel_rect const p = result.front().root;
    for (auto& s : result) {
        s.frame = rect{static_cast<double>(s.root.x - p.x),
                       static_cast<double>((p.y + p.height) - (s.root.y + s.root.height)),
                       static_cast<double>(s.root.width), static_cast<double>(s.root.height)};
        s.scale = 1.0;
    }
    return result;
}

// A property of a window as a list of 32-bit items (longs in Xlib).
std::vector<unsigned long> long_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> result;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (actual == type && format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            result.assign(items, items + count);
        }
        XFree(data);
    }
    return result;
}

std::string text_property(x11::display& connection, Window w) {
    Display* d = connection.get();
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string result;
    if (XGetWindowProperty(d, w, connection.atom("_NET_WM_NAME"), 0, 1 << 12, False, connection.atom("UTF8_STRING"),
                           &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) result.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (result.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name != nullptr) {
            result = name;
            XFree(name);
        }
    }
    return result;
}

class watcher : public subscription {
public:
    explicit watcher(std::function<void(change)> changed)
        : changed_(std::move(changed)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        connection_ = x11::display::open();
        if (!connection_ || wake_ < 0) return;
        Display* d = connection_->get();
        int error_base = 0;
        if (XRRQueryExtension(d, &event_base_, &error_base)) {
            XRRSelectInput(d, connection_->root(), RRScreenChangeNotifyMask);
        } else {
            event_base_ = -1;
        }
        resource_manager_ = connection_->atom("RESOURCE_MANAGER");
        XSelectInput(d, connection_->root(), PropertyChangeMask);
        XFlush(d);
        // A thread the system refuses (a task limit reached) is asked for again on the jobs'
        // timer; the server's events wait in the connection meanwhile. Never throws.
        start_ = std::make_unique<hvx::util::thread_start_retry>(
            "the screens' watch", "the screen and user-defaults changes",
            hvx::util::thread_start_retry::start_of(start_mutex_, stopping_, thread_, [this] { run(); }));
    }

    ~watcher() override {
        {
            std::lock_guard lock(start_mutex_);
            stopping_ = true;
        }
        start_.reset();
        stop_ = true;
        if (wake_ >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
        if (wake_ >= 0) close(wake_);
    }

private:
    void run() {
        Display* d = connection_->get();
        while (!stop_ && !connection_->broken()) {
            while (!stop_ && XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (event_base_ >= 0 && e.type == event_base_ + RRScreenChangeNotify) {
                    XRRUpdateConfiguration(&e);
                    changed_(change::screens);
                } else if (e.type == PropertyNotify && e.xproperty.atom == resource_manager_) {
                    changed_(change::user_defaults);
                }
            }
            pollfd fds[2] = {{connection_->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            poll(fds, 2, 1000);
        }
    }

    std::function<void(change)> changed_;
    int wake_;
    std::unique_ptr<x11::display> connection_;
    int event_base_ = -1;
    Atom resource_manager_ = None;
    std::atomic<bool> stop_{false};
    std::mutex start_mutex_;  // over the thread's start and the stop
    bool stopping_ = false;
    std::thread thread_;
    std::unique_ptr<hvx::util::thread_start_retry> start_;
};

class x11_screens : public source {
public:
    std::vector<screen> screens() override {
        std::lock_guard lock(mutex_);
        if (!connect()) return {};
        return read_screens(*connection_);
    }

    std::optional<std::vector<window_entry>> windows(bool on_screen_only) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        Display* d = connection_->get();
        Window const root = connection_->root();
        Atom const client_list = connection_->atom("_NET_CLIENT_LIST");
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, root, client_list, 0, 1 << 16, False, XA_WINDOW, &actual, &format, &count, &after,
                               &data) != Success ||
            actual != XA_WINDOW) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        std::vector<Window> clients(reinterpret_cast<unsigned long*>(data),
                                    reinterpret_cast<unsigned long*>(data) + count);
        XFree(data);
        auto const all_screens = read_screens(*connection_);
        pixel_rect const primary = all_screens.empty() ? pixel_rect{} : all_screens.front().root;
        std::vector<window_entry> result;
        for (Window w : clients) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, w, &a)) continue;
            bool const shown = a.map_state == IsViewable;
            if (on_screen_only && !shown) continue;
            int x = 0, y = 0;
            Window child = None;
            XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
            window_entry entry;
            entry.number = w;
            auto const pid = long_property(d, w, connection_->atom("_NET_WM_PID"), XA_CARDINAL);
            entry.pid = pid.empty() ? 0 : static_cast<std::int64_t>(pid.front());
            entry.layer = 0;
            entry.bounds = rect{static_cast<double>(x - primary.x), static_cast<double>(y - primary.y),
                                static_cast<double>(a.width), static_cast<double>(a.height)};
            entry.on_screen = shown;
            entry.name = text_property(*connection_, w);
            result.push_back(std::move(entry));
        }
        // Windows that went away while they were read count as read.
        connection_->sync();
        return result;
    }

    std::unique_ptr<subscription> watch(std::function<void(change)> changed) override {
        return std::make_unique<watcher>(std::move(changed));
    }

private:
    bool connect() {
        if (connection_ && connection_->alive()) return true;
        connection_ = x11::display::open();
        return connection_ != nullptr;
    }

    std::mutex mutex_;
    std::unique_ptr<x11::display> connection_;
};

}  // namespace

source& x11_source() {
    static auto* source = new x11_screens();
    return *source;
}

}  // namespace hvx::platform::screens
