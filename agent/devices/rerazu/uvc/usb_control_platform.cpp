// Framing of UVC class requests and the logs of failed ones.
#include "uvc/usb_control_platform.h"

#include "uvc/logging.h"

namespace hvx::devices::uvc {

std::array<std::uint8_t, 8> control_setup::packet() const {
  return {request_type,
          request,
          static_cast<std::uint8_t>(value & 0xFF),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index & 0xFF),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length & 0xFF),
          static_cast<std::uint8_t>(length >> 8)};
}

control_setup make_uvc_setup(requests code, std::uint8_t unit_id, std::uint8_t selector, std::uint8_t interface_number,
                             std::uint16_t length) {
  control_setup s;
  s.request_type = code == requests::SET_CUR ? setup_bits::class_interface_out : setup_bits::class_interface_in;
  s.request = static_cast<std::uint8_t>(code);
  s.value = static_cast<std::uint16_t>(selector << 8);
  s.index = static_cast<std::uint16_t>(unit_id << 8 | interface_number);
  s.length = length;
  return s;
}

bool usb_control_platform::send_raw_request(requests code, util::guid const& unit_guid, std::uint8_t unit_id,
                                            std::uint8_t selector, bytes& data) {
  if (!connected()) {
    UVC_LOG_ERROR(category_, "No interface to send request");
    return false;
  }
  if (data.size() > 0xFFFF) {
    UVC_LOG_ERROR(category_, "UVC operation 0x%02hhx - %hhu @ %hhu - failed: %08x", static_cast<std::uint8_t>(code),
                  selector, unit_id, 0xFFFFFFFFu);
    return false;
  }
  control_setup const setup =
      make_uvc_setup(code, unit_id, selector, interface_number_, static_cast<std::uint16_t>(data.size()));
  transfer_result const result = control_transfer(setup, unit_guid, data);
  switch (result.status) {
    case transfer_status::ok: return true;
    case transfer_status::stall:
      clear_stall();
      UVC_LOG_WARNING(category_, "UVC operation 0x%02hhx - %hhu @ %hhu - pipe stall", static_cast<std::uint8_t>(code),
                      selector, unit_id);
      return false;
    case transfer_status::error: break;
  }
  if (result.gone) mark_gone();
  UVC_LOG_ERROR(category_, "UVC operation 0x%02hhx - %hhu @ %hhu - failed: %08x", static_cast<std::uint8_t>(code),
                selector, unit_id, static_cast<unsigned>(result.code));
  return false;
}

}  // namespace hvx::devices::uvc
