// The linear pixel to pan/tilt model.
#include "hvx/linear_calibration/linear_calibration.hpp"

#include <algorithm>

namespace hvx::linear_calibration {

// Converts between pixels, pan/tilt positions and zoomed rectangles by linear scaling over the
// fixed angular range that the frame covers. Rows grow downwards while tilt grows upwards, so the
// vertical axis is flipped on the way. The size and limits are set here and only read afterwards.
// Width, height and both spans must be non-zero, because the conversions divide by them.
LinearCalibration::LinearCalibration(Size resolution, PanTilt min_pantilt, PanTilt max_pantilt)
    : resolution_(resolution), min_pantilt_(min_pantilt), max_pantilt_(max_pantilt) {}

PanTilt LinearCalibration::PixelToPanTilt(Point2f p, Error& error) const {
  error.ResetError();
  const float W = static_cast<float>(resolution_.width), H = static_cast<float>(resolution_.height);
  // Written as a negated test so that NaN coordinates, for which each comparison is false, are
  // refused as well. The edges count as inside.
  if (!(p.x >= 0 && p.x <= W && p.y >= 0 && p.y <= H)) {
    error.SetError(kPointOutOfRect);
    return {0, 0};
  }
  const float pan_span = max_pantilt_.pan - min_pantilt_.pan, tilt_span = max_pantilt_.tilt - min_pantilt_.tilt;
  return {min_pantilt_.pan + pan_span * p.x / W, min_pantilt_.tilt + tilt_span * (H - p.y) / H};
}

Point2f LinearCalibration::CalculatePoint(PanTilt t) const {
  const float W = static_cast<float>(resolution_.width), H = static_cast<float>(resolution_.height);
  const float pan_span = max_pantilt_.pan - min_pantilt_.pan, tilt_span = max_pantilt_.tilt - min_pantilt_.tilt;
  // Not clamped: with pan -30 to 30 over 1920 columns, pan 40 gives 1920 * 70 / 60 = 2240.
  return {W * (t.pan - min_pantilt_.pan) / pan_span, H - H * (t.tilt - min_pantilt_.tilt) / tilt_span};
}

Point2f LinearCalibration::PanTiltToPixel(PanTilt t, Error& error) const {
  error.ResetError();
  Point2f p = CalculatePoint(t);
  const float W = static_cast<float>(resolution_.width), H = static_cast<float>(resolution_.height);
  p.x = std::min(std::max(p.x, 0.0f), W);
  p.y = std::min(std::max(p.y, 0.0f), H);
  return p;
}

Rect2f LinearCalibration::PTZ2PixelsRect2f(PTZ ptz, float aspect, Error& error) const {
  error.ResetError();
  if (ptz.zoom < 1) {
    error.SetError(kInvalidZoom);
    return {};
  }
  if (ptz.pan < min_pantilt_.pan || ptz.pan > max_pantilt_.pan || ptz.tilt < min_pantilt_.tilt ||
      ptz.tilt > max_pantilt_.tilt) {
    error.SetError(kPanTiltOutOfRange);
    return {};
  }
  const float W = static_cast<float>(resolution_.width), H = static_cast<float>(resolution_.height);
  const float pan_span = max_pantilt_.pan - min_pantilt_.pan, tilt_span = max_pantilt_.tilt - min_pantilt_.tilt;
  auto row = [&](float tilt) { return H - H * (tilt - min_pantilt_.tilt) / tilt_span; };
  auto column = [&](float pan) { return W * (pan - min_pantilt_.pan) / pan_span; };
  // A smaller tilt has a larger row, hence lower minus upper is the height. For tilt -17 to 17,
  // zoom 2 at tilt 0 on 1080 rows gives rows 810 and 270, so h = 540.
  const float lower = row(ptz.tilt - tilt_span / ptz.zoom / 2), upper = row(ptz.tilt + tilt_span / ptz.zoom / 2);
  const float cy = (lower + upper) / 2, h = lower - upper;
  const float cx = (column(ptz.pan - pan_span / ptz.zoom / 2) + column(ptz.pan + pan_span / ptz.zoom / 2)) / 2;
  // The width follows from the height and the aspect; the pan span serves only to find the centre
  // column.
  const float w = aspect * h;
  const float left = cx - w / 2, top = cy - h / 2;
  const float width = std::min(W, (cx + w / 2) - left), height = std::min(H, (cy + h / 2) - top);
  // A rectangle over the right or bottom edge is shifted back with its size kept. At the top-right
  // corner with zoom 2, left 1440 plus width 960 exceeds 1920, so x becomes 960, and a top of -270
  // is raised to 0.
  float x = W < left + width ? W - width : left;
  float y = H < top + height ? H - height : top;
  return {std::max(0.0f, x), std::max(0.0f, y), width, height};
}

PTZ LinearCalibration::PixelsRect2f2PTZ(Rect2f r, Error& error) const {
  error.ResetError();
  if (static_cast<double>(r.height) < 1e-5 || static_cast<double>(r.width) < 1e-5) {
    error.SetError(kNonPositiveRect);
    return {0, 0, 1};
  }
  const float W = static_cast<float>(resolution_.width), H = static_cast<float>(resolution_.height);
  auto inside = [&](float x, float y) { return x >= 0 && x <= W && y >= 0 && y <= H; };
  // Two opposite corners are enough, as their coordinates also make up the other two.
  if (!inside(r.x, r.y + r.height) || !inside(r.x + r.width, r.y)) {
    error.SetError(kPointOutOfRect);
    return {0, 0, 1};
  }
  const float pan_span = max_pantilt_.pan - min_pantilt_.pan, tilt_span = max_pantilt_.tilt - min_pantilt_.tilt;
  const float left = min_pantilt_.pan + pan_span * r.x / W;
  const float right = min_pantilt_.pan + pan_span * (r.x + r.width) / W;
  const float bottom = min_pantilt_.tilt + tilt_span * (H - (r.y + r.height)) / H;
  const float top = min_pantilt_.tilt + tilt_span * (H - r.y) / H;
  // A tiny height can vanish when added to a large y in float, so this guards the division below.
  if (top - bottom <= 0) return {0, 0, 1};
  return {(left + right) / 2, (bottom + top) / 2, tilt_span / (top - bottom)};
}

AngularRect LinearCalibration::PTZ2AngularRect2f(PTZ ptz, float aspect) const {
  // Sized from the pan span, unlike the pixel rectangle. Converting back uses the tilt span, so
  // the zoom survives only if aspect equals pan span / tilt span.
  const float pan_extent = (max_pantilt_.pan - min_pantilt_.pan) / ptz.zoom;
  const float tilt_extent = pan_extent / aspect;
  return {{ptz.pan - pan_extent / 2, ptz.tilt - tilt_extent / 2}, {ptz.pan + pan_extent / 2, ptz.tilt + tilt_extent / 2}};
}

PTZ LinearCalibration::AngularRect2f2PTZ(AngularRect r) const {
  const float tilt_extent = r.top_right.tilt - r.bottom_left.tilt;
  if (tilt_extent <= 0) return {0, 0, 1};
  return {(r.bottom_left.pan + r.top_right.pan) / 2, (r.bottom_left.tilt + r.top_right.tilt) / 2,
          (max_pantilt_.tilt - min_pantilt_.tilt) / tilt_extent};
}

}  // namespace hvx::linear_calibration
