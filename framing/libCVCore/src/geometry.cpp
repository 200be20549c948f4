// Text and JSON forms of the geometry records.
#include "hvx/cv/geometry.hpp"

#include <cmath>

#include "hvx/core/json_members.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx {
namespace {

using json_members::Of;
using json_members::Read;
using json_members::Write;

// All float text in this file passes through here, so rounding, dropped zeros and the NaN and
// infinity spellings stay the same across the records.
std::string F(float value, std::uint32_t decimals = DefaultDecimals) { return FloatToStringImpl(value, decimals); }
std::string I(std::int32_t value) { return std::to_string(value); }

// The members of each JSON form, in the form's order.
const auto PointMembers = std::make_tuple(Of("x", &Point::x), Of("y", &Point::y));
// Each table pairs a JSON name with a pointer to the member, and both the writer and the reader of
// the type use it, so their names cannot drift apart. A member added to a struct but not to its
// table would still count in equality yet be lost in JSON.
const auto Point2fMembers = std::make_tuple(Of("x", &Point2f::x), Of("y", &Point2f::y));
const auto Point3fMembers = std::make_tuple(Of("x", &Point3f::x), Of("y", &Point3f::y), Of("z", &Point3f::z));
const auto SizeMembers = std::make_tuple(Of("width", &Size::width), Of("height", &Size::height));
const auto Size2fMembers = std::make_tuple(Of("width", &Size2f::width), Of("height", &Size2f::height));
// The order also decides which error is reported when several members are wrong: x is looked at
// first and height last.
const auto RectMembers =
    std::make_tuple(Of("x", &Rect::x), Of("y", &Rect::y), Of("width", &Rect::width), Of("height", &Rect::height));
const auto Rect2fMembers = std::make_tuple(Of("x", &Rect2f::x), Of("y", &Rect2f::y), Of("width", &Rect2f::width),
                                           Of("height", &Rect2f::height));
const auto RangeMembers = std::make_tuple(Of("min", &Range::min), Of("max", &Range::max));
const auto RangeFMembers = std::make_tuple(Of("min", &RangeF::min), Of("max", &RangeF::max));
// The names equal those of Point2f, but the member pointers belong to another class, so the table
// cannot be shared.
const auto Vector2fMembers = std::make_tuple(Of("x", &Vector2f::x), Of("y", &Vector2f::y));
const auto Vector3fMembers = std::make_tuple(Of("x", &Vector3f::x), Of("y", &Vector3f::y), Of("z", &Vector3f::z));
// The JSON names are the field names, while the text form says Rx and Ry; a change to one does not
// carry over to the other.
const auto Ellipse2fMembers =
    std::make_tuple(Of("x_radius", &Ellipse2f::x_radius), Of("y_radius", &Ellipse2f::y_radius));
// The JSON names add "_score" to the field names. The order here is left, top, right, bottom, not
// that of the struct, which is harmless because each name is tied to its field by pointer and not
// by position.
const auto RectSideCoefsMembers =
    std::make_tuple(Of("left_score", &RectSideCoefs::left), Of("top_score", &RectSideCoefs::top),
                    Of("right_score", &RectSideCoefs::right), Of("bottom_score", &RectSideCoefs::bottom));

}  // namespace

std::string ToString(const Point& v) { return "(" + I(v.x) + ", " + I(v.y) + ")"; }
std::string ToString(const Point2f& v) { return "(" + F(v.x) + ", " + F(v.y) + ")"; }
std::string ToString(const Point3f& v) { return "(" + F(v.x) + ", " + F(v.y) + ", " + F(v.z) + ")"; }
std::string ToString(const Size& v) { return "(" + I(v.width) + "x" + I(v.height) + ")"; }
// The default for d stands in the header only; C++ does not allow it to be given again in the
// definition.
std::string ToString(const Size2f& v, std::uint32_t d) { return "(" + F(v.width, d) + "x" + F(v.height, d) + ")"; }
std::string ToString(const Rect& v) {
  return "(" + I(v.x) + ", " + I(v.y) + " " + I(v.width) + "x" + I(v.height) + ")";
}
std::string ToString(const Rect2f& v) {
  return "(" + F(v.x) + ", " + F(v.y) + " " + F(v.width) + "x" + F(v.height) + ")";
}
// The joining dash is not set apart from a minus sign, so {-5, -1} gives "[-5--1]". The form is
// for people to read, and this file has no parser for it.
std::string ToString(const Range& v) { return "[" + I(v.min) + "-" + I(v.max) + "]"; }
std::string ToString(const RangeF& v) { return "[" + F(v.min) + "-" + F(v.max) + "]"; }
std::string ToString(const Vector2f& v) { return "(" + F(v.x) + ", " + F(v.y) + ")"; }
std::string ToString(const Vector3f& v) { return "(" + F(v.x) + ", " + F(v.y) + ", " + F(v.z) + ")"; }
std::string ToString(const Ellipse2f& v, std::uint32_t d) {
  return "(Rx: " + F(v.x_radius, d) + ", Ry: " + F(v.y_radius, d) + ")";
}
// The fields are named one by one in the order of the form; following the struct's declaration
// would put right first.
std::string ToString(const RectSideCoefs& v, std::uint32_t d) {
  return "(" + F(v.left, d) + ", " + F(v.top, d) + ", " + F(v.right, d) + ", " + F(v.bottom, d) + ")";
}
// The names returned here are also the ones ToJson writes and TryFromJson compares with, so
// changing a spelling changes the JSON form too.
std::string ToString(RectSide v) {
  switch (v) {
    case RectSide::Left: return "Left";
    case RectSide::Right: return "Right";
    case RectSide::Top: return "Top";
    case RectSide::Bottom: return "Bottom";
  }
  // Reached for numbers without a name, such as 4, which gives "RectSide(4)". There is no default
  // case, so a compiler that warns about unhandled enumerators can point to a side added later.
  return "RectSide(" + std::to_string(static_cast<std::int32_t>(v)) + ")";
}

rapidjson::Value ToJson(const Point& v, rapidjson::Document& d) { return Write(v, d, PointMembers); }
rapidjson::Value ToJson(const Point2f& v, rapidjson::Document& d) { return Write(v, d, Point2fMembers); }
rapidjson::Value ToJson(const Point3f& v, rapidjson::Document& d) { return Write(v, d, Point3fMembers); }
rapidjson::Value ToJson(const Size& v, rapidjson::Document& d) { return Write(v, d, SizeMembers); }
rapidjson::Value ToJson(const Size2f& v, rapidjson::Document& d) { return Write(v, d, Size2fMembers); }
rapidjson::Value ToJson(const Rect& v, rapidjson::Document& d) { return Write(v, d, RectMembers); }
rapidjson::Value ToJson(const Rect2f& v, rapidjson::Document& d) { return Write(v, d, Rect2fMembers); }
rapidjson::Value ToJson(const Range& v, rapidjson::Document& d) { return Write(v, d, RangeMembers); }
rapidjson::Value ToJson(const RangeF& v, rapidjson::Document& d) { return Write(v, d, RangeFMembers); }
rapidjson::Value ToJson(const Vector2f& v, rapidjson::Document& d) { return Write(v, d, Vector2fMembers); }
rapidjson::Value ToJson(const Vector3f& v, rapidjson::Document& d) { return Write(v, d, Vector3fMembers); }
rapidjson::Value ToJson(const Ellipse2f& v, rapidjson::Document& d) { return Write(v, d, Ellipse2fMembers); }
rapidjson::Value ToJson(const RectSideCoefs& v, rapidjson::Document& d) { return Write(v, d, RectSideCoefsMembers); }
// A single value has no member table, so the object is built by hand with one member that holds
// the name.
rapidjson::Value ToJson(RectSide v, rapidjson::Document& d) {
  rapidjson::Value o(rapidjson::kObjectType);
  std::string text = ToString(v);
  // The text is a local string, so the constructor that takes an allocator is used to copy it into
  // the document's memory; a mere reference would dangle after the return. The key is a literal,
  // which lives as long as the program and needs no copy.
  o.AddMember("RectSide", rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), d.GetAllocator()),
              d.GetAllocator());
  return o;
}

// The readers below differ only in type and table. Errors from Read are handed to the caller as
// they are.
template <>
JsonResult<Point> TryFromJson<Point>(const rapidjson::Value& v) {
  return Read<Point>(v, PointMembers);
}
template <>
JsonResult<Point2f> TryFromJson<Point2f>(const rapidjson::Value& v) {
  return Read<Point2f>(v, Point2fMembers);
}
template <>
JsonResult<Point3f> TryFromJson<Point3f>(const rapidjson::Value& v) {
  return Read<Point3f>(v, Point3fMembers);
}
template <>
JsonResult<Size> TryFromJson<Size>(const rapidjson::Value& v) {
  return Read<Size>(v, SizeMembers);
}
template <>
JsonResult<Size2f> TryFromJson<Size2f>(const rapidjson::Value& v) {
  return Read<Size2f>(v, Size2fMembers);
}
template <>
JsonResult<Rect> TryFromJson<Rect>(const rapidjson::Value& v) {
  return Read<Rect>(v, RectMembers);
}
template <>
JsonResult<Rect2f> TryFromJson<Rect2f>(const rapidjson::Value& v) {
  return Read<Rect2f>(v, Rect2fMembers);
}
template <>
JsonResult<Range> TryFromJson<Range>(const rapidjson::Value& v) {
  return Read<Range>(v, RangeMembers);
}
template <>
JsonResult<RangeF> TryFromJson<RangeF>(const rapidjson::Value& v) {
  return Read<RangeF>(v, RangeFMembers);
}
template <>
JsonResult<Vector2f> TryFromJson<Vector2f>(const rapidjson::Value& v) {
  return Read<Vector2f>(v, Vector2fMembers);
}
template <>
JsonResult<Vector3f> TryFromJson<Vector3f>(const rapidjson::Value& v) {
  return Read<Vector3f>(v, Vector3fMembers);
}
template <>
JsonResult<Ellipse2f> TryFromJson<Ellipse2f>(const rapidjson::Value& v) {
  return Read<Ellipse2f>(v, Ellipse2fMembers);
}
template <>
JsonResult<RectSideCoefs> TryFromJson<RectSideCoefs>(const rapidjson::Value& v) {
  return Read<RectSideCoefs>(v, RectSideCoefsMembers);
}
template <>
JsonResult<RectSide> TryFromJson<RectSide>(const rapidjson::Value& v) {
  // Fetches the member by name. An absent member or one that is not a string ends here, with that
  // reader's own message passed on.
  auto text = TryFromJson<std::string>("RectSide", v);
  if (!text) return tl::unexpected(text.error());
  // Comparing with ToString keeps the spellings in one place, and the match is exact: "left" is
  // refused. A new side has to be added to this list as well as to the switch, or it could be
  // written but not read back.
  for (RectSide side : {RectSide::Left, RectSide::Right, RectSide::Top, RectSide::Bottom}) {
    if (*text == ToString(side)) return side;
  }
  // The text for an unnamed number, such as "RectSide(4)", also lands here, so such a value can be
  // written to JSON but is not accepted back.
  return tl::unexpected("Invalid value for RectSide: " + *text);
}

float EllipseLengthInDirection(const Ellipse2f& ellipse, const Vector2f& direction) {
  // Without this test atan2(0, 0) would yield angle 0 and the answer would be x_radius. Both
  // components must be within the limit, which is itself included: (1e-5, -1e-5) gives 0, while
  // (1e-5, 1) goes on.
  if (std::fabs(direction.x) <= 1e-5f && std::fabs(direction.y) <= 1e-5f) return 0;
  // From here only the angle counts, so (3, 0) and (30, 0) give the same distance.
  float theta = std::atan2(direction.y, direction.x);
  float a = ellipse.x_radius, b = ellipse.y_radius;
  // The polar form of an ellipse about its centre. With radii 4 and 2 at 45 degrees, the squares
  // of these terms are 8 and 2, so the result is 8 / sqrt(10), about 2.53. Straight up, they are 4
  // and almost 0, which gives 8 / 4 = 2, the y radius.
  float as = a * std::sin(theta), bc = b * std::cos(theta);
  return a * b / std::sqrt(as * as + bc * bc);
}

}  // namespace hvx
