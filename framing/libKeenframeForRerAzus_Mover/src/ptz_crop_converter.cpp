// Crops of the frame to the camera's integer pan, tilt and zoom and back.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

// Converts between a crop in pixels and whole steps of pan, tilt and zoom. Positions are measured
// in a 16:9 field of view laid around the frame, and the zoom fixes how many pixels one unit of
// pan or tilt moves the crop. CalcPTZ picks the zoom first and then asks CalcCropRect for the
// centred crop at that zoom, so it measures pan and tilt from there. Because of snapping and
// clamping, a round trip need not return the same crop.
constexpr float kSixteenByNine = 1.7777778f;

// 640 × 480 is narrower than 16:9, so the height stays and the width becomes 480 × 1.7778, rounded
// to 853; 1920 × 800 is wider and becomes 1920 × 1080.
Size FovSize(const Size& frame) {
  if (frame.height == 0) return {0, 0};
  const float ratio = static_cast<float>(frame.width) / static_cast<float>(frame.height);
  if (ratio < kSixteenByNine) {
    return {static_cast<std::int32_t>(std::lround(static_cast<float>(frame.height) * kSixteenByNine)), frame.height};
  }
  return {frame.width, static_cast<std::int32_t>(std::lround(static_cast<float>(frame.width) / kSixteenByNine))};
}

// The value as a whole number of steps above the range's minimum, within the range. A range
// without a positive step (a camera fault) snaps to whole units.
std::int64_t Snap(double value, const config::PTZRange& range) {
  const double step = range.step > 0 ? static_cast<double>(range.step) : 1.0;
  const double k = std::round((value - static_cast<double>(range.min)) / step);
  if (!std::isfinite(k) || k < 0) return range.min;
  const double snapped = static_cast<double>(range.min) + k * step;
  if (snapped > static_cast<double>(range.max)) return range.max;
  return static_cast<std::int64_t>(snapped);
}

}  // namespace

PTZCropConverter::PTZCropConverter(const Size& frame_size, const config::PTZConfig& config)
    : frame_size_(frame_size), fov_size_(FovSize(frame_size)), config_(config) {}

Rect PTZCropConverter::CalcCropRect(const PTZ& ptz) const {
  const float w = static_cast<float>(frame_size_.width);
  const float h = static_cast<float>(frame_size_.height);
  if (frame_size_.width <= 0 || frame_size_.height <= 0 || !ptz.isValid(config_)) return {0, 0, 0, 0};
  const float s = 100.0f / static_cast<float>(ptz.zoom);
  const auto cw = static_cast<std::int32_t>(std::roundf(w * s));
  const auto ch = static_cast<std::int32_t>(std::roundf(h * s));
  // Pixels per unit of pan and, below, of tilt: 1280 × 720 at zoom 200 with ranges of -10 to 10
  // gives b = (1280 - 640) / 20 = 32 and a = (360 - 720) / 20 = -18, negative because a higher
  // tilt means a smaller y.
  const float b = (static_cast<float>(fov_size_.width) - w * s) / static_cast<float>(config_.pan.max - config_.pan.min);
  const float a = (h * s - static_cast<float>(fov_size_.height)) / static_cast<float>(config_.tilt.max - config_.tilt.min);
  // The first term puts the lowest pan at x = 0: with b = 32, pan -10 gives 320 - 320 = 0 and pan
  // 10 gives 640.
  auto x = static_cast<std::int32_t>(std::roundf(std::fabs(static_cast<float>(config_.pan.min) * b)) +
                                     std::roundf(static_cast<float>(ptz.pan) * b));
  auto y = static_cast<std::int32_t>(std::roundf(std::fabs(static_cast<float>(config_.tilt.max) * a)) +
                                     std::roundf(static_cast<float>(ptz.tilt) * a));
  // std::clamp needs an upper bound not below the lower one, hence the inner max.
  x = std::clamp(x, 0, std::max(0, fov_size_.width - cw));
  y = std::clamp(y, 0, std::max(0, fov_size_.height - ch));
  const Rect crop{x, y, cw, ch};
  HVX_LOG_TRACE() << "Crop rect for" << ptz << "is" << crop;
  return crop;
}

PTZ PTZCropConverter::CalcPTZ(const Rect& crop) const {
  if (crop.width <= 0 || crop.height <= 0 || frame_size_.width <= 0 || frame_size_.height <= 0) return {0, 0, -1};
  const double w = frame_size_.width;
  const double h = frame_size_.height;
  // The zoom compares areas, so a crop of another shape than the frame works too: 640 × 360 in
  // 1280 × 720 gives sqrt(4 × 10000) = 200.
  const double z = std::sqrt(w * h * 10000.0 / (static_cast<double>(crop.width) * static_cast<double>(crop.height)));
  PTZ ptz{0, 0, Snap(z, config_.zoom)};
  // Taken at the snapped zoom, not at z, since the camera can only be set to the former.
  const Rect centred = CalcCropRect({0, 0, ptz.zoom});
  const float s = 100.0f / static_cast<float>(ptz.zoom);
  const float b =
      (static_cast<float>(fov_size_.width) - static_cast<float>(w) * s) / static_cast<float>(config_.pan.max - config_.pan.min);
  const float a =
      (static_cast<float>(h) * s - static_cast<float>(fov_size_.height)) / static_cast<float>(config_.tilt.max - config_.tilt.min);
  auto centre = [](std::int32_t pos, std::int32_t size) { return static_cast<float>(pos) + static_cast<float>(size) / 2; };
  // When b is 0 no pan can shift the crop, and the division would fail.
  ptz.pan = b == 0 ? config_.pan.default_value
                   : Snap((centre(crop.x, crop.width) - centre(centred.x, centred.width)) / b, config_.pan);
  ptz.tilt = a == 0 ? config_.tilt.default_value
                    : Snap((centre(crop.y, crop.height) - centre(centred.y, centred.height)) / a, config_.tilt);
  HVX_LOG_TRACE() << "PTZ for crop rect" << crop << "is" << ptz;
  return ptz;
}

}  // namespace hvx::keen_frame::web_cam
