// The desktop's system pointer for the library's runtime, served by the
// input-synthesis layer's pointer moves.
#pragma once

#include <memory>

#include "macos/PFDesktop.h"

namespace hvx::highlights {

std::unique_ptr<PFPointer> PFMakeDesktopPointer();

}  // namespace hvx::highlights
