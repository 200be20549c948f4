// The system pointer as the controller side sees it: its location in desktop
// coordinates and the warp to pointer coordinates (y down from the top of
// the primary screen), always queued on the main queue.
#pragma once

#include "macos/PFView.h"

namespace hvx::highlights {

// The pointer's location in desktop coordinates; (0, 0) without a desktop.
PFPoint PFMouseLocation();
// Queued on the main queue, also when called on it: the pointer moves as
// the user would move it (a drag while a button is held).
void PZWarpMouseCursorPosition(double x, double y);

}  // namespace hvx::highlights
