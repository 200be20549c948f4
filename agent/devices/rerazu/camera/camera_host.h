// What the camera's settings persistence, routes and HID side channels use of the camera
// device that owns them. The camera device implements it; everything runs on the camera's
// worker thread.
#pragma once

#include <string>

#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "agent/devices/rerazu/camera/uvc_device_impl_base.h"

namespace hvx::devices {

class camera_host {
 public:
  virtual ~camera_host() = default;

  // The device id (the camera key): routes and log lines name the camera by it.
  virtual std::string device_id() const = 0;
  // Null while the camera is torn down.
  virtual uvc_device_impl_base* implementation() = 0;
  // The camera's resolved catalog row.
  virtual const camera_nameplate& camera_row() const = 0;
  // The serial number per-camera settings are kept under (made up from the native id for a
  // camera that reports none).
  virtual std::string settings_serial() const = 0;
  // The suite's management of the camera was switched on or off: the device shows it in its
  // box item when it has one.
  virtual void on_managed_changed() = 0;
};

}  // namespace hvx::devices
