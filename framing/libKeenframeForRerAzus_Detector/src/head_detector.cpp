// The head detector and the normalised region detector beneath it.
#include "hvx/keen_frame/web_cam/head_detector.hpp"

#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"

namespace hvx::keen_frame::web_cam {

// Finds head regions in two layers. The inner detector converts a frame when it is fed, then
// scales it, runs the engine and maps the regions to the requested coordinate size in Process. The
// outer one supplies that fixed size and joins the regions with the capture time and time code of
// the frame fed last. A frame therefore has to be fed before Process, and feeding another one
// first replaces the pending time.
NormalizedRoiDetector::~NormalizedRoiDetector() = default;
HeadDetector::~HeadDetector() = default;

namespace {

class NormalizedRoiDetectorImpl final : public NormalizedRoiDetector {
 public:
  NormalizedRoiDetectorImpl(std::unique_ptr<image::YuvToRgbConverterScaler> converter,
                            std::unique_ptr<detect::RoiEngine> engine)
      : converter_(std::move(converter)),
        engine_(std::move(engine)),
        heatmap_engine_(dynamic_cast<detect::RoiHeatmapEngine*>(engine_.get())),
        processing_size_(engine_->GetProcessingSize()) {}

  // Only the colour conversion is done here; scaling and inference wait for Process. The size is
  // stored after the conversion, so an exception from the converter leaves the previous size in
  // place.
  void FeedFrame(const image::Frame& frame, const Size& size) override {
    {
      perf::ScopedDuration timed(PerformanceMetric::Get(), "ConvertFrameToRgb");
      converter_->FeedFrame(frame);
    }
    coordinate_size_ = size;
  }

  std::span<const Rect2f> Process() override {
    {
      perf::ScopedDuration timed(PerformanceMetric::Get(), "ScaleRgbFrame");
      converter_->RetrieveScaledRgbFrame(rgb_frame_, processing_size_);
    }
    {
      perf::ScopedDuration timed(PerformanceMetric::Get(), "HeadDetectionInference");
      engine_->ProcessFrame(engine_rects_, rgb_frame_);
    }
    // The axes have separate factors because the two sizes may differ in aspect ratio. From an
    // engine size of 320x240 to 1280x720 they are 4 and 3, so {10, 10, 20, 20} becomes {40, 30,
    // 80, 60}.
    const float fx = static_cast<float>(coordinate_size_.width) / static_cast<float>(processing_size_.width);
    const float fy = static_cast<float>(coordinate_size_.height) / static_cast<float>(processing_size_.height);
    scaled_rects_.clear();
    for (const Rect2f& r : engine_rects_) scaled_rects_.push_back({r.x * fx, r.y * fy, r.width * fx, r.height * fy});
    return scaled_rects_;
  }

  bool IsHeatmapDetector() const override { return heatmap_engine_ != nullptr; }

  const image::Frame& GetLastHeatmap() const override {
    if (!heatmap_engine_) {
      throw LogicErrorWithStackTrace(
          "KF4RerAzu doesn't contain a RoiHeatmapEngine, so no Heatmap is available, contains: " +
          boost::core::demangle(typeid(detect::RoiEngine).name()));
    }
    return heatmap_engine_->GetLastHeatmap();
  }

  std::span<const image::ColorFormat> SupportedInputColorFormats() const override {
    return converter_->SupportedInputColorFormats();
  }

 private:
  std::unique_ptr<image::YuvToRgbConverterScaler> converter_;
  std::unique_ptr<detect::RoiEngine> engine_;
  // Points at the object owned by engine_, or is null when that engine offers no heatmap. It must
  // stay declared after engine_, because its initialiser casts from it.
  detect::RoiHeatmapEngine* heatmap_engine_;
  Size processing_size_;
  image::MemoryFrame rgb_frame_;
  std::vector<Rect2f> engine_rects_;
  std::vector<Rect2f> scaled_rects_;
  Size coordinate_size_;
};

class HeadDetectorImpl final : public HeadDetector {
 public:
  HeadDetectorImpl(std::unique_ptr<NormalizedRoiDetector> detector, const Size& size)
      : detector_(std::move(detector)), size_(size) {
    HVX_LOG_INFO() << "HeadDetector created";
  }

  // The time and time code are recorded only once the detector has accepted the frame, so a failed
  // feed does not relabel the earlier one.
  void FeedFrame(const image::Frame& frame) override {
    detector_->FeedFrame(frame, size_);
    pending_time_point_ = frame.capture_time();
    pending_timecode_ = frame.time_code();
  }

  // Without a FeedFrame since the last Process the detection carries the zero time point and
  // time code 0.
  HeadsDetection Process() override {
    std::span<const Rect2f> rects = detector_->Process();
    HeadsDetection detection;
    // Copied because the span refers to the inner detector's buffer, which its next Process
    // refills.
    for (const Rect2f& r : rects) detection.heads.push_back(r);
    detection.time_point = pending_time_point_.value_or(std::chrono::steady_clock::time_point{});
    detection.timecode = pending_time_point_ ? pending_timecode_ : Timecode{};
    // Cleared last, so if inference or the copying above throws, the frame's time is still pending
    // for another Process.
    pending_time_point_.reset();
    return detection;
  }

  const image::Frame& GetLastHeatmap() const override { return detector_->GetLastHeatmap(); }
  std::span<const image::ColorFormat> SupportedInputColorFormats() const override {
    return detector_->SupportedInputColorFormats();
  }

 private:
  std::unique_ptr<NormalizedRoiDetector> detector_;
  Size size_;
  // Also tells whether pending_timecode_ is current, since that field is not cleared on its own.
  std::optional<std::chrono::steady_clock::time_point> pending_time_point_;
  Timecode pending_timecode_;
};

}  // namespace

std::unique_ptr<NormalizedRoiDetector> NormalizedRoiDetector::Create(
    std::unique_ptr<image::YuvToRgbConverterScaler> converter, std::unique_ptr<detect::RoiEngine> engine) {
  return std::make_unique<NormalizedRoiDetectorImpl>(std::move(converter), std::move(engine));
}

std::unique_ptr<HeadDetector> HeadDetector::Create(std::unique_ptr<NormalizedRoiDetector> detector, const Size& size) {
  return std::make_unique<HeadDetectorImpl>(std::move(detector), size);
}

}  // namespace hvx::keen_frame::web_cam
