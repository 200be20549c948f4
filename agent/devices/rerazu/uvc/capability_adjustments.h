// Fixed zoom and pan-tilt adjustments for a few other firms' cameras whose controls do
// not tell the whole story.
#pragma once

#include <cstdint>
#include <optional>

namespace hvx::devices::uvc {

struct capability_adjustment {
  std::optional<std::uint32_t> zoom_factor;
  bool pan_and_tilt_on_min_zoom = false;  // only ever switched on
};

// The adjustment of one camera model, or nothing for every other camera.
std::optional<capability_adjustment> find_capability_adjustment(std::uint16_t vid, std::uint16_t pid);

// Applies the adjustment to a capability message (Rerazu.CameraCapability or any type
// with the same setters), overriding what was filled before.
template <typename CameraCapability>
void apply_capability_adjustments(std::uint16_t vid, std::uint16_t pid, CameraCapability& capability) {
  std::optional<capability_adjustment> const found = find_capability_adjustment(vid, pid);
  if (!found) return;
  if (found->zoom_factor) capability.set_zoom_factor(*found->zoom_factor);
  if (found->pan_and_tilt_on_min_zoom) capability.set_pan_and_tilt_on_min_zoom(true);
}

}  // namespace hvx::devices::uvc
