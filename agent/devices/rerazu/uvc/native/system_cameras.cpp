// Placeholder replaced by the native enumeration below.
#include "uvc/enumeration.h"
namespace hvx::devices::uvc::util {
bool list_system_cameras(std::vector<camera_info>&) { return false; }
}
