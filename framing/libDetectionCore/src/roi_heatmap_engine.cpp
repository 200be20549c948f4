// The ROI heatmap engines: heatmap, regions, the minimum-size filter, scaling and scores.
#include "hvx/detect/roi_heatmap_engine.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "hvx/image/plane_views.hpp"

namespace hvx::detect {
namespace {

std::int64_t Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// Removes regions narrower or lower than the minimum size, given in processing-size pixels and
// scaled to the heatmap; a region equal to a threshold stays.
void FilterByMinimumSize(std::vector<Rect2f>& rois, const std::optional<float>& minimum, const Size& heatmap,
                         const Size& processing) {
  if (!minimum) return;
  float width = *minimum, height = *minimum;
  if (heatmap != processing) {
    width = *minimum * static_cast<float>(heatmap.width) / static_cast<float>(processing.width);
    height = *minimum * static_cast<float>(heatmap.height) / static_cast<float>(processing.height);
  }
  std::erase_if(rois, [&](const Rect2f& r) { return r.width < width || r.height < height; });
}

ConstMatrixView<std::uint8_t> HeatmapView(const image::MemoryFrame& heatmap) {
  return image::MatrixViewFromGreyMemoryFrame(heatmap);
}

// This engine's own total and heatmap-to-ROI time around the heatmap engine's four times.
const EngineTimings& MergeTimings(RoiHeatmapEngineTimings& own, const EngineTimings& heatmap_engine) {
  std::int64_t total = own.total;
  static_cast<EngineTimings&>(own) = heatmap_engine;
  own.heatmap_engine_total = heatmap_engine.total;
  own.total = total;
  return own;
}

}  // namespace

RoiHeatmapEngine::RoiHeatmapEngine(std::unique_ptr<HeatmapEngine> heatmap_engine)
    : engine_(std::move(heatmap_engine)) {}
RoiHeatmapEngine::~RoiHeatmapEngine() = default;

std::string RoiHeatmapEngine::GetName() const { return engine_->GetName(); }
Size RoiHeatmapEngine::GetProcessingSize() const { return engine_->GetProcessingSize(); }

const EngineTimings& RoiHeatmapEngine::last_processing_timings() const {
  return MergeTimings(timings_, engine_->last_processing_timings());
}

void RoiHeatmapEngine::ExtractHeatMapRoisOnFrame(std::vector<Rect2f>& rois, const image::Frame& frame) {
  auto t0 = std::chrono::steady_clock::now();
  engine_->ProcessFrame(last_heatmap_, frame);
  auto t1 = std::chrono::steady_clock::now();
  Size processing = engine_->GetProcessingSize();
  processor_.ProcessDetection(HeatmapView(last_heatmap_));
  rois = processor_.GetROIs();
  FilterByMinimumSize(rois, min_roi_size_, last_heatmap_.size(), processing);
  timings_.total = Since(t0);
  timings_.heatmap_to_roi = Since(t1);
}

void RoiHeatmapEngine::ProcessFrame(std::vector<Rect2f>& rois, const image::Frame& frame) {
  ExtractHeatMapRoisOnFrame(rois, frame);
  utils::ScaleRectsToResolution(rois, last_heatmap_.size(), frame.size());
}

void RoiHeatmapEngine::ProcessFrameWithIsolationAnalysis(std::vector<Rect2f>& rois,
                                                         std::vector<RectSideCoefs>& scores,
                                                         const image::Frame& frame) {
  scores.clear();
  ExtractHeatMapRoisOnFrame(rois, frame);
  scores.reserve(rois.size());
  for (Rect2f& roi : rois) {
    scores.push_back(EstimateIsolationScores(HeatmapView(last_heatmap_), roi, processor_.low_threshold));
    utils::ScaleRectToResolution(roi, last_heatmap_.size(), frame.size());
  }
}

void RoiHeatmapEngine::GetLastHeatmapRois(std::vector<Rect2f>& rois, const Size& target) const {
  rois = processor_.GetROIs();
  FilterByMinimumSize(rois, min_roi_size_, last_heatmap_.size(), engine_->GetProcessingSize());
  utils::ScaleRectsToResolution(rois, last_heatmap_.size(), target);
}

RectSideCoefs RoiHeatmapEngine::CalculateIsolationScores(const Rect2f& rect, const Size& size) const {
  Rect2f scaled = rect;
  utils::ScaleRectToResolution(scaled, size, last_heatmap_.size());
  return EstimateIsolationScores(HeatmapView(last_heatmap_), scaled, processor_.low_threshold);
}

RoiDualHeatmapEngine::RoiDualHeatmapEngine(std::unique_ptr<DualHeatmapEngine> heatmap_engine)
    : engine_(std::move(heatmap_engine)) {}
RoiDualHeatmapEngine::~RoiDualHeatmapEngine() = default;

std::string RoiDualHeatmapEngine::GetName() const { return engine_->GetName(); }
Size RoiDualHeatmapEngine::GetProcessingSize() const { return engine_->GetProcessingSize(); }

const EngineTimings& RoiDualHeatmapEngine::last_processing_timings() const {
  return MergeTimings(timings_, engine_->last_processing_timings());
}

void RoiDualHeatmapEngine::ExtractHeatMapRoisOnFrame(std::vector<Rect2f>& first, std::vector<Rect2f>& second,
                                                     const image::Frame& frame) {
  auto t0 = std::chrono::steady_clock::now();
  engine_->ProcessFrame(last_heatmaps_[0], last_heatmaps_[1], frame);
  auto t1 = std::chrono::steady_clock::now();
  Size processing = engine_->GetProcessingSize();
  std::vector<Rect2f>* outputs[] = {&first, &second};
  for (int set = 0; set < 2; ++set) {
    processors_[set].ProcessDetection(HeatmapView(last_heatmaps_[set]));
    *outputs[set] = processors_[set].GetROIs();
    FilterByMinimumSize(*outputs[set], min_roi_size_[set], last_heatmaps_[set].size(), processing);
  }
  timings_.total = Since(t0);
  timings_.heatmap_to_roi = Since(t1);
}

void RoiDualHeatmapEngine::ProcessFrame(std::vector<Rect2f>& first, std::vector<Rect2f>& second,
                                        const image::Frame& frame) {
  ExtractHeatMapRoisOnFrame(first, second, frame);
  utils::ScaleRectsToResolution(first, last_heatmaps_[0].size(), frame.size());
  utils::ScaleRectsToResolution(second, last_heatmaps_[1].size(), frame.size());
}

void RoiDualHeatmapEngine::ProcessFrameWithIsolationAnalysis(std::vector<Rect2f>& first,
                                                             std::vector<RectSideCoefs>& first_scores,
                                                             std::vector<Rect2f>& second,
                                                             std::vector<RectSideCoefs>& second_scores,
                                                             const image::Frame& frame) {
  first_scores.clear();
  second_scores.clear();
  ExtractHeatMapRoisOnFrame(first, second, frame);
  first_scores.reserve(first.size());
  second_scores.reserve(second.size());
  std::vector<Rect2f>* sets[] = {&first, &second};
  std::vector<RectSideCoefs>* scores[] = {&first_scores, &second_scores};
  for (int set = 0; set < 2; ++set) {
    for (Rect2f& roi : *sets[set]) {
      scores[set]->push_back(
          EstimateIsolationScores(HeatmapView(last_heatmaps_[set]), roi, processors_[set].low_threshold));
      utils::ScaleRectToResolution(roi, last_heatmaps_[set].size(), frame.size());
    }
  }
}

RectSideCoefs RoiDualHeatmapEngine::CalculateIsolationScores(const Rect2f& rect, const Size& size, int set) const {
  int index = set == 0 ? 0 : 1;
  Rect2f scaled = rect;
  utils::ScaleRectToResolution(scaled, size, last_heatmaps_[index].size());
  return EstimateIsolationScores(HeatmapView(last_heatmaps_[index]), scaled, processors_[index].low_threshold);
}

}  // namespace hvx::detect
