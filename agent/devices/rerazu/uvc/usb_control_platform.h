// The part every backend shares: a UVC request framed as a USB class request on
// endpoint 0 of the video-control interface, with its stall and error reports.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "uvc/platform_impl.h"

namespace hvx::devices::uvc {

struct control_setup {
  std::uint8_t request_type = 0;  // bmRequestType
  std::uint8_t request = 0;       // bRequest
  std::uint16_t value = 0;        // wValue
  std::uint16_t index = 0;        // wIndex
  std::uint16_t length = 0;       // wLength

  // The 8-byte SETUP packet as it goes on the wire (little-endian words).
  std::array<std::uint8_t, 8> packet() const;
  bool operator==(control_setup const&) const = default;
};

namespace setup_bits {
inline constexpr std::uint8_t class_interface_out = 0x21;
inline constexpr std::uint8_t class_interface_in = 0xA1;
}  // namespace setup_bits

// SET_CUR goes host-to-device, every other request device-to-host; the selector is the
// high byte of wValue and the unit id the high byte of wIndex.
control_setup make_uvc_setup(requests code, std::uint8_t unit_id, std::uint8_t selector, std::uint8_t interface_number,
                             std::uint16_t length);

enum class transfer_status { ok, stall, error };

struct transfer_result {
  transfer_status status = transfer_status::ok;
  int code = 0;       // the backend's error code, for the log
  bool gone = false;  // the error says that the camera is no longer there
};

class usb_control_platform : public platform_impl {
 public:
  bool send_raw_request(requests code, util::guid const& unit_guid, std::uint8_t unit_id, std::uint8_t selector,
                        bytes& data) final;

  std::uint8_t interface_number() const { return interface_number_; }

 protected:
  explicit usb_control_platform(char const* log_category) : category_(log_category) {}

  // Whether init has opened the interface.
  virtual bool connected() const = 0;
  // Carries one request; on success data holds the answer of a GET (short answers leave
  // the rest zero).
  virtual transfer_result control_transfer(control_setup const& setup, util::guid const& unit_guid, bytes& data) = 0;
  // Called after a stall was reported.
  virtual void clear_stall() {}

  std::uint8_t interface_number_ = 0;

 private:
  char const* category_;
};

}  // namespace hvx::devices::uvc
