// Isolation scores of a region on a heatmap: how far the heatmap continues above the threshold
// across each of the region's sides, read from the two lines of pixels at each side.
#include <algorithm>
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/detect/heatmap_processor.hpp"
#include "hvx/detect/roi_heatmap_engine.hpp"

namespace hvx::detect {

RectSideCoefs EstimateIsolationScores(ConstMatrixView<std::uint8_t> heatmap, const Rect2f& rect, float threshold) {
  const RectSideCoefs isolated{1.0f, 1.0f, 1.0f, 1.0f};
  if (!(rect.width > 0) || !(rect.height > 0) || !std::isfinite(rect.x) || !std::isfinite(rect.y)) {
    HVX_LOG_ERROR_FMT("Empty rect: {} passed for isolation analysis.", ToString(rect));
    return isolated;
  }
  const std::int32_t W = heatmap.width, H = heatmap.height;
  // Rounded halves away from zero; compared as doubles, so that no value overflows an integer.
  double x0 = std::round(static_cast<double>(rect.x)), y0 = std::round(static_cast<double>(rect.y));
  double x1 = std::round(static_cast<double>(rect.x) + rect.width);
  double y1 = std::round(static_cast<double>(rect.y) + rect.height);
  if (x0 < 0 || y0 < 0 || x1 > W || y1 > H) {
    HVX_LOG_ERROR_FMT("Larger rect: {} passed for isolation analysis than heatmap frame: {}x{}", ToString(rect), W, H);
    // Clamped into the heatmap before anything is read, also for a region wholly outside it.
    double left = std::clamp(static_cast<double>(rect.x), 0.0, std::max(W - 1, 0) * 1.0);
    double top = std::clamp(static_cast<double>(rect.y), 0.0, std::max(H - 1, 0) * 1.0);
    double right = std::min(static_cast<double>(rect.x) + rect.width, W - 1.0);
    double bottom = std::min(static_cast<double>(rect.y) + rect.height, H - 1.0);
    double w = std::max(right - left, 0.0), h = std::max(bottom - top, 0.0);
    x0 = std::round(left);
    y0 = std::round(top);
    x1 = std::round(left + w);
    y1 = std::round(top + h);
  }
  const std::int32_t ix0 = static_cast<std::int32_t>(x0), iy0 = static_cast<std::int32_t>(y0);
  const std::int32_t ix1 = static_cast<std::int32_t>(x1), iy1 = static_cast<std::int32_t>(y1);
  const std::int32_t n_x = ix1 - ix0, n_y = iy1 - iy0;
  if (n_x <= 0 || n_y <= 0) return isolated;

  const std::uint8_t b = static_cast<std::uint8_t>(HeatmapProcessor::ThresholdByte(threshold) + 1);
  auto counted = [&](std::int32_t row, std::int32_t column) -> float {
    std::uint8_t v = heatmap.at(row, column);
    return v >= b ? static_cast<float>(v) : 0.0f;
  };
  auto column_sum = [&](std::int32_t column) {
    float sum = 0;
    for (std::int32_t r = iy0; r < iy1; ++r) sum += counted(r, column);
    return sum;
  };
  auto row_sum = [&](std::int32_t row) {
    float sum = 0;
    for (std::int32_t c = ix0; c < ix1; ++c) sum += counted(row, c);
    return sum;
  };
  auto score = [](float inside, float outside, std::int32_t length) {
    return 1.0f - std::min(inside, outside) / static_cast<float>(length) / 255.0f;
  };
  RectSideCoefs scores = isolated;
  if (ix0 >= 3) scores.left = score(column_sum(ix0), column_sum(ix0 - 1), n_y);
  if (ix1 - 1 < W - 4) scores.right = score(column_sum(ix1 - 1), column_sum(ix1), n_y);
  if (iy0 >= 3) scores.top = score(row_sum(iy0), row_sum(iy0 - 1), n_x);
  if (iy1 - 1 < H - 4) scores.bottom = score(row_sum(iy1 - 1), row_sum(iy1), n_x);
  return scores;
}

}  // namespace hvx::detect
