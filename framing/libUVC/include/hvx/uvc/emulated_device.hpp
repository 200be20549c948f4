// A camera without hardware: frames of one colour at a steady rate from a stream thread of its
// own, every control request refused. It stands in for a device that may be absent and keeps a
// fallback device's consumers fed while no real camera is attached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/image/color.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/uvc/device.hpp"

namespace hvx::uvc {

namespace details {
// The stream's period in nanoseconds: 1 / rate in single precision (a rate of about 0 is 30).
HVX_API std::int64_t EmulatedStreamPeriod(float fps);
}  // namespace details

class HVX_API EmulatedDeviceImpl : public Device::Impl, private Capture, private details::ControlImpl {
 public:
  explicit EmulatedDeviceImpl(const std::string& unique_id);
  ~EmulatedDeviceImpl() override;

  void UpdateInfo(DeviceInfo info);
  // Both lists sorted and without repeats; refuses an Invalid format or an empty size.
  void SetSupportedFormats(std::vector<image::ColorFormat> formats, std::vector<Size> resolutions);
  // Used from the next start of the stream.
  void SetFillColor(const Color& color);

  const DeviceInfo& GetInfo() const override { return info_; }
  Capture& GetCapture() override { return *this; }
  Control& GetControl() override { return *this; }

  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const override;
  void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const override;
  void DoSetRequestedFormat(image::ColorFormat format, const Size& size) override;
  video::CaptureFormat DoGetCurrentFormat() const override;
  FPSRange DoGetSupportedFPS(image::ColorFormat format, const Size& size) const override;
  void DoSetRequestedFPS(float fps) override;
  float DoGetCurrentFPS() const override;

  std::uint16_t GetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                        std::uint16_t length) const override;
  std::uint16_t SetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, const std::uint8_t* buffer,
                        std::uint16_t length) override;

 protected:
  void DoStart() override;
  void DoStop() override;

 private:
  void RunStream();

  DeviceInfo info_;
  std::vector<image::ColorFormat> formats_;
  std::vector<Size> resolutions_;
  image::ColorFormat requested_format_ = image::ColorFormat::Invalid;
  Size requested_size_{0, 0};
  float requested_fps_ = 0;
  Color fill_{ColorYUV{0, 128, 128}};
  image::MemoryFrame frame_;
  bool running_ = false;
  std::thread thread_;
  std::mutex pacing_mutex_;
  std::condition_variable pacing_;
  mutable std::shared_mutex lock_;
};

}  // namespace hvx::uvc
