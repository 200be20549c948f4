// The system pointer; see PZMouse.h.
#include "macos/PZMouse.h"

#include "macos/PFDesktop.h"

namespace hvx::highlights {

PFPoint PFMouseLocation() {
    auto* pointer = PFCurrentDesktop().pointer;
    if (pointer == nullptr) return PFPoint{0, 0};
    auto root = pointer->location();
    if (!root) return PFPoint{0, 0};
    return platform::screens::desktop_from_root(PFScreens(), root->x, root->y);
}

void PZWarpMouseCursorPosition(double x, double y) {
    PFMainQueueGet().async([x, y] {
        auto* pointer = PFCurrentDesktop().pointer;
        if (pointer == nullptr) return;
        pointer->moveTo(platform::screens::root_from_pointer(PFScreens(), x, y));
    });
}

}  // namespace hvx::highlights
