// Geometry records: text forms, JSON forms and their strict readers.
#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <limits>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx {
namespace {

using hvx::testing::WriteJson;

// Parses the text and hands the root to the reader under test. The type has to be named by the
// caller, since it cannot be deduced from the text.
template <typename T>
JsonResult<T> Read(const char* json) {
  rapidjson::Document document;
  document.Parse(json);
  // A failed expectation does not stop the function; it prints the text, so a typo in a test's
  // JSON shows up as such and not only as an odd reader error.
  EXPECT_FALSE(document.HasParseError()) << json;
  // The document is destroyed on return. The records hold plain numbers, so nothing in them points
  // back into it.
  return TryFromJson<T>(document);
}

// Writes the value to JSON text, parses that text afresh and compares, so the writer, the number
// format and the reader are all covered at once.
template <typename T>
void ExpectRoundTrip(const T& value) {
  rapidjson::Document document;
  std::string json = WriteJson(ToJson(value, document));
  auto back = Read<T>(json.c_str());
  // Has to be the fatal form: going on would dereference an empty result. It returns from this
  // helper only, so the calling test continues with its next value.
  ASSERT_TRUE(back) << json << ": " << back.error();
  EXPECT_EQ(*back, value) << json;
}

TEST(GeometryTest, text_forms) {
  EXPECT_EQ(ToString(Point{3, -4}), "(3, -4)");
  EXPECT_EQ(ToString(Point2f{1.5f, 2}), "(1.5, 2)");
  // -0.001 rounds to zero and loses its sign. 7.125 is exact in binary, so it is a true tie, and
  // the expected 7.13 shows that the tie goes up and not to the even digit.
  EXPECT_EQ(ToString(Vector2f{-0.001f, 7.125f}), "(0, 7.13)");
  EXPECT_EQ(ToString(Point3f{1, 2, 3.25f}), "(1, 2, 3.25)");
  EXPECT_EQ(ToString(Vector3f{0, -1, 2}), "(0, -1, 2)");
  EXPECT_EQ(ToString(Size{1920, 1080}), "(1920x1080)");
  EXPECT_EQ(ToString(Size2f{640.5f, 360}), "(640.5x360)");
  EXPECT_EQ(ToString(Size2f{640.56f, 360}, 1), "(640.6x360)");
  EXPECT_EQ(ToString(Rect{10, 20, 300, 200}), "(10, 20 300x200)");
  EXPECT_EQ(ToString(Rect{-1, 2, 30, 40}), "(-1, 2 30x40)");
  EXPECT_EQ(ToString(Rect{0, 0, 1280, 720}), "(0, 0 1280x720)");
  EXPECT_EQ(ToString(Rect2f{0.1f, 0.2f, 0.5f, 0.6f}), "(0.1, 0.2 0.5x0.6)");
  EXPECT_EQ(ToString(Range{-5, 10}), "[-5-10]");
  EXPECT_EQ(ToString(Range{-5, -1}), "[-5--1]");
  // 99.996 rounds up to 100.00, whose zeros are then dropped.
  EXPECT_EQ(ToString(RangeF{0.5f, 99.996f}), "[0.5-100]");
  EXPECT_EQ(ToString(Ellipse2f{2, 1.5f}), "(Rx: 2, Ry: 1.5)");
  // With no decimals the point goes too, and the tie at 1.5 becomes 2.
  EXPECT_EQ(ToString(Ellipse2f{2.25f, 1.5f}, 0), "(Rx: 2, Ry: 2)");
  // The initialiser runs right, left, top, bottom, so the ascending output proves that the text
  // form reorders the fields.
  EXPECT_EQ(ToString(RectSideCoefs{0.3f, 0.1f, 0.2f, 0.4f}), "(0.1, 0.2, 0.3, 0.4)");
  EXPECT_EQ(ToString(Point2f{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}),
            "(NaN, -INF)");
  // 4 and -1 have no enumerator; the casts below are still well defined because the enum has a
  // fixed underlying type.
  const std::pair<std::int32_t, const char*> sides[] = {
      {0, "Left"}, {1, "Right"}, {2, "Top"}, {3, "Bottom"}, {4, "RectSide(4)"}, {-1, "RectSide(-1)"}};
  for (auto [value, text] : sides) EXPECT_EQ(ToString(static_cast<RectSide>(value)), text);
}

TEST(GeometryTest, json_forms_list_their_members_in_order) {
  // Serves only as the allocator for all the values below; nothing is added to the document
  // itself.
  rapidjson::Document d;
  EXPECT_EQ(WriteJson(ToJson(Point{1, -2}, d)), R"({"x":1,"y":-2})");
  // A whole float keeps its ".0", unlike an integer member. The readers rely on this, as they
  // refuse a bare 1 for a float.
  EXPECT_EQ(WriteJson(ToJson(Point2f{1, 2.5f}, d)), R"({"x":1.0,"y":2.5})");
  EXPECT_EQ(WriteJson(ToJson(Point3f{1, 2, 3}, d)), R"({"x":1.0,"y":2.0,"z":3.0})");
  EXPECT_EQ(WriteJson(ToJson(Size{640, 480}, d)), R"({"width":640,"height":480})");
  EXPECT_EQ(WriteJson(ToJson(Size2f{0.5f, 2}, d)), R"({"width":0.5,"height":2.0})");
  EXPECT_EQ(WriteJson(ToJson(Rect{1, 2, 3, 4}, d)), R"({"x":1,"y":2,"width":3,"height":4})");
  EXPECT_EQ(WriteJson(ToJson(Rect2f{0.25f, 0.5f, 1, 2}, d)), R"({"x":0.25,"y":0.5,"width":1.0,"height":2.0})");
  EXPECT_EQ(WriteJson(ToJson(Range{-1, 1}, d)), R"({"min":-1,"max":1})");
  EXPECT_EQ(WriteJson(ToJson(RangeF{-1, 1}, d)), R"({"min":-1.0,"max":1.0})");
  EXPECT_EQ(WriteJson(ToJson(Vector2f{0, 1}, d)), R"({"x":0.0,"y":1.0})");
  EXPECT_EQ(WriteJson(ToJson(Vector3f{0, 1, 2}, d)), R"({"x":0.0,"y":1.0,"z":2.0})");
  EXPECT_EQ(WriteJson(ToJson(Ellipse2f{3, 4}, d)), R"({"x_radius":3.0,"y_radius":4.0})");
  EXPECT_EQ(WriteJson(ToJson(RectSideCoefs{0.75f, 0.25f, 0.5f, 1}, d)),
            R"({"left_score":0.25,"top_score":0.5,"right_score":0.75,"bottom_score":1.0})");
  EXPECT_EQ(WriteJson(ToJson(RectSide::Top, d)), R"({"RectSide":"Top"})");
  // The delimiter j is needed because the expected text itself contains a parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(WriteJson(ToJson(static_cast<RectSide>(4), d)), R"j({"RectSide":"RectSide(4)"})j");
}

TEST(GeometryTest, every_record_survives_its_json_form) {
  ExpectRoundTrip(Point{-7, 8});
  // Neither number would survive the two decimals of the text form, so this shows that JSON keeps
  // full float precision.
  ExpectRoundTrip(Point2f{0.1f, -1e-7f});
  ExpectRoundTrip(Point3f{1.1f, 2.2f, 3.3f});
  ExpectRoundTrip(Size{-1, 65500});
  ExpectRoundTrip(Size2f{1920.5f, 0.333333f});
  ExpectRoundTrip(Rect{1, 2, -3, 4});
  // The last value is the largest finite float; a printed form that rounded upwards could push it
  // out of the reader's range.
  ExpectRoundTrip(Rect2f{0.1f, 0.2f, 0.3f, 3.4028234e38f});
  // A reversed range is kept and not swapped or refused.
  ExpectRoundTrip(Range{10, -10});
  ExpectRoundTrip(RangeF{0.7f, 0.1f});
  ExpectRoundTrip(Vector2f{1e-30f, 5});
  ExpectRoundTrip(Vector3f{9, 8, 7});
  ExpectRoundTrip(Ellipse2f{0.5f, 0.25f});
  ExpectRoundTrip(RectSideCoefs{0.1f, 0.2f, 0.3f, 0.4f});
  // Only the named sides are tried, because the reader refuses the text of any other number.
  for (RectSide side : {RectSide::Left, RectSide::Right, RectSide::Top, RectSide::Bottom}) ExpectRoundTrip(side);
}

TEST(GeometryTest, readers_refuse_what_the_form_does_not_hold) {
  // A whole number without a decimal point counts as an integer and is not converted; the next
  // line reads the same point written with ".0".
  EXPECT_EQ(Read<Point2f>(R"({"x": 1, "y": 2})").error(), "Value can't be interpreted as float");
  EXPECT_EQ(*Read<Point2f>(R"({"x": 1.0, "y": 2.0})"), (Point2f{1, 2}));
  EXPECT_EQ(Read<Point>(R"({"x": 1.5, "y": 2})").error(), "Value can't be interpreted as int");
  EXPECT_EQ(Read<Rect>(R"({"x": 1, "y": 2, "width": 3})").error(), "Given JSON doesn't have 'height' member");
  EXPECT_EQ(Read<Rect>("[1, 2, 3, 4]").error(), "Given JSON is not an object");
  // The first wrong member in the form's order is named, whatever the input's order.
  EXPECT_EQ(Read<Size>(R"({"height": "tall", "width": 1.5})").error(), "Value can't be interpreted as int");
  // The height is an integer and so wrong as well, but width comes before it in the form's order,
  // and its absence is reported first.
  EXPECT_EQ(Read<Rect2f>(R"({"height": 1, "y": 2.0, "x": 1.0})").error(), "Given JSON doesn't have 'width' member");
  // Members may come in any order, and one the form does not know is passed over whatever its
  // type.
  EXPECT_EQ(*Read<Size>(R"({"height": 2, "extra": [], "width": 1})"), (Size{1, 2}));
  // 3000000000 is above 2147483647, the largest 32-bit signed value, and is refused instead of
  // wrapping round.
  EXPECT_EQ(Read<Size>(R"({"width": 3000000000, "height": 1})").error(), "Value can't be interpreted as int");
  // 1e39 is a valid double but beyond the float limit of about 3.4e38, so it is refused instead of
  // becoming infinity.
  EXPECT_EQ(Read<Size2f>(R"({"width": 1e39, "height": 1.0})").error(), "Value can't be interpreted as float");
  EXPECT_EQ(Read<RectSideCoefs>(R"({"left_score": 0.1, "top_score": 0.2, "right_score": 0.3})").error(),
            "Given JSON doesn't have 'bottom_score' member");
  EXPECT_EQ(Read<RectSide>(R"({"RectSide": "left"})").error(), "Invalid value for RectSide: left");
  EXPECT_EQ(*Read<RectSide>(R"({"RectSide": "Left"})"), RectSide::Left);
  EXPECT_EQ(Read<RectSide>(R"j({"RectSide": "RectSide(4)"})j").error(), "Invalid value for RectSide: RectSide(4)");
  // The message contains the type name as libstdc++ spells it, so this expectation holds only with
  // that standard library.
  EXPECT_EQ(Read<RectSide>(R"({"RectSide": 1})").error(),
            "Value can't be interpreted as std::__cxx11::basic_string<char, std::char_traits<char>, "
            "std::allocator<char> >");
  EXPECT_EQ(Read<RectSide>(R"({"side": "Left"})").error(), "Given JSON doesn't have 'RectSide' member");
}

TEST(GeometryTest, ellipse_length_in_a_direction) {
  Ellipse2f ellipse{4, 2};
  EXPECT_EQ(EllipseLengthInDirection(ellipse, {0, 0}), 0);
  // Lies exactly on the limit and so pins the comparison as "at most", not "less than".
  EXPECT_EQ(EllipseLengthInDirection(ellipse, {1e-5f, -1e-5f}), 0);
  EXPECT_NEAR(EllipseLengthInDirection(ellipse, {3, 0}), 4, 1e-5);
  // The outline is symmetric about the centre, so the opposite direction gives the same distance.
  // The tolerance is needed because the sine of a float near pi is not quite zero.
  EXPECT_NEAR(EllipseLengthInDirection(ellipse, {-3, 0}), 4, 1e-5);
  EXPECT_NEAR(EllipseLengthInDirection(ellipse, {0, 5}), 2, 1e-5);
  // At 45 degrees: ab / sqrt((a² + b²) / 2).
  EXPECT_NEAR(EllipseLengthInDirection(ellipse, {1, 1}), 8 / std::sqrt(10.0f), 1e-5);
}

}  // namespace
}  // namespace hvx
