// One heatmap to regions of interest: thresholded twice, 8-connected blobs that hold a strong
// pixel labelled, each blob's box measured to sub-pixel precision, wide blobs split at their
// column valleys and small regions just below a much larger one dropped. In heatmap pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/detect/roi_corrector.hpp"
#include "hvx/image/matrix_view.hpp"
#include "hvx/image/memory_frame.hpp"

namespace hvx::detect {

class HVX_API HeatmapProcessor {
 public:
  // The most blobs one run labels.
  static constexpr std::size_t kMaxBlobCount = 100;

  HeatmapProcessor();
  ~HeatmapProcessor();
  HeatmapProcessor(const HeatmapProcessor&) = delete;
  HeatmapProcessor& operator=(const HeatmapProcessor&) = delete;

  // The shift becomes (s.x + 0.5, s.y + 0.5).
  void SetHeatmapShift(Point2f shift);
  void ProcessDetection(ConstMatrixView<std::uint8_t> heatmap);
  const std::vector<Rect2f>& GetROIs() const { return final_rois_; }

  // The steps of ProcessDetection.
  void MaskBlobs(ConstMatrixView<std::uint8_t> heatmap, image::MemoryFrame& mask, std::uint8_t high, std::uint8_t low);
  std::size_t ExtractBlobs(image::MemoryFrame& mask, image::MemoryFrame& labels);
  std::size_t ExtractBlobSize(image::MemoryFrame& mask, image::MemoryFrame& labels, std::uint8_t label, Point seed);
  void DetectBlobsSubPixelROI(ConstMatrixView<std::uint8_t> heatmap, ConstMatrixView<std::uint8_t> labels,
                              std::vector<Rect2f>& boxes, std::uint8_t low, Point2f shift);
  void FilterSmallRois(const std::vector<Rect2f>& input, std::vector<Rect2f>& output);

  // f × 255 + 0.5 in float, truncated, low 8 bits.
  static std::uint8_t ThresholdByte(float fraction);

  float high_threshold = 0.75f;
  float low_threshold = 0.45f;
  std::uint32_t min_blob_size = 1;
  bool correct_rois = true;
  float split_depth_ratio = 0.1f;
  bool filter_small_rois = true;
  float small_roi_side_margin = 0.1f;
  float small_roi_max_gap = 1.0f;
  float small_roi_area_ratio = 3.0f;
  Point2f heatmap_shift{0.5f, 0.5f};

  const std::vector<Rect2f>& blob_rois() const { return blob_rois_; }
  const std::vector<Rect2f>& corrected_rois() const { return corrected_rois_; }
  const std::vector<bool>& removed_flags() const { return removed_; }
  const image::MemoryFrame& label_frame() const { return labels_; }
  const image::MemoryFrame& mask_frame() const { return mask_; }

 private:
  ROICorrector corrector_;
  image::MemoryFrame mask_;
  image::MemoryFrame labels_;
  image::MemoryFrame blob_pixels_;
  image::Frame::TimePoint run_time_{};
  std::vector<Point> stack_;
  // The pixels of the blob being flooded, so that a blob that is too small gives its label back.
  std::vector<Point> filled_;
  std::vector<Rect2f> blob_rois_;
  std::vector<Rect2f> corrected_rois_;
  std::vector<Rect2f> final_rois_;
  std::vector<bool> removed_;
  Size size_;
};

}  // namespace hvx::detect
