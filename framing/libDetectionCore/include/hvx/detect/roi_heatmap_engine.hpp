// Region-of-interest engines over heatmap engines: the heatmap engine runs on the frame, its
// heatmap becomes regions through a heatmap processor, regions below a minimum size are dropped
// and the rest are scaled to the frame. Isolation scores rate how far the heatmap runs on across
// each side of a region.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/detect/engines.hpp"
#include "hvx/detect/heatmap_processor.hpp"
#include "hvx/image/matrix_view.hpp"
#include "hvx/image/memory_frame.hpp"

namespace hvx::detect {

// Scores in 0..1 per side of a region in heatmap pixels; 1 where the heatmap does not continue
// above the threshold across that side. An empty region, and a side of no length, score 1.
HVX_API RectSideCoefs EstimateIsolationScores(ConstMatrixView<std::uint8_t> heatmap, const Rect2f& rect,
                                              float threshold);

class HVX_API RoiHeatmapEngine : public RoiEngine, public RoiWithIsolationScoresEngine {
 public:
  explicit RoiHeatmapEngine(std::unique_ptr<HeatmapEngine> heatmap_engine);
  ~RoiHeatmapEngine() override;

  std::string GetName() const override;
  Size GetProcessingSize() const override;
  const EngineTimings& last_processing_timings() const override;
  void ProcessFrame(std::vector<Rect2f>& rois, const image::Frame& frame) override;
  void ProcessFrameWithIsolationAnalysis(std::vector<Rect2f>& rois, std::vector<RectSideCoefs>& scores,
                                         const image::Frame& frame) override;

  // Regions in heatmap pixels; updates the last heatmap and the timings.
  void ExtractHeatMapRoisOnFrame(std::vector<Rect2f>& rois, const image::Frame& frame);
  const image::MemoryFrame& GetLastHeatmap() const { return last_heatmap_; }
  // The regions of the last run, filtered by the minimum size, scaled to the target size.
  void GetLastHeatmapRois(std::vector<Rect2f>& rois, const Size& target) const;
  // Scores of a rectangle given in the resolution `size`, on the last heatmap.
  RectSideCoefs CalculateIsolationScores(const Rect2f& rect, const Size& size) const;
  // In processing-size pixels.
  void SetMinRoiSize(std::optional<float> size) { min_roi_size_ = size; }

  HeatmapEngine& heatmap_engine() { return *engine_; }
  const HeatmapEngine& heatmap_engine() const { return *engine_; }
  HeatmapProcessor& heatmap_processor() { return processor_; }

 private:
  std::unique_ptr<HeatmapEngine> engine_;
  HeatmapProcessor processor_;
  image::MemoryFrame last_heatmap_;
  mutable RoiHeatmapEngineTimings timings_;
  std::optional<float> min_roi_size_;
};

class HVX_API RoiDualHeatmapEngine : public DualSetRoiEngine, public DualSetRoiWithIsolationScoresEngine {
 public:
  explicit RoiDualHeatmapEngine(std::unique_ptr<DualHeatmapEngine> heatmap_engine);
  ~RoiDualHeatmapEngine() override;

  std::string GetName() const override;
  Size GetProcessingSize() const override;
  const EngineTimings& last_processing_timings() const override;
  void ProcessFrame(std::vector<Rect2f>& first, std::vector<Rect2f>& second, const image::Frame& frame) override;
  void ProcessFrameWithIsolationAnalysis(std::vector<Rect2f>& first, std::vector<RectSideCoefs>& first_scores,
                                         std::vector<Rect2f>& second, std::vector<RectSideCoefs>& second_scores,
                                         const image::Frame& frame) override;

  void ExtractHeatMapRoisOnFrame(std::vector<Rect2f>& first, std::vector<Rect2f>& second, const image::Frame& frame);
  // Set 0 is the first heatmap, any other value the second.
  RectSideCoefs CalculateIsolationScores(const Rect2f& rect, const Size& size, int set) const;
  void SetMinRoiSize1(std::optional<float> size) { min_roi_size_[0] = size; }
  void SetMinRoiSize2(std::optional<float> size) { min_roi_size_[1] = size; }

 private:
  std::unique_ptr<DualHeatmapEngine> engine_;
  HeatmapProcessor processors_[2];
  image::MemoryFrame last_heatmaps_[2];
  mutable RoiHeatmapEngineTimings timings_;
  std::optional<float> min_roi_size_[2];
};

}  // namespace hvx::detect
