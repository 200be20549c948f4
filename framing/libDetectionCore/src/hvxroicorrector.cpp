// ROI correction: column histograms of wide regions, their valleys, and the height refit.
// hvx::Range serves as (first, last), both inclusive.
#include <algorithm>
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/detect/roi_corrector.hpp"

namespace hvx::detect {
namespace {

// Truncation towards zero, kept within what the heatmap's indices can be.
std::int32_t Int(float value) {
  if (!(value > -1e9f)) return -1000000000;
  if (!(value < 1e9f)) return 1000000000;
  return static_cast<std::int32_t>(value);
}

}  // namespace

void ROICorrector::PixelWiseAlgoParams::AdaptToWidth(std::int32_t w) {
  if (w == width) return;
  min_distance = (w * 30 + 456) / 913;
  std::int32_t b = (w * 5 + 456) / 913;
  smoothing_window = b < 3 ? 3 : (b | 1);
  slope_width = (w * 11 + 456) / 913;
  width = w;
}

ROICorrector::ROICorrector(std::int32_t width, SplitAlgorithm algorithm) : algorithm(algorithm) {
  if (width != 0) params.AdaptToWidth(width);
}

void ROICorrector::Correct(ConstMatrixView<std::uint8_t> heatmap, MatrixView<std::uint8_t> labels,
                           const std::vector<Rect2f>& input, std::vector<Rect2f>& output) {
  if (input.empty()) {
    output.clear();
    return;
  }
  if (heatmap.width != params.width) params.AdaptToWidth(heatmap.width);
  _sliceByLocalMinimum(heatmap, labels, input, output);
}

void ROICorrector::_sliceByLocalMinimum(ConstMatrixView<std::uint8_t> heatmap, MatrixView<std::uint8_t> labels,
                                        const std::vector<Rect2f>& input, std::vector<Rect2f>& output) {
  pieces.clear();
  const std::int32_t W = heatmap.width, H = heatmap.height;
  for (std::size_t k = 0; k < input.size(); ++k) {
    const Rect2f& roi = input[k];
    const std::uint64_t label = k + 1;
    const float x = roi.x, y = roi.y, w = roi.width, h = roi.height;
    std::int32_t row_start = std::max(Int(y), 1) - 1;
    std::int32_t row_end = Int(y + h + 0.99f + 1);
    if (row_end >= H) row_end = H - 1;
    std::int32_t col_start = std::max(Int(x), 1) - 1;
    std::int32_t col_end = Int(x + w + 0.99f + 1);
    if (col_end >= W) col_end = W - 1;
    if (col_end <= col_start + params.slope_width || std::fabs(h) <= 0.00001f || w / h < 0.7f) {
      pieces.push_back({roi, label, false});
      continue;
    }
    // A region shifted past the heatmap's edges reads only the columns and rows it has.
    col_start = std::clamp(col_start, 0, W - 1);
    row_start = std::clamp(row_start, 0, H - 1);
    if (static_cast<std::int32_t>(histogram.size()) != W) {
      histogram.assign(static_cast<std::size_t>(W), 0);
    } else {
      std::fill(histogram.begin() + col_start, histogram.begin() + col_end + 1, 0);
    }
    for (std::int32_t r = row_start; r <= row_end; ++r) {
      for (std::int32_t c = col_start; c <= col_end; ++c) histogram[static_cast<std::size_t>(c)] += heatmap.at(r, c);
    }
    _splitByHeatMapHistogram(roi, Range{col_start, col_end}, label);
  }
  _correctHeights(labels);
  output.clear();
  for (const RoiPiece& piece : pieces) output.push_back(piece.rect);
}

void ROICorrector::_splitByHeatMapHistogram(const Rect2f& roi, Range columns, std::uint64_t label) {
  float left = roi.x;
  if (algorithm == SplitAlgorithm::HistogramDerivative) {
    _buildDerivativeHistogram(histogram, columns);
    for (std::int32_t g : _findLocalMinimumsByHistogramDerivative(histogram, columns)) {
      pieces.push_back({{left, roi.y, static_cast<float>(g) - left, roi.height}, label, true});
      left = static_cast<float>(g);
    }
  } else {
    _findLocalMinimumsHistogramValueBased(roi, left, label);
  }
  if (pieces.empty()) {
    pieces.push_back({roi, label, false});
  } else {
    pieces.push_back({{left, roi.y, roi.x + roi.width - left, roi.height}, label, true});
  }
}

void ROICorrector::_findLocalMinimumsHistogramValueBased(const Rect2f& roi, float& left, std::uint64_t label) {
  left = roi.x;
  const float r = split_depth_ratio;
  const std::int32_t n = static_cast<std::int32_t>(histogram.size());
  const std::int32_t last = std::min(Int(roi.x + roi.width + 0.99f - 2), n - 3);
  auto hist = [&](std::int32_t i) { return static_cast<float>(histogram[static_cast<std::size_t>(i)]); };
  for (std::int32_t i = std::max(Int(roi.x) + 2, 2); i <= last;) {
    float m = hist(i);
    if (hist(i - 1) * (1 - r) > m && hist(i - 2) * (1 - 1.5f * r) > m && hist(i + 1) * (1 - r) > m &&
        hist(i + 2) * (1 - 1.5f * r) > m) {
      pieces.push_back({{left, roi.y, static_cast<float>(i) - left, roi.height}, label, true});
      left = static_cast<float>(i);
      i += 3;
    } else {
      i += 1;
    }
  }
}

void ROICorrector::_buildDerivativeHistogram(const std::vector<std::int32_t>& hist, Range columns) {
  const std::int32_t n = params.smoothing_window;
  const std::int32_t N = static_cast<std::int32_t>(hist.size());
  if (static_cast<std::int32_t>(smoothed_histogram.size()) == N &&
      static_cast<std::int32_t>(derivative_histogram.size()) == N) {
    for (std::int32_t i = std::max(columns.min, 0); i <= std::min(columns.max, N - 1); ++i) {
      smoothed_histogram[static_cast<std::size_t>(i)] = 0;
      derivative_histogram[static_cast<std::size_t>(i)] = 0;
    }
  } else {
    smoothed_histogram.assign(static_cast<std::size_t>(N), 0);
    derivative_histogram.assign(static_cast<std::size_t>(N), 0);
  }
  if (n < 1 || N < n) return;
  std::int32_t window = 0;
  for (std::int32_t i = 0; i < n; ++i) window += hist[static_cast<std::size_t>(i)];
  smoothed_histogram[static_cast<std::size_t>(n / 2)] = window;
  if (N - n >= 2) {
    for (std::int32_t i = 1; i <= N - n - 1; ++i) {
      window -= hist[static_cast<std::size_t>(i - 1)];
      window += hist[static_cast<std::size_t>(i + n - 1)];
      smoothed_histogram[static_cast<std::size_t>(i + n / 2)] = window;
    }
  }
  if (N >= 3) {
    for (std::int32_t g = 1; g <= N - 2; ++g) {
      derivative_histogram[static_cast<std::size_t>(g)] =
          smoothed_histogram[static_cast<std::size_t>(g + 1)] - smoothed_histogram[static_cast<std::size_t>(g - 1)];
    }
  }
}

std::vector<std::int32_t> ROICorrector::_findLocalMinimumsByHistogramDerivative(
    const std::vector<std::int32_t>& hist, Range columns) {
  std::vector<std::int32_t> valleys;
  const std::int32_t d = params.min_distance, c = params.slope_width;
  const float r = split_depth_ratio;
  const std::int32_t N = static_cast<std::int32_t>(hist.size());
  if (static_cast<std::int32_t>(derivative_histogram.size()) != N) return valleys;
  const std::int32_t margin = std::max(c, d / 2);
  const std::int32_t first = std::max(columns.min, 0) + margin;
  const std::int32_t last = std::min(columns.max, N - 1) - margin;
  auto D = [&](std::int32_t i) { return derivative_histogram[static_cast<std::size_t>(i)]; };
  for (std::int32_t e = first; e <= last;) {
    bool valley = D(e - c) < 0 && D(e - c / 2) < 0 && D(e + c) > 0 && D(e + c / 2) > 0;
    std::int64_t fall = 0, rise = 0;
    for (std::int32_t i = 1; valley && i <= c - 1; ++i) {
      valley = D(e - i) < 0 && D(e + i) > 0;
      fall += D(e - i);
      rise += D(e + i);
    }
    float limit = static_cast<float>(hist[static_cast<std::size_t>(e)]) * r;
    if (valley && static_cast<float>(-fall) > limit && static_cast<float>(rise) > limit) {
      valleys.push_back(e);
      e += d + 1;
    } else {
      e += 1;
    }
  }
  return valleys;
}

void ROICorrector::_buildHistogram(ConstMatrixView<std::uint8_t> view, Range columns, Range rows) {
  if (static_cast<std::int32_t>(histogram.size()) == view.width) {
    for (std::int32_t c = std::max(columns.min, 0); c <= std::min(columns.max, view.width - 1); ++c) {
      histogram[static_cast<std::size_t>(c)] = 0;
    }
  } else {
    histogram.assign(static_cast<std::size_t>(std::max(view.width, 0)), 0);
  }
  for (std::int32_t row = std::max(rows.min, 0); row <= std::min(rows.max, view.height - 1); ++row) {
    for (std::int32_t c = std::max(columns.min, 0); c <= std::min(columns.max, view.width - 1); ++c) {
      histogram[static_cast<std::size_t>(c)] += view.at(row, c);
    }
  }
}

void ROICorrector::_correctHeights(MatrixView<std::uint8_t> labels) {
  const std::int32_t H = labels.height, W = labels.width;
  for (RoiPiece& piece : pieces) {
    if (!piece.split) continue;
    Rect2f& rect = piece.rect;
    std::int32_t start_row = Int(rect.y);
    if (start_row > 0) start_row -= 1;
    start_row = std::max(start_row, 0);
    std::int32_t last_row = Int(rect.y + rect.height);
    if (last_row >= H) last_row = H - 1;
    if (last_row <= start_row) continue;
    const std::int32_t first_col = std::max(Int(rect.x), 0);
    const std::int32_t last_col = std::min(Int(rect.x + rect.width), W - 1);
    auto holds_label = [&](std::int32_t row) {
      for (std::int32_t c = first_col; c <= last_col; ++c) {
        if (labels.at(row, c) == piece.label) return true;
      }
      return false;
    };
    float bottom = rect.y + rect.height - 1;
    for (std::int32_t r = last_row; r >= start_row; --r) {
      if (!holds_label(r)) continue;
      if (r != last_row) {
        bottom = static_cast<float>(r) + 0.5f;
        if (bottom > static_cast<float>(H) - 1.55f) bottom = static_cast<float>(r) + 1.0f;
      }
      break;
    }
    std::int32_t top_row = -1;
    for (std::int32_t r = start_row; r <= last_row; ++r) {
      if (holds_label(r)) {
        top_row = r;
        break;
      }
    }
    if (top_row < 0) continue;
    float top = top_row == start_row ? rect.y : static_cast<float>(top_row) - 0.5f;
    if (std::fabs(top - bottom) < 1) continue;
    if (top < bottom) {
      rect.y = top;
      rect.height = bottom - top + 1;
    } else {
      HVX_LOG_ERROR() << "What a" << top << "," << bottom;
    }
  }
}

}  // namespace hvx::detect
