// The camera platform on the suite's USB device layer: class requests on endpoint 0 of
// the video-control interface through the chosen backend (the kernel's devices or the
// device bus), and the uvcvideo driver's ioctls where that driver owns the interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_service.hpp"
#include "uvc/usb_control_platform.h"

namespace hvx::devices::uvc {

namespace native {
class uvcvideo_bridge;
}

// One camera's video-control interface as the USB device layer reports it.
class usb_interface_handle : public native_handle {
 public:
  usb_interface_handle(platform::usb::usb_device device, int interface_number)
      : device(std::move(device)), interface_number(interface_number) {}

  platform::usb::usb_device device;
  int interface_number;
};

class usb_platform_impl : public usb_control_platform {
 public:
  // Opens devices through the process's USB service unless given another.
  explicit usb_platform_impl(std::shared_ptr<platform::usb::usb_service> service = nullptr);
  ~usb_platform_impl() override;

  bool init(std::shared_ptr<native_handle> handle) override;
  bool get_topology_info(topology_info& out) override;
  usb_speed get_speed() override;

 protected:
  bool connected() const override;
  transfer_result control_transfer(control_setup const& setup, util::guid const& unit_guid, bytes& data) override;
  void clear_stall() override;

 private:
  void close();
  // The video node of the interface when the uvcvideo driver owns it, else empty.
  std::string uvcvideo_node(platform::usb::usb_device const& device) const;

  std::shared_ptr<platform::usb::usb_service> service_;
  std::unique_ptr<platform::usb::usb_device_handle> usb_;
  std::unique_ptr<native::uvcvideo_bridge> uvcvideo_;
  bytes control_block_;
  std::uint8_t interrupt_endpoint_ = 0;  // 0: the interface has none
  usb_speed speed_ = usb_speed::unknown;
};

namespace util {
struct camera_info;
// One record per video-control interface of the service's devices (what list_cameras
// returns by default, with the process's own USB service).
bool list_usb_cameras(platform::usb::usb_service& service, std::vector<camera_info>& out);
}  // namespace util

}  // namespace hvx::devices::uvc
