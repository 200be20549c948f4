// The unique id under which a camera's capture node is known to DeviceEnumerator and opened by
// Device: the same text for every user of a node (the daemon's camera monitor reports arrivals
// and removals with it).
#pragma once

#include <string>

#include "hvx/core/export.hpp"

namespace hvx::platform::capture {
struct video_node;
}

namespace hvx::uvc {

// "0x" + the USB location id (8 hexadecimal digits) + vendor id + product id (4 each, lower
// case) for a node of a USB device; "v4l2:" + the node's bus info for one without.
HVX_API std::string UniqueIdOf(const platform::capture::video_node& node);

}  // namespace hvx::uvc
