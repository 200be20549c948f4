// The daemon's one object for a connected auto-framing camera: its vendor HID interface (events,
// commands, snapshot status), its vendor bulk interface (snapshots) and its UVC extension units
// (pan, tilt, zoom, home position, main-stream size). It answers the snapshot protocol through
// its frame getter and reports the camera's events to a notification receiver.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hvx/camera/ptz_control.hpp"
#include "hvx/hid/hid_device.hpp"
#include "hvx/image/camera_frame_getter.hpp"
#include "hvx/keen_frame/interfaces.hpp"
#include "hvx/usb/usb_device.hpp"
#include "hvx/uvc/control.hpp"
#include "hvx/uvc/device.hpp"

namespace hvx::keen_frame::fennrick {

class FennrickDevice : public MainstreamControl, public image::PtzCameraFrameGetter {
 public:
  ~FennrickDevice() override;

  virtual void SetNotificationReceiver(std::shared_ptr<NotificationReceiver> receiver) = 0;
  virtual void SetHidErrorCallback(std::function<void(std::string_view)> callback) = 0;
  virtual void SetHomeChangedCallback(std::function<void(PanTilt)> callback) = 0;
  virtual PanTilt GetCurrentHome() = 0;
  virtual void SetSnapshotEnabled(bool enabled) = 0;
  virtual bool is_mainstream_running() const = 0;
  virtual const usb::DeviceInfo& info() const = 0;
  virtual const std::shared_ptr<uvc::UnitControl>& uvc_unit_control() const = 0;
  virtual const std::shared_ptr<uvc::UnitInfo>& uvc_unit_control_info() const = 0;
  // A camera that cannot go home says so in the log.
  virtual void TriggerGoHome();
  virtual void AllowSnapshotRequestDuringMovement(bool allow) = 0;
  virtual void SetClearHaltEndpointAfterFailure(bool clear) = 0;

  // Each runs the start-up with snapshots on.
  static std::shared_ptr<FennrickDevice> Create(std::shared_ptr<uvc::Device> device);
  static std::shared_ptr<FennrickDevice> Create(std::shared_ptr<uvc::Device> device, hid::Device hid, usb::Device usb);
  static std::shared_ptr<FennrickDevice> Create(std::shared_ptr<uvc::UnitControl> control,
                                                std::shared_ptr<uvc::UnitInfo> info, UsbId id, std::string serial);
  static std::shared_ptr<FennrickDevice> Create(std::shared_ptr<uvc::UnitControl> control,
                                                std::shared_ptr<uvc::UnitInfo> info, hid::Device hid, usb::Device usb);
};

std::shared_ptr<FennrickDevice> CreateFennrickDeviceWithSnapshotDisabled(std::shared_ptr<uvc::UnitControl> control,
                                                                         std::shared_ptr<uvc::UnitInfo> info, UsbId id,
                                                                         std::string serial);

// The device's PTZ control, sharing ownership of the device.
std::shared_ptr<PTZControl> MakeSharedPTZControl(const std::shared_ptr<FennrickDevice>& device);

}  // namespace hvx::keen_frame::fennrick
