// A camera whose consumers never see the hardware come and go: an emulated device runs while no
// real device is set (or the real one failed to start), and frames reach the consumers' surfaces
// from whichever device is current through one forwarding surface. A real device hands its
// identity, formats and stream format to the emulated one, so a fallback continues in them.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/uvc/emulated_device.hpp"

namespace hvx::uvc {

class HVX_API DeviceWithEmulatedFallback : public Device::Impl, private Capture {
 public:
  class ProxySurface;

  explicit DeviceWithEmulatedFallback(const std::string& unique_id);
  ~DeviceWithEmulatedFallback() override;

  bool HasRealDevice() const { return has_real_.load(); }
  // Puts the device (may be empty) in place of the previous real one, which is returned. Not to
  // be called from a surface callback of this device.
  std::unique_ptr<Device::Impl> SetRealDevice(std::unique_ptr<Device::Impl> device);
  void SetFallbackSupportedFormats(std::vector<image::ColorFormat> formats, std::vector<Size> resolutions);
  void SetFallbackFillColor(const Color& color);

  const DeviceInfo& GetInfo() const override { return dummy_.GetInfo(); }
  Capture& GetCapture() override { return *this; }
  Control& GetControl() override;

  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const override;
  void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const override;
  void DoSetRequestedFormat(image::ColorFormat format, const Size& size) override;
  video::CaptureFormat DoGetCurrentFormat() const override;
  FPSRange DoGetSupportedFPS(image::ColorFormat format, const Size& size) const override;
  void DoSetRequestedFPS(float fps) override;
  float DoGetCurrentFPS() const override;

 protected:
  void DoStart() override;
  void DoStop() override;

 private:
  // The stream configuration of the current source: the real device's when one is set.
  const video::CaptureStreamConfig& CurrentConfig() const;
  void StartDummyIfWanted();

  EmulatedDeviceImpl dummy_;
  mutable std::shared_mutex lock_;
  std::unique_ptr<Device::Impl> real_;
  std::atomic<bool> has_real_{false};
  // The real device did not start: the dummy feeds the consumers and the proxy is off its source.
  bool real_start_failed_ = false;
  std::shared_ptr<ProxySurface> proxy_;
};

}  // namespace hvx::uvc
