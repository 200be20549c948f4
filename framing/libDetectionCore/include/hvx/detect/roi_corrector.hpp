// Splits wide blob regions at the valleys of their column profile and refits the height of each
// strip to the rows where its blob lies; in heatmap pixels, on the heatmap and its label image.
#pragma once

#include <cstdint>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/matrix_view.hpp"

namespace hvx::detect {

class HVX_API ROICorrector {
 public:
  enum class SplitAlgorithm : std::int32_t { HistogramValueBased = 0, HistogramDerivative = 1 };

  // Pixel distances scaled from a reference heatmap width of 913.
  struct HVX_API PixelWiseAlgoParams {
    std::int32_t min_distance = 0;
    std::int32_t smoothing_window = 0;
    std::int32_t slope_width = 0;
    std::int32_t width = 0;
    void AdaptToWidth(std::int32_t w);
  };

  struct RoiPiece {
    Rect2f rect;
    std::uint64_t label = 0;  // 1-based position of the source region, its blob's label
    bool split = false;
  };

  ROICorrector(std::int32_t width, SplitAlgorithm algorithm);

  void Correct(ConstMatrixView<std::uint8_t> heatmap, MatrixView<std::uint8_t> labels, const std::vector<Rect2f>& input,
               std::vector<Rect2f>& output);

  // The steps of Correct, public for their own use and tests.
  void _sliceByLocalMinimum(ConstMatrixView<std::uint8_t> heatmap, MatrixView<std::uint8_t> labels,
                            const std::vector<Rect2f>& input, std::vector<Rect2f>& output);
  void _splitByHeatMapHistogram(const Rect2f& roi, Range columns, std::uint64_t label);
  void _findLocalMinimumsHistogramValueBased(const Rect2f& roi, float& left, std::uint64_t label);
  std::vector<std::int32_t> _findLocalMinimumsByHistogramDerivative(const std::vector<std::int32_t>& histogram,
                                                                    Range columns);
  void _buildDerivativeHistogram(const std::vector<std::int32_t>& histogram, Range columns);
  void _buildHistogram(ConstMatrixView<std::uint8_t> view, Range columns, Range rows);
  void _correctHeights(MatrixView<std::uint8_t> labels);

  float split_depth_ratio = 0.2f;
  SplitAlgorithm algorithm;
  PixelWiseAlgoParams params;
  std::vector<std::int32_t> histogram;
  std::vector<std::int32_t> smoothed_histogram;
  std::vector<std::int32_t> derivative_histogram;
  std::vector<RoiPiece> pieces;
};

}  // namespace hvx::detect
