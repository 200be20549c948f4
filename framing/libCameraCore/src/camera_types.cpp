// Camera geometry: constructions, text and JSON forms.
#include "hvx/camera/camera_types.hpp"

#include <algorithm>
#include <cmath>

#include "hvx/core/errors.hpp"
#include "hvx/core/json_members.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx {
namespace {

using json_members::Add;
using json_members::Member;
using json_members::Read;

std::string F(float value) { return FloatToStringImpl(value, 2); }

rapidjson::Value Object() { return rapidjson::Value(rapidjson::kObjectType); }

}  // namespace

bool RelativelyEqual(float a, float b) { return std::min(std::fabs(a), std::fabs(b)) >= 100000.0f * std::fabs(a - b); }

AngularSize::AngularSize(float pan_width, float tilt_height) : pan_width_(pan_width), tilt_height_(tilt_height) {
  if (pan_width < 0 || tilt_height < 0) {
    throw LogicErrorWithStackTrace("Cannot construct AngularSize of negative values" + F(pan_width) + "x" +
                                   F(tilt_height));
  }
}

AngularRect AngularRect::CreateWithCenterAndSize(const PanTilt& center, const AngularSize& size) {
  return {{center.pan - size.pan_width() / 2, center.tilt - size.tilt_height() / 2},
          {center.pan + size.pan_width() / 2, center.tilt + size.tilt_height() / 2}};
}

AngularRect AngularRect::CreateValidRect(const PanTilt& corner, const AngularSize& size) {
  PanTilt top_right{corner.pan + size.pan_width(), corner.tilt + size.tilt_height()};
  bool valid = corner.pan <= top_right.pan && corner.tilt <= top_right.tilt &&
               !RelativelyEqual(corner.pan, top_right.pan) && !RelativelyEqual(corner.tilt, top_right.tilt);
  if (!valid) {
    throw LogicErrorWithStackTrace("Cannot construct AngularRect from points: " + ToString(corner) + ", " +
                                   ToString(size));
  }
  return {corner, top_right};
}

AngularRect GetCircumscribedRect(const AngularQuadrilateral& q) {
  return {{std::min(q.bottom_left.pan, q.top_left.pan), std::min(q.bottom_right.tilt, q.bottom_left.tilt)},
          {std::max(q.bottom_right.pan, q.top_right.pan), std::max(q.top_left.tilt, q.top_right.tilt)}};
}

AngularRect GetApproximateRect(const AngularQuadrilateral& q) {
  return {{(q.bottom_left.pan + q.top_left.pan) / 2, (q.bottom_left.tilt + q.bottom_right.tilt) / 2},
          {(q.bottom_right.pan + q.top_right.pan) / 2, (q.top_left.tilt + q.top_right.tilt) / 2}};
}

std::string ToString(const PanTilt& v) { return "(" + F(v.pan) + ", " + F(v.tilt) + ")"; }
std::string ToString(const PTZ& v) { return "(" + F(v.pan) + ", " + F(v.tilt) + ", " + F(v.zoom) + "x)"; }
std::string ToString(const AngularSize& v) { return "(" + F(v.pan_width()) + "x" + F(v.tilt_height()) + ")"; }
std::string ToString(const AngularRect& v) { return "(" + ToString(v.bottom_left) + ", " + ToString(v.top_right) + ")"; }
std::string ToString(const AngularQuadrilateral& v) {
  return "(" + ToString(v.top_left) + ", " + ToString(v.top_right) + ", " + ToString(v.bottom_right) + ", " +
         ToString(v.bottom_left) + ")";
}

rapidjson::Value ToJson(const PanTilt& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "pan", v.pan, d);
  Add(o, "tilt", v.tilt, d);
  return o;
}
rapidjson::Value ToJson(const PTZ& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "pan", v.pan, d);
  Add(o, "tilt", v.tilt, d);
  Add(o, "zoom", v.zoom, d);
  return o;
}
rapidjson::Value ToJson(const AngularSize& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "pan_width", v.pan_width(), d);
  Add(o, "tilt_height", v.tilt_height(), d);
  return o;
}
rapidjson::Value ToJson(const AngularRect& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "bottom_left", v.bottom_left, d);
  Add(o, "top_right", v.top_right, d);
  return o;
}
rapidjson::Value ToJson(const AngularQuadrilateral& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "top_left", v.top_left, d);
  Add(o, "top_right", v.top_right, d);
  Add(o, "bottom_right", v.bottom_right, d);
  Add(o, "bottom_left", v.bottom_left, d);
  return o;
}

template <>
JsonResult<PanTilt> TryFromJson<PanTilt>(const rapidjson::Value& v) {
  return Read(v, PanTilt{}, Member("pan", &PanTilt::pan), Member("tilt", &PanTilt::tilt));
}
template <>
JsonResult<PTZ> TryFromJson<PTZ>(const rapidjson::Value& v) {
  return Read(v, PTZ{}, Member("pan", &PTZ::pan), Member("tilt", &PTZ::tilt), Member("zoom", &PTZ::zoom));
}
template <>
JsonResult<AngularSize> TryFromJson<AngularSize>(const rapidjson::Value& v) {
  auto width = TryFromJson<float>("pan_width", v);
  if (!width) return tl::unexpected(width.error());
  auto height = TryFromJson<float>("tilt_height", v);
  if (!height) return tl::unexpected(height.error());
  return AngularSize(*width, *height);
}
template <>
JsonResult<AngularRect> TryFromJson<AngularRect>(const rapidjson::Value& v) {
  return Read(v, AngularRect{}, Member("bottom_left", &AngularRect::bottom_left),
              Member("top_right", &AngularRect::top_right));
}
template <>
JsonResult<AngularQuadrilateral> TryFromJson<AngularQuadrilateral>(const rapidjson::Value& v) {
  return Read(v, AngularQuadrilateral{}, Member("top_left", &AngularQuadrilateral::top_left),
              Member("top_right", &AngularQuadrilateral::top_right),
              Member("bottom_right", &AngularQuadrilateral::bottom_right),
              Member("bottom_left", &AngularQuadrilateral::bottom_left));
}

}  // namespace hvx
