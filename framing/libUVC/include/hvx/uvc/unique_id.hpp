// The unique id under which a camera's capture node is known to DeviceEnumerator and opened by
// Device: the same text for every user of a node (the daemon's camera monitor reports arrivals
// and removals with it), and the capture service those nodes come from.
#pragma once

#include <memory>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx::platform::capture {
struct video_node;
class video_service;
}

namespace hvx::uvc {

// "0x" + the USB location id (8 hexadecimal digits) + vendor id + product id (4 each, lower
// case) for a node of a USB device; "v4l2:" + the node's bus info for one without.
HVX_API std::string UniqueIdOf(const platform::capture::video_node& node);

// The capture service whose nodes DeviceEnumerator lists and Device opens: this library's own, on
// its own connection to the device bus. A watch of camera arrivals must be on it, so that every
// node it reports can be opened at once (another service of the process may be behind or ahead).
HVX_API std::shared_ptr<platform::capture::video_service> VideoService();

}  // namespace hvx::uvc
