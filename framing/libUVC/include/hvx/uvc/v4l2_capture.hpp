// The capture of a camera's video node: its formats read once into a sorted cache, a requested
// colour format, size and frame rate mapped onto one of them and one of its frame-rate ranges,
// and streaming into pixel-buffer frames presented to the capture surfaces from the capture
// thread. Each start decides afresh whether the device's time stamps are used, warns once per
// kind of unusable picture and reports at most one about-to-stop when the stream fails.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/uvc/device.hpp"

namespace hvx::platform::capture {
class video_device;
class video_service;
struct video_node;
struct captured_frame;
}  // namespace hvx::platform::capture

namespace hvx::uvc {

class HVX_API V4L2Capture : public Capture {
 public:
  // One frame-rate range of a device format: rates in frames per second, durations as the
  // device's fractions of a second (the fastest frame at max rate, the slowest at min rate).
  struct FrameRateRange {
    float min_rate = 0;
    float max_rate = 0;
    std::uint32_t min_duration_numerator = 0;  // 1 / max_rate
    std::uint32_t min_duration_denominator = 0;
    std::uint32_t max_duration_numerator = 0;  // 1 / min_rate
    std::uint32_t max_duration_denominator = 0;
  };
  struct CaptureDeviceFormat {
    image::ColorFormat color_format = image::ColorFormat::Invalid;
    Size size;
    std::vector<FrameRateRange> ranges;  // sorted
    std::uint32_t fourcc = 0;
  };

  // Opens the node through the process's capture layer (or the given service). A node this user
  // may not open gives a capture that streams nothing ("uvc::Capture: access to camera is
  // denied"); any other failure throws "Failed to create AVCapture Device Input: " + reason.
  explicit V4L2Capture(const platform::capture::video_node& node,
                       std::shared_ptr<platform::capture::video_service> service = nullptr);
  ~V4L2Capture() override;

  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const override;
  void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const override;
  void DoSetRequestedFormat(image::ColorFormat format, const Size& size) override;
  video::CaptureFormat DoGetCurrentFormat() const override;
  FPSRange DoGetSupportedFPS(image::ColorFormat format, const Size& size) const override;
  void DoSetRequestedFPS(float fps) override;
  float DoGetCurrentFPS() const override;
  void DoSetRequestedStreamFormat(image::ColorFormat format, const Size& size, float fps) override;

  // The active format's colour format and size, bytes per line 0.
  image::FrameFormat CurrentFrameFormat() const;
  void InitCaptureFormats() const;
  const std::vector<CaptureDeviceFormat>& capture_formats() const;

  // Buffers requested for a stream.
  static constexpr unsigned StreamBuffers = 4;

 protected:
  void DoStart() override;
  void DoStop() override;

 private:
  void OnFrame(const platform::capture::captured_frame& frame);
  void OnStreamError(int error);
  // The time-source decision and the time stamp and time code of one picture.
  std::pair<std::chrono::steady_clock::time_point, Timecode> TimesOf(const platform::capture::captured_frame& frame);

  std::unique_ptr<platform::capture::video_device> device_;
  std::string description_;
  mutable std::vector<CaptureDeviceFormat> formats_;
  float requested_fps_ = 0;

  // Delivery state, reset by every start; only the capture thread touches it while streaming.
  bool timestamp_source_detected_ = false;
  bool use_sample_timestamp_ = false;
  bool use_sample_timecode_ = false;
  bool did_warn_plane_count_ = false;
  std::atomic<bool> error_stop_notified_{false};
  // Whether the session runs, as the capture thread sees it.
  std::atomic<bool> running_{false};
};

}  // namespace hvx::uvc
