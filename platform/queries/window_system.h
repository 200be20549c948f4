// The desktop's windows as the actions and the foreground watcher use them:
// the application in front and its focused window, window commands
// (minimize, full screen, the zoom button), the keyboard's input sources,
// and notices when the front window changes. The X11 backend reads and sends
// EWMH properties and messages and XKB groups; tests install a fake
// (platform/queries/fake_window_system.h). Calls answer an error code where
// the desktop can refuse: 0 for success.
#pragma once

#include "platform/queries/desktop_backend.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::desktop {

using window_id = std::uint64_t;

// Error codes of the window calls.
inline constexpr int window_ok = 0;
inline constexpr int window_failure = -25200;         // the desktop refused or failed
inline constexpr int window_no_value = -25212;        // nothing there to read
inline constexpr int window_cannot_complete = -25204;  // the desktop does not answer
inline constexpr int input_source_parameter_error = -50;

struct window_info {
    window_id id = 0;
    bool focused = false;  // holds the keyboard focus
    bool main = false;     // the topmost window of its application
};

// A rectangle in desktop coordinates: points, origin at the bottom-left
// corner of the primary screen, y growing upward.
struct window_frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(window_frame const&) const = default;
};

// One window of an application, with what the macOS accessibility interface
// tells of it. The X11 backend reads no accessibility tree: it gives the
// number, the title, the full-screen state and the frame; document, subrole
// and sections stay empty and the children 0.
struct app_window {
    std::uint32_t id = 0;
    bool full_screen = false;
    window_frame frame;  // with the window manager's decorations
    std::string document;
    std::string title;
    bool titled = true;  // false when the window has no title at all, not even an empty one
    std::string subrole;
    std::vector<std::string> sections;
    int children = 0;
};

struct front_window {
    pid_t pid = 0;  // 0 when the window names no process
    window_id window = 0;
};

struct input_source {
    std::string id;
    std::string localized_name;
};

// What a process is as an application: its bundle or desktop entry and the
// identifier that goes with it, else only its executable.
struct application_identity {
    pid_t pid = 0;
    std::filesystem::path bundle;  // the bundle folder or desktop entry file; empty when neither
    std::string bundle_id;
    std::filesystem::path executable;
};

class window_system {
public:
    virtual ~window_system() = default;

    // The active window and its process; none when no window is active.
    virtual std::optional<front_window> frontmost() = 0;
    // The windows of a process, in stacking order from the bottom.
    virtual int windows_of(pid_t pid, std::vector<window_info>& windows) = 0;
    virtual int minimize(window_id window) = 0;
    // Whether the window is in full screen; an error when the desktop cannot
    // put it there.
    virtual int full_screen(window_id window, bool& value) = 0;
    virtual int set_full_screen(window_id window, bool value) = 0;
    // window_ok when the window can be maximized (it has a zoom button).
    virtual int zoom_button(window_id window) = 0;
    // Toggles the maximized state.
    virtual int press_zoom(window_id window) = 0;

    virtual std::vector<input_source> input_sources() = 0;
    virtual std::optional<input_source> current_input_source() = 0;
    virtual int select_input_source(std::string const& id) = 0;

    // The windows of an application (its process's top-level windows), in
    // the window manager's list order.
    virtual int app_windows(pid_t pid, std::vector<app_window>& windows) = 0;
    // Its focused window: the active window when that is the application's,
    // else its topmost one; window_no_value when it has none.
    virtual int focused_app_window(pid_t pid, app_window& window) = 0;
    // Whether the window still exists.
    virtual bool window_listed(std::uint32_t id) = 0;
    // Makes the window the main and focused one and raises it.
    virtual int activate_window(std::uint32_t id) = 0;

    // Whether the process may read and drive other applications' windows.
    virtual bool accessibility_trusted() = 0;
    // The function is called on the backend's thread after each change of the
    // active window.
    virtual std::unique_ptr<subscription> watch_frontmost(std::function<void()> changed) = 0;
};

// The installed window system, else the X11 one.
window_system& windows();
void install_window_system(window_system* replacement);
window_system& x11_window_system();

// The application a process belongs to: the bundle that holds its
// executable, else the desktop entry (under the Applications folder or in
// the XDG applications folders) whose program it is.
application_identity identify_process(pid_t pid);

}  // namespace hvx::platform::desktop
