// Text and JSON forms of the geometry records.
#include "hvx/cv/geometry.hpp"

#include <cmath>

#include "hvx/core/json_members.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx {
namespace {

using json_members::Add;
using json_members::Member;
using json_members::Read;

std::string F(float value, std::uint32_t decimals = DefaultDecimals) { return FloatToStringImpl(value, decimals); }
std::string I(std::int32_t value) { return std::to_string(value); }

rapidjson::Value Object() { return rapidjson::Value(rapidjson::kObjectType); }

}  // namespace

std::string ToString(const Point& v) { return "(" + I(v.x) + ", " + I(v.y) + ")"; }
std::string ToString(const Point2f& v) { return "(" + F(v.x) + ", " + F(v.y) + ")"; }
std::string ToString(const Point3f& v) { return "(" + F(v.x) + ", " + F(v.y) + ", " + F(v.z) + ")"; }
std::string ToString(const Size& v) { return "(" + I(v.width) + "x" + I(v.height) + ")"; }
std::string ToString(const Size2f& v, std::uint32_t d) { return "(" + F(v.width, d) + "x" + F(v.height, d) + ")"; }
std::string ToString(const Rect& v) {
  return "(" + I(v.x) + ", " + I(v.y) + " " + I(v.width) + "x" + I(v.height) + ")";
}
std::string ToString(const Rect2f& v) {
  return "(" + F(v.x) + ", " + F(v.y) + " " + F(v.width) + "x" + F(v.height) + ")";
}
std::string ToString(const Range& v) { return "[" + I(v.min) + "-" + I(v.max) + "]"; }
std::string ToString(const RangeF& v) { return "[" + F(v.min) + "-" + F(v.max) + "]"; }
std::string ToString(const Vector2f& v) { return "(" + F(v.x) + ", " + F(v.y) + ")"; }
std::string ToString(const Vector3f& v) { return "(" + F(v.x) + ", " + F(v.y) + ", " + F(v.z) + ")"; }
std::string ToString(const Ellipse2f& v, std::uint32_t d) {
  return "(Rx: " + F(v.x_radius, d) + ", Ry: " + F(v.y_radius, d) + ")";
}
std::string ToString(const RectSideCoefs& v, std::uint32_t d) {
  return "(" + F(v.left, d) + ", " + F(v.top, d) + ", " + F(v.right, d) + ", " + F(v.bottom, d) + ")";
}
std::string ToString(RectSide v) {
  switch (v) {
    case RectSide::Left: return "Left";
    case RectSide::Right: return "Right";
    case RectSide::Top: return "Top";
    case RectSide::Bottom: return "Bottom";
  }
  return "RectSide(" + std::to_string(static_cast<std::int32_t>(v)) + ")";
}

rapidjson::Value ToJson(const Point& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  return o;
}
rapidjson::Value ToJson(const Point2f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  return o;
}
rapidjson::Value ToJson(const Point3f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  Add(o, "z", v.z, d);
  return o;
}
rapidjson::Value ToJson(const Size& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "width", v.width, d);
  Add(o, "height", v.height, d);
  return o;
}
rapidjson::Value ToJson(const Size2f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "width", v.width, d);
  Add(o, "height", v.height, d);
  return o;
}
rapidjson::Value ToJson(const Rect& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  Add(o, "width", v.width, d);
  Add(o, "height", v.height, d);
  return o;
}
rapidjson::Value ToJson(const Rect2f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  Add(o, "width", v.width, d);
  Add(o, "height", v.height, d);
  return o;
}
rapidjson::Value ToJson(const Range& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "min", v.min, d);
  Add(o, "max", v.max, d);
  return o;
}
rapidjson::Value ToJson(const RangeF& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "min", v.min, d);
  Add(o, "max", v.max, d);
  return o;
}
rapidjson::Value ToJson(const Vector2f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  return o;
}
rapidjson::Value ToJson(const Vector3f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x", v.x, d);
  Add(o, "y", v.y, d);
  Add(o, "z", v.z, d);
  return o;
}
rapidjson::Value ToJson(const Ellipse2f& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "x_radius", v.x_radius, d);
  Add(o, "y_radius", v.y_radius, d);
  return o;
}
rapidjson::Value ToJson(const RectSideCoefs& v, rapidjson::Document& d) {
  auto o = Object();
  Add(o, "left_score", v.left, d);
  Add(o, "top_score", v.top, d);
  Add(o, "right_score", v.right, d);
  Add(o, "bottom_score", v.bottom, d);
  return o;
}
rapidjson::Value ToJson(RectSide v, rapidjson::Document& d) {
  auto o = Object();
  std::string text = ToString(v);
  o.AddMember("RectSide", rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), d.GetAllocator()),
              d.GetAllocator());
  return o;
}

template <>
JsonResult<Point> TryFromJson<Point>(const rapidjson::Value& v) {
  return Read(v, Point{}, Member("x", &Point::x), Member("y", &Point::y));
}
template <>
JsonResult<Point2f> TryFromJson<Point2f>(const rapidjson::Value& v) {
  return Read(v, Point2f{}, Member("x", &Point2f::x), Member("y", &Point2f::y));
}
template <>
JsonResult<Point3f> TryFromJson<Point3f>(const rapidjson::Value& v) {
  return Read(v, Point3f{}, Member("x", &Point3f::x), Member("y", &Point3f::y), Member("z", &Point3f::z));
}
template <>
JsonResult<Size> TryFromJson<Size>(const rapidjson::Value& v) {
  return Read(v, Size{}, Member("width", &Size::width), Member("height", &Size::height));
}
template <>
JsonResult<Size2f> TryFromJson<Size2f>(const rapidjson::Value& v) {
  return Read(v, Size2f{}, Member("width", &Size2f::width), Member("height", &Size2f::height));
}
template <>
JsonResult<Rect> TryFromJson<Rect>(const rapidjson::Value& v) {
  return Read(v, Rect{}, Member("x", &Rect::x), Member("y", &Rect::y), Member("width", &Rect::width),
              Member("height", &Rect::height));
}
template <>
JsonResult<Rect2f> TryFromJson<Rect2f>(const rapidjson::Value& v) {
  return Read(v, Rect2f{}, Member("x", &Rect2f::x), Member("y", &Rect2f::y), Member("width", &Rect2f::width),
              Member("height", &Rect2f::height));
}
template <>
JsonResult<Range> TryFromJson<Range>(const rapidjson::Value& v) {
  return Read(v, Range{}, Member("min", &Range::min), Member("max", &Range::max));
}
template <>
JsonResult<RangeF> TryFromJson<RangeF>(const rapidjson::Value& v) {
  return Read(v, RangeF{}, Member("min", &RangeF::min), Member("max", &RangeF::max));
}
template <>
JsonResult<Vector2f> TryFromJson<Vector2f>(const rapidjson::Value& v) {
  return Read(v, Vector2f{}, Member("x", &Vector2f::x), Member("y", &Vector2f::y));
}
template <>
JsonResult<Vector3f> TryFromJson<Vector3f>(const rapidjson::Value& v) {
  return Read(v, Vector3f{}, Member("x", &Vector3f::x), Member("y", &Vector3f::y), Member("z", &Vector3f::z));
}
template <>
JsonResult<Ellipse2f> TryFromJson<Ellipse2f>(const rapidjson::Value& v) {
  return Read(v, Ellipse2f{}, Member("x_radius", &Ellipse2f::x_radius), Member("y_radius", &Ellipse2f::y_radius));
}
template <>
JsonResult<RectSideCoefs> TryFromJson<RectSideCoefs>(const rapidjson::Value& v) {
  return Read(v, RectSideCoefs{}, Member("left_score", &RectSideCoefs::left), Member("top_score", &RectSideCoefs::top),
              Member("right_score", &RectSideCoefs::right), Member("bottom_score", &RectSideCoefs::bottom));
}
template <>
JsonResult<RectSide> TryFromJson<RectSide>(const rapidjson::Value& v) {
  auto text = TryFromJson<std::string>("RectSide", v);
  if (!text) return tl::unexpected(text.error());
  for (RectSide side : {RectSide::Left, RectSide::Right, RectSide::Top, RectSide::Bottom}) {
    if (*text == ToString(side)) return side;
  }
  return tl::unexpected("Invalid value for RectSide: " + *text);
}

float EllipseLengthInDirection(const Ellipse2f& ellipse, const Vector2f& direction) {
  if (std::fabs(direction.x) <= 1e-5f && std::fabs(direction.y) <= 1e-5f) return 0;
  float theta = std::atan2(direction.y, direction.x);
  float a = ellipse.x_radius, b = ellipse.y_radius;
  float as = a * std::sin(theta), bc = b * std::cos(theta);
  return a * b / std::sqrt(as * as + bc * bc);
}

}  // namespace hvx
