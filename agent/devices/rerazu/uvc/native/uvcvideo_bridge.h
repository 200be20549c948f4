// Carries UVC requests to a camera the uvcvideo driver owns: extension units through
// its query ioctl, camera terminal and processing unit controls through V4L2 controls,
// with the V4L2 values put back into the UVC byte layouts the controls decode.
#pragma once

#include "uvc/native/uvcvideo_device.h"
#include "uvc/usb_control_platform.h"

namespace hvx::devices::uvc::native {

class uvcvideo_bridge {
 public:
  explicit uvcvideo_bridge(std::unique_ptr<uvcvideo_device> device) : device_(std::move(device)) {}

  transfer_result carry(control_setup const& setup, util::guid const& unit_guid, bytes& data);

 private:
  transfer_result extension_unit(requests code, std::uint8_t unit_id, std::uint8_t selector, bytes& data);
  transfer_result standard_control(bool terminal, requests code, std::uint8_t selector, bytes& data);

  std::unique_ptr<uvcvideo_device> device_;
};

}  // namespace hvx::devices::uvc::native
