// The screens of the desktop as the macOS-shaped code sees them: frames in
// desktop coordinates (points, origin at the bottom-left corner of the
// primary screen, y growing upward), the primary screen first, a display
// number per screen and its backing scale factor; and the two notices that
// code waits for: the screen configuration changed, and the user's defaults
// changed. The X11 backend reads RandR monitors; tests use the recording fake
// (platform/screens/fake_screens.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::screens {

struct point {
    double x = 0;
    double y = 0;
    bool operator==(const point&) const = default;
};

struct rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const rect&) const = default;
    // The left and bottom edges belong to the rectangle, the right and top
    // edges do not.
    bool contains(point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

struct pixel_rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const pixel_rect&) const = default;
};

struct screen {
    rect frame;                 // desktop coordinates
    std::int64_t number = 0;    // the display number (X11: the monitor's name atom)
    double scale = 1.0;         // backing scale factor
    std::string name;           // the monitor's name
    pixel_rect root;            // the screen in the root window's pixels (y down)
    bool operator==(const screen&) const = default;
};

// One top-level window of the desktop's window list, bounds in pointer
// coordinates (points, origin at the top-left corner of the primary screen,
// y growing downward).
struct window_entry {
    std::uint64_t number = 0;  // the window's identifier
    std::int64_t pid = 0;      // the owning process, 0 when the window names none
    int layer = 0;
    rect bounds;
    bool on_screen = false;
    std::string name;
    bool operator==(const window_entry&) const = default;
};

// What changed.
enum class change { screens, user_defaults };

// Keeps a watch alive; destroying it ends it, and no call of its function is
// running afterwards (unless destroyed from inside that call).
class subscription {
public:
    virtual ~subscription() = default;
};

class source {
public:
    virtual ~source() = default;
    // The screens, the primary first; empty without a desktop.
    virtual std::vector<screen> screens() = 0;
    // The managed windows (the window manager's client list) in list order;
    // only those shown on screen when asked; none when the list cannot be
    // read.
    virtual std::optional<std::vector<window_entry>> windows(bool on_screen_only) = 0;
    // The function is called on the source's own thread after each change.
    virtual std::unique_ptr<subscription> watch(std::function<void(change)> changed) = 0;
};

// The installed source, else the X11 one on DISPLAY's server.
source& current();
// Puts a source in place of the X11 one until called with null.
void install(source* replacement);
source& x11_source();

// Desktop coordinates of a root-window pixel position and back, over the
// primary (first) screen: the pixel row r of the root lies at desktop
// y = (primary's root y + height - 1) - r, so that a position read and
// warped back lands on the same pixel. Without screens, the root's own
// origin stands for the primary's.
point desktop_from_root(const std::vector<screen>& screens, double root_x, double root_y);
// The root-window pixel position of the pointer coordinates (x, y down from
// the top of the primary screen).
point root_from_pointer(const std::vector<screen>& screens, double x, double y);
// The root-window pixel rectangle of a desktop rectangle.
pixel_rect root_from_desktop(const std::vector<screen>& screens, const rect& frame);

}  // namespace hvx::platform::screens
