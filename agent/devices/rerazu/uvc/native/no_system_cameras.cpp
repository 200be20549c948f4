// Without the USB device layer the process sees no cameras of its own.
#include "uvc/enumeration.h"
namespace hvx::devices::uvc::util {
bool list_system_cameras(std::vector<camera_info>&) { return false; }
}  // namespace hvx::devices::uvc::util
