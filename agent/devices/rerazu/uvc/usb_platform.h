// The camera platform on the suite's USB device layer: class requests on endpoint 0 of
// the video-control interface through the chosen backend (the kernel's devices or the
// device bus), and the uvcvideo driver's ioctls where that driver owns the interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_service.hpp"
#include "platform/uvc/control_channel.hpp"
#include "uvc/usb_control_platform.h"

namespace hvx::devices::uvc {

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

  std::shared_ptr<platform::usb::usb_service> service_;
  std::unique_ptr<platform::uvc::control_channel> channel_;
  bytes control_block_;
  std::uint8_t interrupt_endpoint_ = 0;  // 0: the interface has none
  usb_speed speed_ = usb_speed::unknown;
};

// How the uvcvideo driver reaches the unit of that GUID: the two standard units through V4L2
// controls, every other unit as an extension unit.
platform::uvc::unit_kind unit_kind_of(util::guid const& unit_guid);

namespace util {
struct camera_info;
// One record per video-control interface of the service's devices (what list_cameras
// returns by default, with the process's own USB service).
bool list_usb_cameras(platform::usb::usb_service& service, std::vector<camera_info>& out);
}  // namespace util

}  // namespace hvx::devices::uvc
