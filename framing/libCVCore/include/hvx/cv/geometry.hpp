// The plain geometry records of the auto-framing stack with their text and JSON forms. Floats
// print in the float text form with 2 decimals unless a count is given; the JSON readers are the
// strict ones of hvx/core/json.hpp and read exactly the members of each form.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/core/json.hpp"

namespace hvx {

// Value-initialised to zero, as every record here is, so a default one is well defined. Equality
// is member by member. The JSON reader takes whole numbers only: an x of 1.5 is refused, not
// rounded.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Equality compares the floats exactly, with no tolerance, so a NaN member makes a record unequal
// even to itself. The text form is coarser: -0.001 and 0 both print as 0, so equal texts do not
// prove equal records.
struct Point2f {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point2f&, const Point2f&) = default;
};

struct Point3f {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Point3f&, const Point3f&) = default;
};

// Nothing here checks the sign: a width of -1 can be stored, printed and carried through JSON.
// Code that needs a real size has to check for itself.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Size2f {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size2f&, const Size2f&) = default;
};

// The text form puts position and size together, as in "(10, 20 300x200)" for {10, 20, 300, 200}.
// Negative widths and heights are kept as they are.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Rect2f {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Rect2f&, const Rect2f&) = default;
};

// The order of min and max is not enforced, so {10, -10} is a valid value and comes back from JSON
// unchanged.
struct Range {
  std::int32_t min = 0;
  std::int32_t max = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct RangeF {
  float min = 0;
  float max = 0;
  friend bool operator==(const RangeF&, const RangeF&) = default;
};

// Has the same members, text and JSON form as Point2f, yet is a separate type. Its JSON does not
// tell which of the two was written, so the reader's caller chooses by the template argument.
struct Vector2f {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vector2f&, const Vector2f&) = default;
};

struct Vector3f {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vector3f&, const Vector3f&) = default;
};

// The half-axes of an axis-aligned ellipse.
struct Ellipse2f {
  float x_radius = 0;
  float y_radius = 0;
  friend bool operator==(const Ellipse2f&, const Ellipse2f&) = default;
};

// One score per side of a rectangle; the text and JSON forms list them left, top, right, bottom.
struct RectSideCoefs {
  // The declaration order is right, left, top, bottom, which differs from the text and JSON forms.
  // Brace initialisation follows this order: {0.3f, 0.1f, 0.2f, 0.4f} prints as "(0.1, 0.2, 0.3,
  // 0.4)". Reordering the fields would silently change the meaning of such initialisers.
  float right = 0;
  float left = 0;
  float top = 0;
  float bottom = 0;
  friend bool operator==(const RectSideCoefs&, const RectSideCoefs&) = default;
};

// The fixed underlying type lets a cast bring in any 32-bit number, so a value outside the four
// names is possible and ToString has an answer for it. JSON holds the name, not the number.
enum class RectSide : std::int32_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

inline constexpr std::uint32_t DefaultDecimals = 2;

HVX_API std::string ToString(const Point& value);
HVX_API std::string ToString(const Point2f& value);
HVX_API std::string ToString(const Point3f& value);
HVX_API std::string ToString(const Size& value);
// The count of decimals is an upper limit on what is printed, since trailing zeros are dropped:
// 360 prints as "360" and, with one decimal, 640.56 as "640.6".
HVX_API std::string ToString(const Size2f& value, std::uint32_t decimals = DefaultDecimals);
HVX_API std::string ToString(const Rect& value);
HVX_API std::string ToString(const Rect2f& value);
HVX_API std::string ToString(const Range& value);
HVX_API std::string ToString(const RangeF& value);
HVX_API std::string ToString(const Vector2f& value);
HVX_API std::string ToString(const Vector3f& value);
HVX_API std::string ToString(const Ellipse2f& value, std::uint32_t decimals = DefaultDecimals);
HVX_API std::string ToString(const RectSideCoefs& value, std::uint32_t decimals = DefaultDecimals);
HVX_API std::string ToString(RectSide value);

// The document lends its allocator and is not itself filled in: the form is the returned value,
// which the caller writes out or adds somewhere. The document has to outlive any value whose
// memory comes from that allocator.
HVX_API rapidjson::Value ToJson(const Point& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Point2f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Point3f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Size& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Size2f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Rect& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Rect2f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Range& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const RangeF& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Vector2f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Vector3f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const Ellipse2f& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(const RectSideCoefs& value, rapidjson::Document& document);
HVX_API rapidjson::Value ToJson(RectSide value, rapidjson::Document& document);

// These specialisations are declared here because a caller must see them before its first use;
// otherwise the compiler would turn to the general template. Each yields either the whole record
// or an error text, not a half-filled record.
template <> HVX_API JsonResult<Point> TryFromJson<Point>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Point2f> TryFromJson<Point2f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Point3f> TryFromJson<Point3f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Size> TryFromJson<Size>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Size2f> TryFromJson<Size2f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Rect> TryFromJson<Rect>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Rect2f> TryFromJson<Rect2f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Range> TryFromJson<Range>(const rapidjson::Value& value);
template <> HVX_API JsonResult<RangeF> TryFromJson<RangeF>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Vector2f> TryFromJson<Vector2f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Vector3f> TryFromJson<Vector3f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<Ellipse2f> TryFromJson<Ellipse2f>(const rapidjson::Value& value);
template <> HVX_API JsonResult<RectSideCoefs> TryFromJson<RectSideCoefs>(const rapidjson::Value& value);
template <> HVX_API JsonResult<RectSide> TryFromJson<RectSide>(const rapidjson::Value& value);

// The distance from the centre of the ellipse to its outline along the direction; 0 for a
// direction of (almost) no length.
HVX_API float EllipseLengthInDirection(const Ellipse2f& ellipse, const Vector2f& direction);

}  // namespace hvx
