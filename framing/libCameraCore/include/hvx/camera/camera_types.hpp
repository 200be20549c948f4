// Where a camera looks: pan/tilt directions, pan/tilt/zoom positions and angular sizes,
// rectangles and quadrilaterals, in degrees (pan grows to the right, tilt upwards) with zoom as a
// factor, with their text and JSON forms.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "hvx/core/export.hpp"
#include "hvx/core/json.hpp"

namespace hvx {

struct PanTilt {
  float pan = 0;
  float tilt = 0;
  friend bool operator==(const PanTilt&, const PanTilt&) = default;
};

struct PTZ {
  float pan = 0;
  float tilt = 0;
  float zoom = 1;
  friend bool operator==(const PTZ&, const PTZ&) = default;
};

// Never negative: the constructor refuses negative values with LogicErrorWithStackTrace.
class HVX_API AngularSize {
 public:
  AngularSize(float pan_width, float tilt_height);
  float pan_width() const { return pan_width_; }
  float tilt_height() const { return tilt_height_; }
  friend bool operator==(const AngularSize&, const AngularSize&) = default;

 private:
  float pan_width_;
  float tilt_height_;
};

// The corner with the smaller pan and tilt, and the one with the greater.
struct HVX_API AngularRect {
  PanTilt bottom_left;
  PanTilt top_right;

  static AngularRect CreateWithCenterAndSize(const PanTilt& center, const AngularSize& size);
  // Throws LogicErrorWithStackTrace for a rectangle without width or height.
  static AngularRect CreateValidRect(const PanTilt& bottom_left, const AngularSize& size);
  friend bool operator==(const AngularRect&, const AngularRect&) = default;
};

// Four corners of a region that need not be a rectangle in pan/tilt space.
struct AngularQuadrilateral {
  PanTilt top_left;
  PanTilt top_right;
  PanTilt bottom_right;
  PanTilt bottom_left;
  friend bool operator==(const AngularQuadrilateral&, const AngularQuadrilateral&) = default;
};

// The rectangle bounding the corners, each edge from the outer corner of that side.
HVX_API AngularRect GetCircumscribedRect(const AngularQuadrilateral& quadrilateral);
// The rectangle whose edges average the corners of each side.
HVX_API AngularRect GetApproximateRect(const AngularQuadrilateral& quadrilateral);

// Two floats count as equal when min(|a|, |b|) >= 100000 * |a - b|.
HVX_API bool RelativelyEqual(float a, float b);

HVX_API std::string ToString(const PanTilt& value);
HVX_API std::string ToString(const PTZ& value);
HVX_API std::string ToString(const AngularSize& value);
HVX_API std::string ToString(const AngularRect& value);
HVX_API std::string ToString(const AngularQuadrilateral& value);

HVX_API rapidjson::Value ToJson(const PanTilt& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const PTZ& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const AngularSize& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const AngularRect& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const AngularQuadrilateral& value, rapidjson::Document& document);

template <> HVX_API JsonResult<PanTilt> TryFromJson<PanTilt>(const rapidjson::Value& value);
template <> HVX_API JsonResult<PTZ> TryFromJson<PTZ>(const rapidjson::Value& value);
// A negative member throws the constructor's LogicErrorWithStackTrace.
template <> HVX_API JsonResult<AngularSize> TryFromJson<AngularSize>(const rapidjson::Value& value);
template <> HVX_API JsonResult<AngularRect> TryFromJson<AngularRect>(const rapidjson::Value& value);
template <> HVX_API JsonResult<AngularQuadrilateral> TryFromJson<AngularQuadrilateral>(const rapidjson::Value& value);

}  // namespace hvx
