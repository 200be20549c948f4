// The linear model of a camera's frame in pan/tilt space: the frame covers a fixed pan/tilt
// rectangle and positions map linearly between the two. Self-contained: its own small records,
// and errors reported through an error slot rather than thrown.
#pragma once

#include <cstdint>

#include "hvx/core/export.hpp"

namespace hvx::linear_calibration {

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Point2f {
  float x = 0;
  float y = 0;
};

struct PanTilt {
  float pan = 0;
  float tilt = 0;
};

struct PTZ {
  float pan = 0;
  float tilt = 0;
  float zoom = 1;
};

struct Rect2f {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct AngularRect {
  PanTilt bottom_left;
  PanTilt top_right;
};

// Nothing, or one of the model's static texts.
class HVX_API Error {
 public:
  void ResetError() { text_ = nullptr; }
  void SetError(const char* text) { text_ = text; }
  // Null on success.
  const char* error() const { return text_; }

 private:
  const char* text_ = nullptr;
};

inline constexpr const char* kPointOutOfRect = "Invalid argument: point is out of calibration rect";
inline constexpr const char* kInvalidZoom = "Invalid zoom argument: must be >= 1";
inline constexpr const char* kPanTiltOutOfRange = "Invalid argument: pan/tilt is out of range";
inline constexpr const char* kNonPositiveRect = "Invalid input rect: non-positive size";

// [0, width] × [0, height] onto [min pan, max pan] × [min tilt, max tilt]: the left edge is the
// minimum pan, the bottom edge (y = height) the minimum tilt.
class HVX_API LinearCalibration {
 public:
  LinearCalibration(Size resolution, PanTilt min_pantilt, PanTilt max_pantilt);

  Size resolution() const { return resolution_; }
  PanTilt min_pantilt() const { return min_pantilt_; }
  PanTilt max_pantilt() const { return max_pantilt_; }

  // Every operation with an error slot empties it first; with an error the result is all zeros
  // (pan 0, tilt 0, zoom 1 for PTZ values).
  PanTilt PixelToPanTilt(Point2f point, Error& error) const;
  // Clamped into the frame; never an error.
  Point2f PanTiltToPixel(PanTilt pantilt, Error& error) const;
  Point2f CalculatePoint(PanTilt pantilt) const;
  Rect2f PTZ2PixelsRect2f(PTZ ptz, float aspect, Error& error) const;
  PTZ PixelsRect2f2PTZ(Rect2f rect, Error& error) const;
  AngularRect PTZ2AngularRect2f(PTZ ptz, float aspect) const;
  PTZ AngularRect2f2PTZ(AngularRect rect) const;

 private:
  Size resolution_;
  PanTilt min_pantilt_;
  PanTilt max_pantilt_;
};

}  // namespace hvx::linear_calibration
