// The out-of-line parts of the control families: pan/tilt and the exposure mode.
#include "uvc/families.h"

namespace hvx::devices::uvc {

// The shared sequence fills pan's record and, through the decoders, tilt's ranges.
bool raw_pan_tilt::query_capability() {
  // Must run first: caps_.info, copied below, is what this call obtains for pan and tilt together.
  // On failure the tilt record's info, modes and queried flag stay as they were.
  if (!raw_control::query_capability()) return false;
  tilt_capability.info = caps_.info;
  if (caps_.info & info_bits::set_supported) tilt_capability.modes |= mode_bits::manual;
  tilt_capability.queried = true;
  return true;
}

void raw_pan_tilt::value_from_uvc(bytes const& data) {
  // One 8-byte answer is split at offset 4. An answer of only 4 bytes gives tilt 0, because
  // read_le counts missing bytes as 0.
  pan = read_le<std::int32_t>(data, 0);
  tilt = read_le<std::int32_t>(data, 4);
}

void raw_pan_tilt::value_to_uvc(bytes& data) const {
  write_le<std::int32_t>(data, pan, 0);
  write_le<std::int32_t>(data, tilt, 4);
}

void raw_pan_tilt::min_from_uvc(bytes const& data) {
  caps_.minimum = read_le<std::int32_t>(data, 0);
  tilt_capability.minimum = read_le<std::int32_t>(data, 4);
}

void raw_pan_tilt::max_from_uvc(bytes const& data) {
  caps_.maximum = read_le<std::int32_t>(data, 0);
  tilt_capability.maximum = read_le<std::int32_t>(data, 4);
}

void raw_pan_tilt::res_from_uvc(bytes const& data) {
  caps_.resolution = read_le<std::int32_t>(data, 0);
  tilt_capability.resolution = read_le<std::int32_t>(data, 4);
}

void raw_pan_tilt::def_from_uvc(bytes const& data) {
  caps_.default_value = read_le<std::int32_t>(data, 0);
  tilt_capability.default_value = read_le<std::int32_t>(data, 4);
}

void raw_auto_exposure_mode::res_from_uvc(bytes const& data) {
  std::uint8_t const modes = byte_at(data, 0);
  // Flags are set here but not cleared, so a mode reported once stays supported after later
  // queries. An answer of 0x0A sets auto (2) and aperture priority (8).
  if (modes & mode_manual) manual_supported = true;
  if (modes & mode_auto) auto_supported = true;
  if (modes & mode_shutter_priority) shutter_priority_supported = true;
  if (modes & mode_aperture_priority) aperture_priority_supported = true;
}

}  // namespace hvx::devices::uvc
