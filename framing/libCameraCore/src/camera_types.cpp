// Camera geometry: constructions, text and JSON forms.
#include "hvx/camera/camera_types.hpp"

#include <algorithm>
#include <cmath>

#include "hvx/core/errors.hpp"
#include "hvx/core/json_members.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx {
namespace {

using json_members::Of;
using json_members::Read;
using json_members::Write;

// Builds, compares, prints and serialises the camera's angular values. Text forms nest: a
// rectangle or quadrilateral prints its corners through the PanTilt overload, and numbers go
// through F, which keeps at most two decimals. JSON forms are driven by the member tables, which
// Write and Read share so that the two directions agree. AngularSize stands apart, since its
// fields are private and it can only be made through its checking constructor.
std::string F(float value) { return FloatToStringImpl(value, 2); }

// The members of each JSON form, in the form's order.
const auto PanTiltMembers = std::make_tuple(Of("pan", &PanTilt::pan), Of("tilt", &PanTilt::tilt));
const auto PTZMembers = std::make_tuple(Of("pan", &PTZ::pan), Of("tilt", &PTZ::tilt), Of("zoom", &PTZ::zoom));
// The table order fixes the order of the written keys and the order of reading, so the first
// failing member in it supplies the error. Its members are themselves PanTilt objects with their
// own JSON form.
const auto AngularRectMembers =
    std::make_tuple(Of("bottom_left", &AngularRect::bottom_left), Of("top_right", &AngularRect::top_right));
const auto AngularQuadrilateralMembers = std::make_tuple(
    Of("top_left", &AngularQuadrilateral::top_left), Of("top_right", &AngularQuadrilateral::top_right),
    Of("bottom_right", &AngularQuadrilateral::bottom_right), Of("bottom_left", &AngularQuadrilateral::bottom_left));

}  // namespace

// Multiplying the difference instead of dividing by it lets 0 and 0 compare equal. Zero equals
// nothing else, however small, and values of opposite sign are never equal. For 100000 and
// 100000.5 the test is 100000 >= 50000, so they are equal.
bool RelativelyEqual(float a, float b) { return std::min(std::fabs(a), std::fabs(b)) >= 100000.0f * std::fabs(a - b); }

AngularSize::AngularSize(float pan_width, float tilt_height) : pan_width_(pan_width), tilt_height_(tilt_height) {
  // Zero passes here, so an empty size is legal; only CreateValidRect refuses it.
  if (pan_width < 0 || tilt_height < 0) {
    throw LogicErrorWithStackTrace("Cannot construct AngularSize of negative values" + F(pan_width) + "x" +
                                   F(tilt_height));
  }
}

AngularRect AngularRect::CreateWithCenterAndSize(const PanTilt& center, const AngularSize& size) {
  // Half the size goes to each side: center (10, 5) with size 20x10 gives (0, 0) to (20, 10). A
  // zero size is accepted and makes both corners coincide.
  return {{center.pan - size.pan_width() / 2, center.tilt - size.tilt_height() / 2},
          {center.pan + size.pan_width() / 2, center.tilt + size.tilt_height() / 2}};
}

AngularRect AngularRect::CreateValidRect(const PanTilt& corner, const AngularSize& size) {
  PanTilt top_right{corner.pan + size.pan_width(), corner.tilt + size.tilt_height()};
  // The size is already non-negative, so the ordering tests fail only for NaN. RelativelyEqual
  // rejects an extent that is tiny beside the coordinates: at pan 100 a width of 0.0001 is
  // refused, while at pan 0 even 1e-9 passes.
  bool valid = corner.pan <= top_right.pan && corner.tilt <= top_right.tilt &&
               !RelativelyEqual(corner.pan, top_right.pan) && !RelativelyEqual(corner.tilt, top_right.tilt);
  if (!valid) {
    throw LogicErrorWithStackTrace("Cannot construct AngularRect from points: " + ToString(corner) + ", " +
                                   ToString(size));
  }
  return {corner, top_right};
}

AngularRect GetCircumscribedRect(const AngularQuadrilateral& q) {
  // Each edge looks only at the two corners named for its side, so the corners must be labelled
  // correctly. Left corners at pan -29 and -32 give a left edge of -32.
  return {{std::min(q.bottom_left.pan, q.top_left.pan), std::min(q.bottom_right.tilt, q.bottom_left.tilt)},
          {std::max(q.bottom_right.pan, q.top_right.pan), std::max(q.top_left.tilt, q.top_right.tilt)}};
}

AngularRect GetApproximateRect(const AngularQuadrilateral& q) {
  // With the same left corners the edge becomes (-29 - 32) / 2 = -30.5, so an outer corner can lie
  // outside this rectangle.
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

rapidjson::Value ToJson(const PanTilt& v, rapidjson::Document& d) { return Write(v, d, PanTiltMembers); }
rapidjson::Value ToJson(const PTZ& v, rapidjson::Document& d) { return Write(v, d, PTZMembers); }
rapidjson::Value ToJson(const AngularRect& v, rapidjson::Document& d) { return Write(v, d, AngularRectMembers); }
rapidjson::Value ToJson(const AngularQuadrilateral& v, rapidjson::Document& d) {
  return Write(v, d, AngularQuadrilateralMembers);
}
rapidjson::Value ToJson(const AngularSize& v, rapidjson::Document& d) {
  // The getters are used here because the private fields cannot be listed in a member table.
  rapidjson::Value o(rapidjson::kObjectType);
  json_members::Add(o, "pan_width", v.pan_width(), d);
  json_members::Add(o, "tilt_height", v.tilt_height(), d);
  return o;
}

template <>
JsonResult<PanTilt> TryFromJson<PanTilt>(const rapidjson::Value& v) {
  return Read<PanTilt>(v, PanTiltMembers);
}
template <>
JsonResult<PTZ> TryFromJson<PTZ>(const rapidjson::Value& v) {
  return Read<PTZ>(v, PTZMembers);
}
template <>
JsonResult<AngularRect> TryFromJson<AngularRect>(const rapidjson::Value& v) {
  return Read<AngularRect>(v, AngularRectMembers);
}
template <>
JsonResult<AngularQuadrilateral> TryFromJson<AngularQuadrilateral>(const rapidjson::Value& v) {
  return Read<AngularQuadrilateral>(v, AngularQuadrilateralMembers);
}
// Built through the constructor, whose refusal of a negative member is thrown.
template <>
JsonResult<AngularSize> TryFromJson<AngularSize>(const rapidjson::Value& v) {
  auto width = TryFromJson<float>("pan_width", v);
  // Returning at once means a bad width is reported even when the height is missing too.
  if (!width) return tl::unexpected(width.error());
  auto height = TryFromJson<float>("tilt_height", v);
  if (!height) return tl::unexpected(height.error());
  return AngularSize(*width, *height);
}

}  // namespace hvx
