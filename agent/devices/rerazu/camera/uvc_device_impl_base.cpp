// The fields every camera implementation shares and the camera's persistence mode.
#include "agent/devices/rerazu/camera/uvc_device_impl_base.h"

#include <cstdlib>

namespace hvx::devices {

uvc_device_impl_base::uvc_device_impl_base(const camera_nameplate& row) : nameplate_(row) {}

uvc_device_impl_base::~uvc_device_impl_base() = default;

std::uint32_t uvc_device_impl_base::hardware_revision() const {
  return static_cast<std::uint32_t>(std::strtoul(hardware_revision_.c_str(), nullptr, 16));
}

// The cameras that keep their own settings do so from macOS 12 on; the agent runs only on
// systems past that version, and on Linux the question has no counterpart, so the row's
// flag alone decides.
int uvc_device_impl_base::persistence_mode() const { return nameplate_.hw_settings ? 1 : 0; }

}  // namespace hvx::devices
