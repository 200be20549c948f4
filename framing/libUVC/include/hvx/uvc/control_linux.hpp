// The transport under a camera's controls on this system: the first video-control interface
// (class 0x0E, subclass 0x01) of the camera's USB device, its class-specific descriptors read into
// the unit information, and every class request sent through the platform's UVC layer (the
// device bus, libusb while no driver holds the interface, the uvcvideo driver's ioctls while it
// does). Requests of one camera go one at a time; a failed one throws
// "ControlDarwin: Failed to perform a control request: " + its code (-errno, -32 for a stall) and
// leaves the control usable.
#pragma once

#include <memory>
#include <mutex>

#include "hvx/core/export.hpp"
#include "hvx/uvc/control.hpp"

namespace hvx::platform::usb {
struct usb_device;
class usb_service;
}  // namespace hvx::platform::usb

namespace hvx::platform::uvc {
class control_channel;
}

namespace hvx::uvc {

class HVX_API ControlLinux : public details::ControlImpl {
 public:
  // Throws RuntimeErrorWithStackTrace "NULL io_service_t" without a device, and the texts of the
  // interface and descriptor lookups. The device record is only read during construction.
  explicit ControlLinux(const platform::usb::usb_device* device,
                        std::shared_ptr<platform::usb::usb_service> service = nullptr);
  // Over a channel the caller opened (the uvcvideo path in tests).
  ControlLinux(const platform::usb::usb_device& device, std::unique_ptr<platform::uvc::control_channel> channel);
  ~ControlLinux() override;

  std::uint16_t GetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                        std::uint16_t length) const override;
  std::uint16_t SetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, const std::uint8_t* buffer,
                        std::uint16_t length) override;

  std::uint8_t interface_number() const { return interface_number_; }

 private:
  void ReadInterface(const platform::usb::usb_device& device);
  std::uint16_t Send(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                     std::uint16_t length) const;

  mutable std::mutex mutex_;
  std::unique_ptr<platform::uvc::control_channel> channel_;
  std::uint8_t interface_number_ = 0xFF;
};

}  // namespace hvx::uvc
