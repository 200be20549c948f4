// One UVC class request to a camera's video-control interface as every user of this layer
// sends it: the request code, the unit it addresses and what kind of unit that is (the
// uvcvideo driver reaches the standard units and the extension units by different ioctls),
// and the outcome with an errno value for what failed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/usb/usb_service.hpp"

namespace hvx::platform::uvc {

// bRequest codes of the UVC class requests.
inline constexpr std::uint8_t set_cur = 0x01;
inline constexpr std::uint8_t get_cur = 0x81;
inline constexpr std::uint8_t get_min = 0x82;
inline constexpr std::uint8_t get_max = 0x83;
inline constexpr std::uint8_t get_res = 0x84;
inline constexpr std::uint8_t get_len = 0x85;
inline constexpr std::uint8_t get_info = 0x86;
inline constexpr std::uint8_t get_def = 0x87;

// bmRequestType of a class request to an interface: SET_CUR goes host to device, every GET
// device to host.
inline constexpr std::uint8_t class_interface_out = 0x21;
inline constexpr std::uint8_t class_interface_in = 0xA1;

enum class unit_kind { camera_terminal, processing_unit, extension_unit };

struct request {
  std::uint8_t code = get_cur;
  unit_kind kind = unit_kind::extension_unit;
  std::uint8_t unit_id = 0;
  std::uint8_t selector = 0;
};

// The control transfer's setup: wValue the selector in the high byte, wIndex the unit id in the
// high byte and the interface number in the low byte, wLength the data's length.
usb::control_request make_setup(const request& r, std::uint8_t interface_number, std::uint16_t length);

enum class status { ok, stall, error };

struct result {
  status state = status::ok;
  int error = 0;     // errno value: EPIPE for a stall, the failure's otherwise
  std::string text;  // what failed, for the log
  bool ok() const { return state == status::ok; }
  static result failure(int error, std::string text) { return {status::error, error, std::move(text)}; }
};

}  // namespace hvx::platform::uvc
