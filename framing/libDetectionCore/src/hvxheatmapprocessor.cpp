// Heatmap processing: masks, labelled blobs by flood fill, sub-pixel boxes, ROI correction and
// the small-region filter.
#include <chrono>
#include <cmath>
#include <utility>

#include "hvx/core/logger.hpp"
#include "hvx/detect/heatmap_processor.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::detect {
namespace {

// The values work as bit flags: 64 sets only bit 0x40, 192 sets 0x80 and 0x40. ExtractBlobs starts
// a blob on 0x80 and the fill spreads over 0x40, so a blob needs one strong pixel but also takes
// in the weak ones joined to it.
constexpr std::uint8_t kWeak = 64;
constexpr std::uint8_t kStrong = 192;

}  // namespace

HeatmapProcessor::HeatmapProcessor() : corrector_(913, ROICorrector::SplitAlgorithm::HistogramValueBased) {
  blob_rois_.reserve(kMaxBlobCount);
  corrected_rois_.reserve(kMaxBlobCount);
  final_rois_.reserve(kMaxBlobCount);
  removed_.reserve(kMaxBlobCount);
}

HeatmapProcessor::~HeatmapProcessor() = default;

// Adds half a pixel because box edges are worked out from pixel indices, while pixel j covers j to
// j + 1 and has its centre at j + 0.5.
void HeatmapProcessor::SetHeatmapShift(Point2f shift) { heatmap_shift = {shift.x + 0.5f, shift.y + 0.5f}; }

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255. The negated comparison
// sends NaN, infinities and values too large for the integer conversion to 0.
std::uint8_t HeatmapProcessor::ThresholdByte(float fraction) {
  float value = fraction * 255.0f + 0.5f;
  if (!(std::fabs(value) < 2e9f)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

// The steps depend on their order: the mask feeds the labels, the labels the boxes, and the
// corrector gets the label image as writable, so the boxes are measured before it runs. After
// ExtractBlobs, entry k of blob_rois_ belongs to label k + 1.
void HeatmapProcessor::ProcessDetection(ConstMatrixView<std::uint8_t> heatmap) {
  size_ = heatmap.size();
  run_time_ = std::chrono::steady_clock::now();
  blob_pixels_.Allocate(image::ColorFormat::Grey, size_);
  blob_pixels_.Fill(0);
  blob_pixels_.SetCaptureTime(run_time_);

  const std::uint8_t low = ThresholdByte(low_threshold);
  MaskBlobs(heatmap, mask_, ThresholdByte(high_threshold), low);
  std::size_t n = ExtractBlobs(mask_, labels_);
  blob_rois_.resize(n);
  if (n == 0) {
    // Clears every later stage, so that regions of the previous heatmap do not remain as results
    // of this one.
    corrected_rois_.clear();
    removed_.clear();
    final_rois_.clear();
    return;
  }
  DetectBlobsSubPixelROI(heatmap, image::MatrixViewFromGreyMemoryFrame(std::as_const(labels_)), blob_rois_, low,
                         heatmap_shift);
  if (correct_rois) {
    corrector_.split_depth_ratio = split_depth_ratio;
    corrector_.Correct(heatmap, image::MatrixViewFromGreyMemoryFrame(labels_), blob_rois_, corrected_rois_);
  } else {
    corrected_rois_ = blob_rois_;
  }
  if (filter_small_rois) {
    FilterSmallRois(corrected_rois_, final_rois_);
  } else {
    // Keeps one flag per corrected region, as FilterSmallRois does, when the filter is off.
    removed_.assign(corrected_rois_.size(), false);
    final_rois_ = corrected_rois_;
  }
}

void HeatmapProcessor::MaskBlobs(ConstMatrixView<std::uint8_t> heatmap, image::MemoryFrame& mask, std::uint8_t high,
                                 std::uint8_t low) {
  mask.Allocate(image::ColorFormat::Grey, heatmap.size());
  mask.SetCaptureTime(run_time_);
  MatrixView<std::uint8_t> out = image::MatrixViewFromGreyMemoryFrame(mask);
  for (std::int32_t r = 0; r < heatmap.height; ++r) {
    for (std::int32_t c = 0; c < heatmap.width; ++c) {
      std::uint8_t v = heatmap.at(r, c);
      // Both limits belong to the upper class: a value equal to low is weak and one equal to high
      // is strong.
      out.at(r, c) = v < low ? 0 : (v < high ? kWeak : kStrong);
    }
  }
}

// Scans row by row and fills a blob from the first strong pixel met. The fill zeroes the mask as
// it goes, so no blob is found twice and the mask is used up afterwards. Labels are bytes with 0
// as background, so kMaxBlobCount must not exceed 255. At the limit the scan stops at the next
// strong pixel, and what remains stays unlabelled.
std::size_t HeatmapProcessor::ExtractBlobs(image::MemoryFrame& mask, image::MemoryFrame& labels) {
  labels.Allocate(image::ColorFormat::Grey, mask.size());
  labels.Fill(0);
  labels.SetCaptureTime(run_time_);
  MatrixView<std::uint8_t> view = image::MatrixViewFromGreyMemoryFrame(mask);
  std::size_t count = 0;
  std::uint8_t next = 1;
  for (std::int32_t y = 0; y < view.height; ++y) {
    for (std::int32_t x = 0; x < view.width; ++x) {
      if ((view.at(y, x) & 0x80) == 0) continue;
      if (count == kMaxBlobCount) {
        HVX_LOG_WARNING() << "Reached max blob count of" << kMaxBlobCount;
        return count;
      }
      if (ExtractBlobSize(mask, labels, next, {x, y}) >= min_blob_size) {
        ++count;
        ++next;
      } else {
        // A discarded blob takes no label: its pixels must not join the next blob's box.
        MatrixView<std::uint8_t> label_view = image::MatrixViewFromGreyMemoryFrame(labels);
        for (const Point& p : filled_) label_view.at(p.y, p.x) = 0;
      }
    }
  }
  return count;
}

// Depth-first fill over eight neighbours with its own stack, so a large blob cannot exhaust the
// call stack. Returns the number of pixels and leaves them in filled_, which ExtractBlobs uses to
// undo a blob that is too small.
std::size_t HeatmapProcessor::ExtractBlobSize(image::MemoryFrame& mask, image::MemoryFrame& labels, std::uint8_t label,
                                              Point seed) {
  MatrixView<std::uint8_t> m = image::MatrixViewFromGreyMemoryFrame(mask);
  MatrixView<std::uint8_t> l = image::MatrixViewFromGreyMemoryFrame(labels);
  if (blob_pixels_.size() != mask.size()) {
    blob_pixels_.Allocate(image::ColorFormat::Grey, mask.size());
    blob_pixels_.Fill(0);
  }
  MatrixView<std::uint8_t> b = image::MatrixViewFromGreyMemoryFrame(blob_pixels_);
  const std::size_t capacity = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
  // One slot per pixel is enough: a pushed pixel is cleared from the mask at the start of the next
  // round, so it cannot be pushed again.
  if (stack_.size() < capacity) stack_.resize(capacity);
  filled_.clear();
  static constexpr Point kNeighbours[] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  std::size_t top = 0;
  stack_[top++] = seed;
  std::size_t count = 1;
  bool taken = false;
  while (top > 0) {
    Point p = stack_[top - 1];
    if (!taken) {
      m.at(p.y, p.x) = 0;
      b.at(p.y, p.x) = 255;
      l.at(p.y, p.x) = label;
      filled_.push_back(p);
    }
    taken = false;
    bool pushed = false;
    for (const Point& d : kNeighbours) {
      Point q{p.x + d.x, p.y + d.y};
      if (q.x < 0 || q.y < 0 || q.x >= m.width || q.y >= m.height) continue;
      if ((m.at(q.y, q.x) & 0x40) == 0) continue;
      stack_[top++] = q;
      ++count;
      pushed = true;
      // Goes deeper from the first open neighbour at once; the others are tried when this point is
      // on top of the stack again.
      break;
    }
    if (!pushed) {
      --top;
      // The point below was taken already; only its neighbours are looked at again.
      taken = true;
    }
  }
  return count;
}

// Every labelled pixel pushes its blob's box outwards on the sides where the label ends. Towards
// an unlabelled neighbour the edge is put where a straight line between the two values crosses
// thr. With thr 128, neighbour 100 and pixel 156 at column 10, the fraction is 28 / 56 = 0.5; a
// shift of 0.5 puts the left edge at 0.5 - 1 + 10 + 0.5 = 10, midway between the centres 9.5 and
// 10.5.
void HeatmapProcessor::DetectBlobsSubPixelROI(ConstMatrixView<std::uint8_t> heatmap,
                                              ConstMatrixView<std::uint8_t> labels, std::vector<Rect2f>& boxes,
                                              std::uint8_t thr, Point2f shift) {
  struct Box {
    float left, top, right, bottom;
  };
  const std::int32_t W = heatmap.width, H = heatmap.height;
  // Boxes start inside out, with left and top at the far edges and right and bottom at 0, so that
  // real edges replace them.
  std::vector<Box> acc(boxes.size(), Box{static_cast<float>(W), static_cast<float>(H), 0, 0});
  // (thr − a) / (c − a) with both differences taken as 8-bit unsigned values.
  auto fraction = [thr](std::uint8_t a, std::uint8_t c) {
    return static_cast<float>(static_cast<std::uint8_t>(thr - a)) / static_cast<float>(static_cast<std::uint8_t>(c - a));
  };
  for (std::int32_t i = 0; i < H; ++i) {
    for (std::int32_t j = 0; j < W; ++j) {
      std::uint8_t h = labels.at(i, j);
      if (h == 0 || h > acc.size()) continue;
      Box& box = acc[h - 1];
      const std::uint8_t C = heatmap.at(i, j);
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      // On the image border there is no neighbour to interpolate with, so the box goes right to
      // the edge, without the shift. A neighbour with the same label is inside the blob and sets
      // no edge, hence the empty branches.
      if (i == 0) {
        box.top = 0;
      } else if (std::uint8_t other = labels.at(i - 1, j); other == h) {
      } else if (other != 0) {
        if (box.top > fi - 0.5f) box.top = fi - 0.5f + shift.y;
      } else {
        float candidate = fraction(heatmap.at(i - 1, j), C) - 1 + fi + shift.y;
        if (candidate < box.top) box.top = candidate;
      }
      if (i == H - 1) {
        box.bottom = static_cast<float>(H);
      } else if (std::uint8_t other = labels.at(i + 1, j); other == h) {
      } else if (other != 0) {
        if (fi + 0.5f > box.bottom) box.bottom = fi + 0.5f + shift.y;
      } else {
        float candidate = 1 - fraction(heatmap.at(i + 1, j), C) + fi + shift.y;
        if (candidate > box.bottom) box.bottom = candidate;
      }
      if (j == 0) {
        box.left = 0;
      } else if (std::uint8_t other = labels.at(i, j - 1); other == h) {
      } else if (other != 0) {
        if (box.left > fj - 0.5f) box.left = fj - 0.5f + shift.x;
      } else {
        float candidate = fraction(heatmap.at(i, j - 1), C) - 1 + fj + shift.x;
        if (candidate < box.left) box.left = candidate;
      }
      if (j == W - 1) {
        box.right = static_cast<float>(W);
      } else if (std::uint8_t other = labels.at(i, j + 1); other == h) {
      } else if (other != 0) {
        if (fj + 0.5f > box.right) box.right = fj + 0.5f + shift.x;
      } else {
        float candidate = 1 - fraction(heatmap.at(i, j + 1), C) + fj + shift.x;
        if (candidate > box.right) box.right = candidate;
      }
    }
  }
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box& box = acc[k];
    // A bottom still at 0 means that no pixel carried this label. The empty box keeps its place so
    // that positions go on matching labels.
    boxes[k] = box.bottom == 0 ? Rect2f{0, 0, 0, 0}
                               : Rect2f{box.left, box.top, box.right - box.left, box.bottom - box.top};
  }
}

// Drops a region b that starts at or below the bottom of a larger region a, close to it and within
// its widened sides. The gap is measured in heights of a: 10 pixels under a region 40 high is
// 0.25. Regions already removed are skipped as a, so they remove nothing further, but what they
// removed before stays removed.
void HeatmapProcessor::FilterSmallRois(const std::vector<Rect2f>& input, std::vector<Rect2f>& output) {
  removed_.assign(input.size(), false);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (removed_[i]) continue;
    const Rect2f& a = input[i];
    const float area_a = a.width * a.height;
    for (std::size_t j = 0; j < input.size(); ++j) {
      if (j == i || removed_[j]) continue;
      const Rect2f& b = input[j];
      const float area_b = b.width * b.height;
      if (b.y >= a.y + a.height && area_b <= area_a && (b.y - (a.y + a.height)) / a.height < small_roi_max_gap &&
          b.x > a.x - small_roi_side_margin * a.width &&
          a.x + a.width + small_roi_side_margin * a.width > b.x + b.width && area_a / area_b > small_roi_area_ratio) {
        removed_[j] = true;
      }
    }
  }
  // Input and output must be different vectors, since output is emptied before the kept regions
  // are copied. The order is preserved, while removed_ stays indexed by input.
  output.clear();
  for (std::size_t k = 0; k < input.size(); ++k) {
    if (!removed_[k]) output.push_back(input[k]);
  }
}

}  // namespace hvx::detect
