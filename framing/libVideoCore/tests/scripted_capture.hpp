// Test support: a capture whose behaviour the test scripts — the format it delivers when started,
// frames presented on a thread of the test's choosing, and calls counted.
#pragma once

#include <atomic>
#include <stdexcept>

#include "hvx/image/memory_frame.hpp"
#include "hvx/video/capture.hpp"

namespace hvx::video::testing {

// A capture that is its own session, configuration and source.
template <typename Config>
class SelfContainedCapture : public Stream, public CaptureSession, public Config, public CaptureSource {
 public:
  CaptureSession& session() override { return *this; }
  const CaptureSession& session() const override { return *this; }
  CaptureConfig& config() override { return *this; }
  const CaptureConfig& config() const override { return *this; }
  CaptureSource& capture_source() override { return *this; }
  const CaptureSource& capture_source() const override { return *this; }
};

class ScriptedCapture : public SelfContainedCapture<CaptureStreamConfig> {
 public:

  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const override {
    formats = {image::ColorFormat::NV12, image::ColorFormat::YUYV};
  }
  void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat) const override {
    sizes = {{640, 480}, {1280, 720}};
  }
  void DoSetRequestedFormat(image::ColorFormat format, const Size& size) override {
    ++format_requests;
    current = {format, size};
  }
  CaptureFormat DoGetCurrentFormat() const override { return current; }
  FPSRange DoGetSupportedFPS(image::ColorFormat, const Size&) const override { return {15, 30}; }
  void DoSetRequestedFPS(float value) override {
    ++fps_requests;
    fps = value;
  }
  float DoGetCurrentFPS() const override { return fps; }

  // Presents a frame of the delivered format whose time code is `code`.
  void PresentFrame(std::int64_t code) {
    image::MemoryFrame frame;
    frame.Allocate(delivered.color_format == image::ColorFormat::Invalid ? current.color_format : delivered.color_format,
                   delivered.size.width > 0 ? delivered.size : current.size);
    frame.Fill(static_cast<std::uint8_t>(code));
    frame.SetTimeCode(Timecode{code});
    SurfacePresent(frame);
  }

  CaptureFormat current{image::ColorFormat::NV12, {640, 480}};
  // What the capture delivers when started; by default what was requested.
  CaptureFormat delivered;
  bool start_surfaces = true;
  float fps = 30;
  std::atomic<int> starts{0}, stops{0}, format_requests{0}, fps_requests{0};

 protected:
  void DoStart() override {
    ++starts;
    CaptureFormat format = delivered.color_format == image::ColorFormat::Invalid ? current : delivered;
    if (start_surfaces) SurfaceStart({format.color_format, format.size, 0});
  }
  void DoStop() override {
    ++stops;
    SurfaceStop();
  }
};

}  // namespace hvx::video::testing
