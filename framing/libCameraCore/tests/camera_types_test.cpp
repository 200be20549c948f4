// Camera geometry: text and JSON forms (Python's json reads the floats back as floats) and the
// angular constructions.
#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <filesystem>

#include "hvx/testing/test_helpers.hpp"
#include "common/testing/cadro_root_test.h"
#include "hvx/camera/camera_types.hpp"
#include "hvx/core/errors.hpp"

namespace hvx {
namespace {

using hvx::testing::WriteJson;

// Checks the text, JSON and geometry functions against exact expected values. Read parses a
// literal and hands it to TryFromJson, so malformed members come back as error values, while
// LogicError turns a thrown LogicErrorWithStackTrace into its text. The cases then compare
// results, error texts and exception texts as plain equality checks.
template <typename T>
JsonResult<T> Read(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  return TryFromJson<T>(document);
}

std::string LogicError(auto&& call) {
  try {
    call();
  } catch (const LogicErrorWithStackTrace& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so a missing exception shows up as a text mismatch.
  // Exceptions of other types pass through and fail the test.
  return "no error";
}

TEST(CameraTypesTest, text_forms) {
  EXPECT_EQ(ToString(PTZ{0, 0, 1}), "(0, 0, 1x)");
  // Rounding to two decimals and dropping trailing zeros both show here: 10.456 becomes 10.46 and
  // -2.5 stays as it is.
  EXPECT_EQ(ToString(PTZ{10.456f, -2.5f, 1.333f}), "(10.46, -2.5, 1.33x)");
  EXPECT_EQ(ToString(PanTilt{12.5f, -3}), "(12.5, -3)");
  EXPECT_EQ(ToString(AngularSize(60, 34.5f)), "(60x34.5)");
  EXPECT_EQ(ToString(AngularRect{{-30, -17}, {30, 17}}), "((-30, -17), (30, 17))");
  EXPECT_EQ(ToString(AngularQuadrilateral{{-30, 17}, {30, 17}, {30, -17}, {-30, -17}}),
            "((-30, 17), (30, 17), (30, -17), (-30, -17))");
}

TEST(CameraTypesTest, json_forms_are_floats_for_python_too) {
  rapidjson::Document document;
  std::string json = WriteJson(ToJson(PTZ{12.5f, -3, 2}, document));
  EXPECT_EQ(json, R"({"pan":12.5,"tilt":-3.0,"zoom":2.0})");
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  std::string path = (std::filesystem::temp_directory_path() / ("kf4-ptz-" + std::to_string(getpid()) + ".json")).string();
  hvx::testing::write_file(path, json);
  // Equality alone would not be enough, because Python treats 2 and 2.0 as equal; the type check
  // proves that whole numbers were written with a decimal point.
  auto python = hvx::testing::run_command(
      "/usr/bin/python3 -c \"import json; v = json.load(open('" + path +
      "')); print(v == {'pan': 12.5, 'tilt': -3.0, 'zoom': 2.0}, all(type(x) is float for x in v.values()))\"");
  std::filesystem::remove(path);
  EXPECT_EQ(python.output, "True True\n");
  EXPECT_EQ(WriteJson(ToJson(AngularSize(60, 34.5f), document)), R"({"pan_width":60.0,"tilt_height":34.5})");
  EXPECT_EQ(WriteJson(ToJson(AngularRect{{-1, -2}, {3, 4}}, document)),
            R"({"bottom_left":{"pan":-1.0,"tilt":-2.0},"top_right":{"pan":3.0,"tilt":4.0}})");
  EXPECT_EQ(WriteJson(ToJson(AngularQuadrilateral{{1, 2}, {3, 4}, {5, 6}, {7, 8}}, document)),
            R"({"top_left":{"pan":1.0,"tilt":2.0},"top_right":{"pan":3.0,"tilt":4.0},)"
            R"("bottom_right":{"pan":5.0,"tilt":6.0},"bottom_left":{"pan":7.0,"tilt":8.0}})");
}

TEST(CameraTypesTest, json_reading) {
  // Integers are refused as floats, which is why the writer has to emit -3.0 rather than -3 for
  // its output to be readable again.
  EXPECT_EQ(Read<PTZ>(R"({"pan": 0, "tilt": 0, "zoom": 1})").error(), "Value can't be interpreted as float");
  EXPECT_EQ(*Read<PTZ>(R"({"pan": 0.0, "tilt": 0.0, "zoom": 1.0})"), (PTZ{0, 0, 1}));
  EXPECT_EQ(Read<PTZ>(R"({"pan": 0.0, "tilt": 0.0})").error(), "Given JSON doesn't have 'zoom' member");
  // Members are found by name, so their order in the input does not matter.
  EXPECT_EQ(*Read<AngularRect>(R"({"top_right": {"tilt": 4.0, "pan": 3.0}, "bottom_left": {"pan": -1.0, "tilt": -2.0}})"),
            (AngularRect{{-1, -2}, {3, 4}}));
  EXPECT_EQ(Read<AngularRect>(R"({"bottom_left": {"pan": -1.0, "tilt": -2.0}})").error(),
            "Given JSON doesn't have 'top_right' member");
  EXPECT_EQ(Read<AngularRect>(R"({"bottom_left": [1.0], "top_right": {"pan": 1.0, "tilt": 1.0}})").error(),
            "Given JSON is not an object");
  // Several corners are incomplete; the error is about tilt because top_right is read before the
  // empty bottom_right, which would have failed on pan.
  EXPECT_EQ(Read<AngularQuadrilateral>(
                R"({"top_left": {"pan": 1.0, "tilt": 1.0}, "top_right": {"pan": 1.0}, "bottom_right": {}, "bottom_left": {}})")
                .error(),
            "Given JSON doesn't have 'tilt' member");
  AngularQuadrilateral q{{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  rapidjson::Document document;
  EXPECT_EQ(*Read<AngularQuadrilateral>(WriteJson(ToJson(q, document))), q);
  EXPECT_EQ(*Read<AngularSize>(R"({"pan_width": 1.5, "tilt_height": 0.0})"), AngularSize(1.5f, 0));
  // The integer width is reported first, although tilt_height is missing as well.
  EXPECT_EQ(Read<AngularSize>(R"({"pan_width": 1})").error(), "Value can't be interpreted as float");
  // A negative size is not an error value: the exception leaves TryFromJson and Read, so it needs
  // LogicError.
  EXPECT_EQ(LogicError([] { (void)Read<AngularSize>(R"({"pan_width": -1.0, "tilt_height": 2.0})"); }),
            "Cannot construct AngularSize of negative values-1x2");
}

TEST(CameraTypesTest, angular_constructions) {
  // One negative side is enough for a refusal.
  EXPECT_EQ(LogicError([] { AngularSize(1, -0.5f); }), "Cannot construct AngularSize of negative values1x-0.5");
  EXPECT_EQ(AngularRect::CreateWithCenterAndSize({10, 5}, AngularSize(20, 10)), (AngularRect{{0, 0}, {20, 10}}));
  // With zero width both pans are 0, which RelativelyEqual counts as equal.
  EXPECT_EQ(LogicError([] { AngularRect::CreateValidRect({0, 0}, AngularSize(0, 5)); }),
            "Cannot construct AngularRect from points: (0, 0), (0x5)");
  // Beside a coordinate of 0 the smallest width counts: 0 >= 100000 * 1e-9 is false, so the
  // rectangle is valid.
  EXPECT_EQ(AngularRect::CreateValidRect({0, 0}, AngularSize(1e-9f, 1)).top_right.pan, 1e-9f);
  // Here 100 >= 100000 * 0.0001, about 10, so the width is lost beside the coordinate. The message
  // shows it as 0 because of the two-decimal text.
  EXPECT_EQ(LogicError([] { AngularRect::CreateValidRect({100, 0}, AngularSize(0.0001f, 1)); }),
            "Cannot construct AngularRect from points: (100, 0), (0x1)");
  EXPECT_EQ(AngularRect::CreateValidRect({-10, -5}, AngularSize(20, 10)), (AngularRect{{-10, -5}, {10, 5}}));
  EXPECT_TRUE(RelativelyEqual(0, 0));
  EXPECT_FALSE(RelativelyEqual(0, 1e-30f));
  EXPECT_TRUE(RelativelyEqual(100000, 100000.5f));

  // For an axis-aligned region the corners of each side agree, so the extreme and the average give
  // the same rectangle.
  AngularQuadrilateral axis{{-30, 17}, {30, 17}, {30, -17}, {-30, -17}};
  EXPECT_EQ(GetCircumscribedRect(axis), (AngularRect{{-30, -17}, {30, 17}}));
  EXPECT_EQ(GetApproximateRect(axis), (AngularRect{{-30, -17}, {30, 17}}));
  // Every side has two different values, so taking a wrong corner changes a result. The top tilts
  // 18 and 16 give 18 for the outer rectangle and 17 for the averaged one.
  AngularQuadrilateral skewed{{-32, 18}, {28, 16}, {31, -15}, {-29, -19}};
  AngularRect outer = GetCircumscribedRect(skewed), inner = GetApproximateRect(skewed);
  EXPECT_EQ(outer, (AngularRect{{-32, -19}, {31, 18}}));
  EXPECT_EQ(inner, (AngularRect{{-30.5f, -17}, {29.5f, 17}}));
  // An extreme can never lie inside the average of the same two values.
  EXPECT_LE(outer.bottom_left.pan, inner.bottom_left.pan);
  EXPECT_GE(outer.top_right.tilt, inner.top_right.tilt);
}

}  // namespace
}  // namespace hvx
