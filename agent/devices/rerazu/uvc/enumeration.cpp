// Camera enumeration through the chosen source, and the native id hash.
#include "uvc/enumeration.h"

#include "uvc/crypto.h"
#include "uvc/logging.h"
#include "uvc/string_helper.h"

namespace hvx::devices::uvc::util {

bool list_system_cameras(std::vector<camera_info>& out);  // native/system_cameras.cpp

namespace {

constexpr char category[] = "hvx.uvc.util";
constexpr std::size_t hash_characters = 16;

camera_source& source() {
  static camera_source instance;
  return instance;
}

}  // namespace

void set_camera_source(camera_source s) { source() = std::move(s); }

bool list_cameras(std::vector<camera_info>& out) {
  camera_source const& s = source();
  return s ? s(out) : list_system_cameras(out);
}

bool find_camera(std::string const& native_id, camera_info& out) {
  std::vector<camera_info> cameras;
  if (!list_cameras(cameras)) return false;
  for (camera_info const& c : cameras) {
    if (c.native_id == native_id) {
      out = c;
      return true;
    }
  }
  return false;
}

std::string native_id_hash(std::uint16_t vid, std::uint16_t pid, int location) {
  std::string const text = string_helper::format("%08x%04x%04x", static_cast<unsigned>(location), vid, pid);
  std::string encoded;
  if (!crypto::sha256_base64(text, encoded)) {
    UVC_LOG_ERROR(category, "Failed to calculate hash of the devices native id.");
    return {};
  }
  return "!" + encoded.substr(0, hash_characters);
}

bool reset_usb_port(camera_info const&) {
  UVC_LOG_ERROR(category, "reset_usb_port is not implemented for this platform");
  return false;
}

}  // namespace hvx::devices::uvc::util
