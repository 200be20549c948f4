// An opened camera: who it is (DeviceInfo), how its frames are captured (Capture, a video capture
// of the video library) and how its controls are addressed (Control). On this system a camera is
// a video capture node of the capture layer joined to its USB device; DeviceEnumerator lists
// them, and a camera is opened by its unique id: "0x" + the USB location id (8 hexadecimal
// digits) + vendor id + product id (4 each), or "v4l2:" + the node's bus info for a node without
// a USB device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/usb/usb_id.hpp"
#include "hvx/uvc/control.hpp"
#include "hvx/video/capture.hpp"
#include "hvx/video/on_demand_frame_getter.hpp"

namespace hvx::uvc {

struct DeviceInfo {
  std::string unique_id;
  std::string serial_number;  // empty when the device has none
  std::string name;
  UsbId usb_id;  // 0 when the platform gives none
};

// A capture of a camera: it is its own session, stream configuration and capture source.
class HVX_API Capture : public video::Stream,
                        public video::CaptureSession,
                        public video::CaptureStreamConfig,
                        public video::CaptureSource {
 public:
  ~Capture() override;
  video::CaptureSession& session() override { return *this; }
  const video::CaptureSession& session() const override { return *this; }
  video::CaptureConfig& config() override { return *this; }
  const video::CaptureConfig& config() const override { return *this; }
  video::CaptureSource& capture_source() override { return *this; }
  const video::CaptureSource& capture_source() const override { return *this; }
  // The stream configuration with its frame-rate operations.
  video::CaptureStreamConfig& stream_config() { return *this; }
  const video::CaptureStreamConfig& stream_config() const { return *this; }
};

class HVX_API Device {
 public:
  class HVX_API Impl {
   public:
    virtual ~Impl();
    virtual const DeviceInfo& GetInfo() const = 0;
    virtual Capture& GetCapture() = 0;
    virtual Control& GetControl() = 0;
  };

  // Opens the capture node of that unique id. Throws RuntimeErrorWithStackTrace
  // "uvc::Device: not device found with ID: " + id.
  explicit Device(const std::string& unique_id);
  explicit Device(std::unique_ptr<Impl> impl);
  Device(Device&& other) noexcept;
  Device& operator=(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  // A device that may be absent: an emulated one (with a warning), as on the original system.
  static Device OpenOptionallyPresentDevice(const std::string& unique_id);
  // The body the unique-id constructor opens, for owners of bodies (the fallback device).
  static std::unique_ptr<Impl> OpenImpl(const std::string& unique_id);

  const DeviceInfo& info() const { return impl_->GetInfo(); }
  // Built on first use; a failing construction is tried again by the next call.
  Capture& capture() { return impl_->GetCapture(); }
  Control& control() { return impl_->GetControl(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// The attached cameras, one at a time: Next until it gives null, OpenCurrent for one wanted.
class HVX_API DeviceEnumerator {
 public:
  DeviceEnumerator();
  ~DeviceEnumerator();
  DeviceEnumerator(const DeviceEnumerator&) = delete;
  DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;

  // The next camera, or null; the record belongs to the enumerator.
  const DeviceInfo* Next();
  // The camera Next returned last; throws LogicErrorWithStackTrace
  // "uvc::DeviceEnumerator: No valid current device to open" when there is none (or it was opened).
  Device OpenCurrent();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class HVX_API OnDemandFrameGetter {
 public:
  // A frame getter on the device's capture that keeps the device alive (destroyed after it).
  static std::shared_ptr<video::OnDemandFrameGetter> CreateSharedFromCamera(Device device);
  // Empty for an empty pointer.
  static std::shared_ptr<video::OnDemandFrameGetter> CreateSharedFromCamera(std::shared_ptr<Device> device);
};

}  // namespace hvx::uvc
