// The ideal crop of a set of heads.
#include "hvx/keen_frame/web_cam/crop_estimator.hpp"

#include <algorithm>
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/math/math_core.hpp"

namespace hvx::keen_frame::web_cam {

// Turns head rectangles into one crop. The first head is grown by the expansion, brought to the
// aspect ratio, put within the zoom limits, fitted to the frame and rounded, each step working on
// the rectangle the previous one left. Without heads, the stored full-frame crop is returned. The
// setters only store values or limits derived from them, so a change shows from the next
// CalculateCrop call onwards.
CropEstimator::~CropEstimator() = default;

namespace {

class CropEstimatorImpl final : public CropEstimator {
 public:
  CropEstimatorImpl(const config::RectExpand& expand, const Rect& full_frame, float max_zoom)
      : expand_(expand),
        full_frame_(utils::ToRect2f(full_frame)),
        full_frame_crop_(full_frame),
        max_crop_size_{static_cast<float>(full_frame.width), static_cast<float>(full_frame.height)} {
    // Runs in the body because the minimum crop size is derived from full_frame_. The maximum
    // starts at the whole frame, which equals a minimum zoom of 1.
    SetMaxZoom(max_zoom);
  }

  Rect CalculateCrop(std::span<const Rect2f> heads) override {
    if (heads.empty()) return full_frame_crop_;
    const Rect2f& h = heads.front();
    // The factors are shares of the head's own size. With sides 0.5, top 0.5 and bottom 1, a
    // 100x100 head at (500, 300) becomes 200x250 at (450, 250).
    Rect2f c{h.x - expand_.sides * h.width, h.y - expand_.top * h.height, h.width * (1 + 2 * expand_.sides),
             h.height * (1 + expand_.top + expand_.bottom)};
    ApplyAspectRatioIfConfigured(c);
    ApplyZoomLimit(c);
    // The zoom step recentres without looking at the frame, so each side is capped before the
    // rectangle is fitted to the frame.
    const Size2f size{std::min(c.width, full_frame_.width), std::min(c.height, full_frame_.height)};
    utils::ExpandRectToSize(c, size, full_frame_);
    Rect r = utils::RoundRectEdges(c);
    // Clearing the lowest bit makes the origin even, 451 becoming 450. Width and height keep their
    // rounded values.
    r.x &= ~1;
    r.y &= ~1;
    return r;
  }

  void SetCropAspectRatio(std::optional<float> ratio) override {
    ratio_ = ratio;
    Rect crop = utils::RoundRectEdges(full_frame_);
    const Rect frame = crop;
    // Starts from the whole frame, not the previous crop, so repeated calls do not shrink it. For
    // 1920x1080, ratio 1 gives 1080x1080 at x 420, and ratio 2 gives 1920x960 at y 60.
    if (ratio && crop.height != 0 && static_cast<float>(crop.width) / static_cast<float>(crop.height) > *ratio) {
      const auto width = static_cast<std::int32_t>(*ratio * static_cast<float>(crop.height));
      crop.x = frame.x + (crop.width - width) / 2;
      crop.width = width;
    } else if (ratio) {
      const auto height = static_cast<std::int32_t>(static_cast<float>(crop.width) / *ratio);
      crop.y = frame.y + (crop.height - height) / 2;
      crop.height = height;
    }
    full_frame_crop_ = crop;
  }

  Rect GetFullFrameCrop() const override { return full_frame_crop_; }
  void SetIdealCropExpand(const config::RectExpand& expand) override { expand_ = expand; }

  void SetMaxZoom(float zoom) override {
    // Zoom divides the frame size: a maximum of 4 on 1920x1080 gives a smallest crop of 480x270.
    min_crop_size_ = {full_frame_.width / zoom, full_frame_.height / zoom};
    HVX_LOG_DEBUG() << "Limiting minimum crop size to" << ToString(min_crop_size_, 2);
  }

  void SetMinZoom(float zoom) override {
    max_crop_size_ = {full_frame_.width / zoom, full_frame_.height / zoom};
    HVX_LOG_DEBUG() << "Limiting maximum crop size to" << ToString(max_crop_size_, 2);
  }

 private:
  void ApplyAspectRatioIfConfigured(Rect2f& c) const {
    if (!ratio_) return;
    const float r = *ratio_;
    // A height near zero counts as ratio 0, which avoids the division and leads to the widening
    // branch.
    const float current = std::fabs(c.height) <= 0.00001f ? 0.0f : c.width / c.height;
    // One side grows and neither shrinks: 200x250 at ratio 1 becomes 250x250. If the result
    // exceeds the full-frame crop on either side, that crop is used instead.
    const Size2f grown = r > current ? Size2f{c.height * r, c.height} : Size2f{c.width, c.width / r};
    if (grown.width > static_cast<float>(full_frame_crop_.width) ||
        grown.height > static_cast<float>(full_frame_crop_.height)) {
      c = utils::ToRect2f(full_frame_crop_);
    } else {
      utils::ExpandRectToSize(c, grown, full_frame_);
    }
  }

  void ApplyZoomLimit(Rect2f& c) const {
    std::optional<Size2f> size;
    // Both sides must pass a limit before it applies. With a 480x270 minimum, 300x400 stays, while
    // 200x250 is replaced by 480x270 around the same centre.
    if (c.width < min_crop_size_.width && c.height < min_crop_size_.height) {
      size = min_crop_size_;
    } else if (c.width > max_crop_size_.width && c.height > max_crop_size_.height) {
      size = max_crop_size_;
    }
    if (!size) return;
    const float cx = c.x + c.width / 2;
    const float cy = c.y + c.height / 2;
    c = {cx - size->width / 2, cy - size->height / 2, size->width, size->height};
  }

  config::RectExpand expand_;
  Rect2f full_frame_;
  Rect full_frame_crop_;
  std::optional<float> ratio_;
  Size2f min_crop_size_;
  Size2f max_crop_size_;
};

}  // namespace

std::unique_ptr<CropEstimator> CropEstimator::Create(const config::RectExpand& expand, const Rect& full_frame,
                                                     float max_zoom) {
  return std::make_unique<CropEstimatorImpl>(expand, full_frame, max_zoom);
}

}  // namespace hvx::keen_frame::web_cam
