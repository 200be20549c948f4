// The detection engines of the auto-framing stack: frames to one or two heatmaps, or to one or
// two lists of regions of interest with or without per-side isolation scores; their timing
// records and the scaling of rectangles between resolutions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::detect {

// Durations of one run in steady-clock nanoseconds.
struct EngineTimings {
  std::int64_t total = 0;
  std::int64_t input = 0;
  std::int64_t inference = 0;
  std::int64_t output = 0;
};

// The engine's own times first, so that it passes where EngineTimings is expected.
struct RoiHeatmapEngineTimings : EngineTimings {
  std::int64_t heatmap_engine_total = 0;
  std::int64_t heatmap_to_roi = 0;
};

HVX_API std::string ToString(const EngineTimings& timings);
HVX_API std::string ToString(const RoiHeatmapEngineTimings& timings);

// Frames passed to an engine have its processing size; outputs are replaced, not appended to.
class HVX_API ImageEngine {
 public:
  virtual ~ImageEngine();
  virtual std::string GetName() const;
  virtual Size GetProcessingSize() const = 0;
  // The timings of the last ProcessFrame.
  virtual const EngineTimings& last_processing_timings() const = 0;
};

class HVX_API HeatmapEngine : public ImageEngine {
 public:
  ~HeatmapEngine() override;
  // A grey heatmap of the frame.
  virtual void ProcessFrame(image::AllocatableFrame& heatmap, const image::Frame& frame) = 0;
};

class HVX_API RoiEngine : public ImageEngine {
 public:
  ~RoiEngine() override;
  // Regions of interest in the frame's pixels.
  virtual void ProcessFrame(std::vector<Rect2f>& rois, const image::Frame& frame) = 0;
};

class HVX_API RoiWithIsolationScoresEngine {
 public:
  virtual ~RoiWithIsolationScoresEngine();
  // One score record per region, in the same order.
  virtual void ProcessFrameWithIsolationAnalysis(std::vector<Rect2f>& rois, std::vector<RectSideCoefs>& scores,
                                                 const image::Frame& frame) = 0;
};

class HVX_API DualHeatmapEngine : public ImageEngine {
 public:
  ~DualHeatmapEngine() override;
  virtual void ProcessFrame(image::AllocatableFrame& first, image::AllocatableFrame& second,
                            const image::Frame& frame) = 0;
};

class HVX_API DualSetRoiEngine : public ImageEngine {
 public:
  ~DualSetRoiEngine() override;
  virtual void ProcessFrame(std::vector<Rect2f>& first, std::vector<Rect2f>& second, const image::Frame& frame) = 0;
};

class HVX_API DualSetRoiWithIsolationScoresEngine {
 public:
  virtual ~DualSetRoiWithIsolationScoresEngine();
  virtual void ProcessFrameWithIsolationAnalysis(std::vector<Rect2f>& first, std::vector<RectSideCoefs>& first_scores,
                                                 std::vector<Rect2f>& second,
                                                 std::vector<RectSideCoefs>& second_scores,
                                                 const image::Frame& frame) = 0;
};

namespace utils {
// x and width times to.width / from.width, y and height times to.height / from.height; nothing
// when the sizes are equal.
HVX_API void ScaleRectsToResolution(std::span<Rect2f> rects, const Size& from, const Size& to);
HVX_API void ScaleRectToResolution(Rect2f& rect, const Size& from, const Size& to);
}  // namespace utils

}  // namespace hvx::detect
