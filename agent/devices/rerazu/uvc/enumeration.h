// Attached UVC cameras as records, the hashed native id that recognises a camera
// across enumerations, and lookup by that id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uvc/platform_impl.h"

namespace hvx::devices::uvc::util {

struct camera_info {
  std::uint16_t vendor_id = 0xFFFF;
  std::uint16_t product_id = 0xFFFF;
  std::string serial;
  std::string name;
  std::string native_id;
  std::shared_ptr<native_handle> handle;  // the camera's video-control interface
};

// Appends one record per attached camera.
bool list_cameras(std::vector<camera_info>& out);
// The first camera whose native id equals the text exactly.
bool find_camera(std::string const& native_id, camera_info& out);
// "!" and the first 16 characters of base64(SHA-256("%08x%04x%04x" of location, vid, pid));
// the location is the USB layer's locationID (hvx::platform::make_location_id).
std::string native_id_hash(std::uint16_t vid, std::uint16_t pid, int location);
bool reset_usb_port(camera_info const& camera);

// Where list_cameras takes its cameras from; the default picks the device bus when
// CADRO_DEVICE_BUS is set and the machine's USB devices otherwise.
using camera_source = std::function<bool(std::vector<camera_info>&)>;
void set_camera_source(camera_source source);

}  // namespace hvx::devices::uvc::util
