// Coordinate conversions and the installed source; see screens.h.
#include "platform/screens/screens.h"

#include <atomic>
#include <cmath>

namespace hvx::platform::screens {
namespace {

// Chooses between the installed source and the X11 one, and converts positions by way of the first
// screen's root rectangle. The pointer is not owned, so an installed source must live until it is
// replaced.
std::atomic<source*> g_installed{nullptr};

pixel_rect primary_root(const std::vector<screen>& screens) {
    if (screens.empty()) return {};
    return screens.front().root;
}

}  // namespace

source& current() {
    source* installed = g_installed.load();
    return installed != nullptr ? *installed : x11_source();
}

void install(source* replacement) { g_installed.store(replacement); }

point desktop_from_root(const std::vector<screen>& screens, double root_x, double root_y) {
    pixel_rect const p = primary_root(screens);
    // Rows count from 0, hence the -1: on a primary 1080 high at the origin, row 810 becomes 1079
    // - 810 = 269.
    return point{root_x - p.x, (p.y + p.height - 1) - root_y};
}

point root_from_pointer(const std::vector<screen>& screens, double x, double y) {
    pixel_rect const p = primary_root(screens);
    return point{x + p.x, y + p.y};
}

pixel_rect root_from_desktop(const std::vector<screen>& screens, const rect& frame) {
    pixel_rect const p = primary_root(screens);
    // Works on edges, not pixel rows, so there is no -1: y 200 with height 400 gives 1080 - 600 =
    // 480.
    double const top = (p.y + p.height) - (frame.y + frame.height);
    return pixel_rect{static_cast<int>(std::lround(frame.x + p.x)), static_cast<int>(std::lround(top)),
                      static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height))};
}

}  // namespace hvx::platform::screens
