// The small geometry and interpolation library of the framing decision: rounding of float
// rectangles to whole pixels, resizing a rectangle about its centre within bounds, and linear
// interpolation.
#pragma once

#include <cmath>

#include "hvx/cv/geometry.hpp"

namespace hvx::math {

// y0 + (x - x0) * (y1 - y0) / (x1 - x0), unclamped.
inline float InterpolateLinear(float x, float x0, float x1, float y0, float y1) {
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

inline float Clamp(float value, float low, float high) { return value < low ? low : (value > high ? high : value); }

}  // namespace hvx::math

namespace hvx::keen_frame::utils {

// Each edge rounded half away from zero: x0 = round(x), width = round(x + width) - x0.
inline Rect RoundRectEdges(const Rect2f& r) {
  const auto x0 = static_cast<std::int32_t>(std::lroundf(r.x));
  const auto y0 = static_cast<std::int32_t>(std::lroundf(r.y));
  return {x0, y0, static_cast<std::int32_t>(std::lroundf(r.x + r.width)) - x0,
          static_cast<std::int32_t>(std::lroundf(r.y + r.height)) - y0};
}

inline Rect2f ToRect2f(const Rect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width), static_cast<float>(r.height)};
}

// Resizes the rectangle about its centre to `size`, then shifts it inside `bounds` (the upper
// limit last, so a size larger than the bounds ends at the upper limit).
void ExpandRectToSize(Rect2f& rect, const Size2f& size, const Rect2f& bounds);

}  // namespace hvx::keen_frame::utils
