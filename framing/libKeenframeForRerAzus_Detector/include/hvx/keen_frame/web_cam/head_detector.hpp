// Head detection: a snapshot converted to RGB, scaled to the engine's input size, run through the
// region engine, and the regions scaled into the controller's coordinate size.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "hvx/core/timecode.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/detect/engines.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/image_processing/yuv_to_rgb.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"

namespace hvx::keen_frame::web_cam {

struct HeadsDetection {
  std::chrono::steady_clock::time_point time_point;
  Timecode timecode;
  boost::container::static_vector<Rect2f, MaxHeads> heads;
};

class NormalizedRoiDetector {
 public:
  virtual ~NormalizedRoiDetector();
  virtual void FeedFrame(const image::Frame& frame, const Size& size) = 0;
  // In the size of the last FeedFrame; valid until the next Process.
  virtual std::span<const Rect2f> Process() = 0;
  virtual bool IsHeatmapDetector() const = 0;
  // Throws LogicErrorWithStackTrace unless the engine is a RoiHeatmapEngine.
  virtual const image::Frame& GetLastHeatmap() const = 0;
  virtual std::span<const image::ColorFormat> SupportedInputColorFormats() const = 0;

  static std::unique_ptr<NormalizedRoiDetector> Create(std::unique_ptr<image::YuvToRgbConverterScaler> converter,
                                                       std::unique_ptr<detect::RoiEngine> engine);
};

class HeadDetector {
 public:
  virtual ~HeadDetector();
  virtual void FeedFrame(const image::Frame& frame) = 0;
  // More than five regions throw boost::container::bad_alloc.
  virtual HeadsDetection Process() = 0;
  virtual const image::Frame& GetLastHeatmap() const = 0;
  virtual std::span<const image::ColorFormat> SupportedInputColorFormats() const = 0;

  static std::unique_ptr<HeadDetector> Create(std::unique_ptr<NormalizedRoiDetector> detector, const Size& size);
};

}  // namespace hvx::keen_frame::web_cam
