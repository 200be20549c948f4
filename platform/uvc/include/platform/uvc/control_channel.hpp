// The video-control interface of one camera, opened through the process's device backend: on
// the device bus, usb_control requests; on the kernel's devices, libusb class requests while no
// driver is bound to the interface, or the uvcvideo bridge when that driver owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/usb/usb_service.hpp"
#include "platform/uvc/uvc_request.hpp"
#include "platform/uvc/uvcvideo_bridge.hpp"

namespace hvx::platform::uvc {

class control_channel {
 public:
  // Null with the reason when the interface cannot be opened. Requests are sent with the given
  // interface number in wIndex.
  static std::unique_ptr<control_channel> open(std::shared_ptr<usb::usb_service> service,
                                               const usb::usb_device& device, std::uint8_t interface_number,
                                               std::string& error);
  // Over a bridge of the caller's (tests of the uvcvideo path).
  explicit control_channel(std::unique_ptr<uvcvideo_bridge> bridge, std::uint8_t interface_number);
  control_channel(std::unique_ptr<usb::usb_device_handle> usb, std::uint8_t interface_number);
  ~control_channel();

  // data.size() is wLength: the bytes SET_CUR sends, the buffer a GET fills (a short answer
  // leaves the rest as it was); `length` receives the bytes moved.
  result transfer(const request& r, std::span<std::uint8_t> data, std::size_t* length = nullptr);
  // Clears a halted endpoint after a stall; nothing to do under the uvcvideo driver.
  bool clear_halt(std::uint8_t endpoint, std::string& error);
  bool uses_uvcvideo() const { return bridge_ != nullptr; }
  std::uint8_t interface_number() const { return interface_number_; }

 private:
  std::unique_ptr<usb::usb_device_handle> usb_;
  std::unique_ptr<uvcvideo_bridge> bridge_;
  std::uint8_t interface_number_;
};

// The capture node (/dev/videoN, index 0) that the uvcvideo driver hangs under the interface
// when it is bound to it; empty on the device bus, for another driver or none.
std::string uvcvideo_node(const usb::usb_device& device, int interface_number);

}  // namespace hvx::platform::uvc
