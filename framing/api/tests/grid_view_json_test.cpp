// The JSON form of grid-view scenes: round trips, the reader's refusals with rapidjson's texts,
// the chain of member errors inside the library, and the layout against python3.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "grid_view_internal.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/json.hpp"
#include "hvx/keen_frame/grid_view_json.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "python_json.hpp"

namespace hvx::keen_frame::grid_view {
namespace {

// Collects what ToJSON writes to a stream, so tests can compare the text or feed it back to
// FromJson.
std::string Json(const GridViewScene& scene) {
  std::ostringstream out;
  ToJSON(out, scene);
  return out.str();
}

// Returns the message of the RuntimeErrorWithStackTrace that FromJson throws for this text.
std::string ReadError(std::string_view text) {
  return hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { FromJson(text); });
}

// Fills a scene with values that survive both a round trip and a comparison with Python's output.
// The limits on floats and ids below are what make this hold, so widening them can break the tests
// that use it.
GridViewScene RandomScene(std::mt19937& random) {
  // Magnitudes run from about 1.3e-4 to 7.9e15, a range in which Python prints floats without an
  // exponent. Outside it the texts would differ: the writer prints e-7, as the tile test shows,
  // where Python prints e-07.
  std::uniform_real_distribution<double> exponent(-3.9, 15.9);
  std::bernoulli_distribution coin;
  auto number = [&]() -> float {
    // Two coins must both come up, so about a quarter of the numbers are exactly zero, which the
    // power of ten could never produce.
    if (coin(random) && coin(random)) return 0;
    float v = static_cast<float>(std::pow(10.0, exponent(random)));
    return coin(random) ? -v : v;
  };
  auto rect = [&] { return Rect2f{number(), number(), number(), number()}; };
  auto quad = [&] { return AngularQuadrilateral{{number(), number()}, {number(), number()}, {number(), number()}, {number(), number()}}; };
  // Ids stay at or below 2147483647, because the reader refuses 2147483648.
  auto id = [&] { return static_cast<std::uint64_t>(random() % 2147483648u); };
  // The names contain a quote, a newline, a tab, a non-ASCII letter and an empty string, so
  // escaping is exercised in each scene. The three sources are distinct, which matters because
  // scene equality looks streams up by source.
  const StreamSource sources[] = {{"cam \"1\"", "main"}, {"cam\n2", "vf"}, {"", "ü\t"}};
  GridViewScene scene;
  // One draw is shifted up by 32 bits and another added, so counts far beyond 32 bits take part.
  // The -7 used as a height below does the same for negative integers.
  scene.timecode.count = random() * 4294967296ull + random();
  for (const auto& source : sources) {
    StreamInfo stream{source, {static_cast<std::int64_t>(random())}, {static_cast<int>(random() % 4000), -7}, {number(), number(), number()}, {}};
    for (int i = 0; i < 2; ++i) stream.persons.push_back({id(), rect(), rect(), quad(), quad(), number(), coin(random)});
    scene.streams.push_back(stream);
  }
  for (int t = 0; t < 2; ++t) {
    TileInfo tile{id(), number(), {}, t ? "Half_Half" : "N/A"};
    for (int s = 0; s <= t; ++s) {
      // Visible persons get random ids that need not occur in any stream. Such a scene still reads
      // back, so the reader does not check these references.
      SourceCrop primary{sources[random() % 3], rect(), {{id()}, {id()}}, coin(random)};
      SourceCrop alternative{sources[random() % 3], rect(), {}, coin(random)};
      tile.subtiles.push_back({id(), {primary, {alternative}}, {rect()}, coin(random)});
    }
    scene.tiles.push_back(tile);
  }
  return scene;
}

// Pins the layout: four spaces per level, empty arrays as [] on one line, integers without a point
// and floats with one even when whole. Floats are printed with the digits of the double they widen
// to, so 0.1f appears as 0.10000000149011612.
TEST(GridViewJsonTest, the_empty_scene_and_a_tile) {
  EXPECT_EQ(Json(GridViewScene{}), R"({
    "timecode": {
        "count": 0
    },
    "streams": [],
    "tiles": []
})");
  EXPECT_TRUE(FromJson(Json(GridViewScene{})) == GridViewScene{});
  TileInfo tile{7, 1.7777778f, {SubTile{1, {SourceCrop{{"c", "s"}, {0.1f, 0, 1, 2e-7f}, {{3}}, true}, {}}, {{0, 0, 1, 1}}, false}}, "Single"};
  EXPECT_EQ(ToString(tile), R"({
    "id": 7,
    "aspect_ratio": 1.7777777910232544,
    "subtiles": [
        {
            "id": 1,
            "source": {
                "primary": {
                    "stream": {
                        "camera_id": "c",
                        "stream_id": "s"
                    },
                    "rect": {
                        "x": 0.10000000149011612,
                        "y": 0.0,
                        "width": 1.0,
                        "height": 2.0000000233721948e-7
                    },
                    "visible_persons": [
                        {
                            "id": 3
                        }
                    ],
                    "in_sync_with_stream": true
                },
                "alternatives": []
            },
            "destination": {
                "normalized_rect": {
                    "x": 0.0,
                    "y": 0.0,
                    "width": 1.0,
                    "height": 1.0
                }
            },
            "actively_speaking": false
        }
    ],
    "destination_layout": "Single"
})");
}

TEST(GridViewJsonTest, written_scenes_read_back_equal_and_print_as_python3_does) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(33);
  for (int i = 0; i < 10; ++i) {
    const GridViewScene scene = RandomScene(random);
    const std::string text = Json(scene);
    // Equality here allows a small relative difference in floats and does not look at
    // destination_layout, so it shows that the scenes are equal, not that they are identical in
    // each field.
    EXPECT_TRUE(FromJson(text) == scene) << text;
    // The text is compared with python3's pretty print of that same text, which checks
    // indentation, escapes and number format but not whether the values are the intended ones. The
    // index gives each scene its own name.
    EXPECT_EQ(text, testing::PythonPrettyJson(text, "grid_view_json_" + std::to_string(i)));
  }
  // In the text a quote and a backslash each get a backslash in front and the newline becomes \n;
  // reading must undo all three.
  GridViewScene scene;
  scene.streams.push_back({{"a\"b\nc\\", "main"}, {}, {1, 1}, {}, {}});
  const std::string text = Json(scene);
  EXPECT_NE(text.find(R"("camera_id": "a\"b\nc\\",)"), std::string::npos);
  EXPECT_EQ(FromJson(text).streams[0].source.camera_id, "a\"b\nc\\");
}

TEST(GridViewJsonTest, non_finite_floats_throw_and_append_nothing) {
  GridViewScene scene;
  // The NaN sits in the tiles, which are written after the timecode and the streams. Output sent
  // to the stream piece by piece would already have left a partial document behind "before" when
  // the error is thrown.
  scene.tiles.push_back({1, NAN, {}, "Single"});
  std::ostringstream out;
  out << "before";
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { ToJSON(out, scene); }), "Can't write non-finite float to JSON");
  EXPECT_EQ(out.str(), "before");
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { ToString(TileInfo{1, INFINITY, {}, "x"}); }),
            "Can't write non-finite float to JSON");
}

// A scene with one stream of one person, with `person` spliced in as its second person.
std::string SceneWith(const std::string& person) {
  // A complete, valid person. Its floats are written as 1.0 and not 1 because the reader refuses
  // an integer where it expects a float.
  const std::string first = R"({"id": 1, "upperbody": {"x": 0.0, "y": 0.0, "width": 1.0, "height": 1.0},
      "head": {"x": 0.0, "y": 0.0, "width": 1.0, "height": 1.0},
      "angular_upperbody": {"top_left": {"pan": 0.0, "tilt": 0.0}, "top_right": {"pan": 0.0, "tilt": 0.0},
                            "bottom_right": {"pan": 0.0, "tilt": 0.0}, "bottom_left": {"pan": 0.0, "tilt": 0.0}},
      "angular_head": {"top_left": {"pan": 0.0, "tilt": 0.0}, "top_right": {"pan": 0.0, "tilt": 0.0},
                       "bottom_right": {"pan": 0.0, "tilt": 0.0}, "bottom_left": {"pan": 0.0, "tilt": 0.0}},
      "stability": 1.0, "actively_speaking": false})";
  return R"({"timecode": {"count": 5}, "streams": [{"source": {"camera_id": "cam1", "stream_id": "main"},
      "timecode": {"count": 5}, "resolution": {"width": 1920, "height": 1080},
      "ptz": {"pan": 0.0, "tilt": 0.0, "zoom": 1.0}, "persons": [)" + first + (person.empty() ? "" : ", " + person) +
         "]}], \"tiles\": []}";
}

// Returns a scene whose first person is valid and whose second is a copy with the first occurrence
// of `from` replaced by `to`. An error in the copy therefore belongs to index 1 of the persons.
std::string PersonLike(const std::string& from, const std::string& to) {
  std::string text = SceneWith("");
  // The person is cut out of the scene text, from its id to the first "false}", whose six
  // characters are included. This relies on actively_speaking being the last member of the person.
  auto begin = text.find("{\"id\": 1");
  auto end = text.find("false}", begin) + 6;
  std::string person = text.substr(begin, end - begin);
  // `from` must match the text exactly, spaces included. If it is not found, at is npos and
  // replace throws std::out_of_range, so a mistyped row cannot pass unnoticed.
  auto at = person.find(from);
  return SceneWith(person.replace(at, from.size(), to));
}

TEST(GridViewJsonTest, the_reader_refuses_with_rapidjsons_texts) {
  struct Case {
    std::string text, error;
  };
  // The rows fall into two groups. Text that is not valid JSON gives the parser's own message, and
  // a byte order mark alone counts as empty. Valid JSON that does not fit a scene gives one common
  // message, whatever the member: an id of 2147483648 or 1.0, a number for a bool, an integer for
  // a float, or 1e39, which a double holds but a float does not.
  const Case cases[] = {
      {"", "The document is empty."},
      {"  \n", "The document is empty."},
      {"\xEF\xBB\xBF", "The document is empty."},
      {"{} x", "The document root must not be followed by other values."},
      {"NaN", "Invalid value."},
      {R"({"a": NaN})", "Invalid value."},
      {R"({"a": +1})", "Invalid value."},
      {R"([1,])", "Invalid value."},
      {R"({"a": 1,})", "Missing a name for object member."},
      {R"({"a" 1})", "Missing a colon after a name of object member."},
      {R"({"a": 1 "b": 2})", "Missing a comma or '}' after an object member."},
      {R"([1 2])", "Missing a comma or ']' after an array element."},
      {R"({"a": "\u12G4"})", "Incorrect hex digit after \\u escape in string."},
      {R"({"a": "\uD800x"})", "The surrogate pair in string is invalid."},
      {R"({"a": "\q"})", "Invalid escape character in string."},
      {R"({"a": "open)", "Missing a closing quotation mark in string."},
      {"{\"a\": \"\x01\"}", "Invalid encoding in string."},
      {"\xEF\xBB\xBF{\"a\": \"x\x1f\"}", "Invalid encoding in string."},
      {"{\"a\": \"\\\x01\"}", "Invalid escape character in string."},
      {R"({"a": 1e400})", "Number too big to be stored in double."},
      {R"({"a": 1.})", "Miss fraction part in number."},
      {R"({"a": 1e})", "Miss exponent in number."},
      {"[]", "Can't parse as GridViewScene"},
      {"{}", "Can't parse as GridViewScene"},
      {PersonLike(R"("stability": 1.0)", R"("stability": 1)"), "Can't parse as GridViewScene"},
      {PersonLike(R"("id": 1)", R"("id": 2147483648)"), "Can't parse as GridViewScene"},
      {PersonLike(R"("id": 1)", R"("id": 1.0)"), "Can't parse as GridViewScene"},
      {PersonLike(R"("actively_speaking": false)", R"("actively_speaking": 0)"), "Can't parse as GridViewScene"},
      {PersonLike(R"("stability": 1.0)", R"("stability": 1e39)"), "Can't parse as GridViewScene"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError(c.text), c.error) << c.text;
}

TEST(GridViewJsonTest, what_the_reader_accepts) {
  // A leading byte order mark, trailing whitespace and unknown members are tolerated. The id -1 is
  // accepted too and wraps to 18446744073709551615, that is 2^64 - 1, on conversion to the
  // unsigned field.
  const GridViewScene scene = FromJson("\xEF\xBB\xBF" + PersonLike(R"("id": 1)", R"("id": -1, "extra": [1, 2])") + "\n\t ");
  ASSERT_EQ(scene.streams.size(), 1u);
  const auto& persons = scene.streams[0].persons;
  ASSERT_EQ(persons.size(), 2u);
  EXPECT_EQ(persons[1].id, 18446744073709551615ull);
  EXPECT_EQ(persons[1].stability, 1.0f);
  EXPECT_EQ(scene.streams[0].source.camera_id, "cam1");
  // The first of two members with one name counts.
  EXPECT_EQ(FromJson(PersonLike(R"("stability": 1.0)", R"("stability": 0.5, "stability": 0.25)")).streams[0].persons[1].stability, 0.5f);
  // This is the largest finite float, so the upper bound itself is accepted, while 1e39 in the
  // refusals above lies beyond it.
  EXPECT_EQ(FromJson(PersonLike(R"("stability": 1.0)", R"("stability": 3.4028234663852886e38)")).streams[0].persons[1].stability,
            3.4028234663852886e38f);
  // A tile without its layout name is refused although the field has a default.
  EXPECT_EQ(ReadError(R"({"timecode": {"count": 0}, "streams": [], "tiles": [{"id": 1, "aspect_ratio": 1.0, "subtiles": []}]})"),
            "Can't parse as GridViewScene");
  EXPECT_EQ(FromJson(R"({"timecode": {"count": 0}, "streams": [], "tiles": [{"id": 1, "aspect_ratio": 1.0, "subtiles": [],
            "destination_layout": "x\u00fc"}]})").tiles[0].destination_layout, "x\xC3\xBC");
}

TEST(GridViewJsonTest, member_errors_chain_from_the_inside_out) {
  rapidjson::Document document;
  // Parse copies the strings it needs, so the temporary text may go away afterwards. The
  // references taken below point into the document and last only as long as it is neither
  // destroyed nor parsed again.
  document.Parse(PersonLike(R"("head": {"x": 0.0, "y": 0.0, "width": 1.0, "height": 1.0},)", "").c_str());
  ASSERT_FALSE(document.HasParseError());
  const auto& stream = document["streams"][0];
  // The same missing head is asked about at three depths. Each level replaces the inner message
  // with its own and names the item type that failed, so only the innermost call tells which
  // member is missing.
  EXPECT_EQ(TryFromJson<Person>(stream["persons"][1]).error(), "Given JSON doesn't have 'head' member");
  EXPECT_EQ(TryFromJson<StreamInfo>(stream).error(), "Can't interpret array item as hvx::keen_frame::grid_view::Person");
  EXPECT_EQ(TryFromJson<GridViewScene>(document).error(), "Can't interpret array item as hvx::keen_frame::grid_view::StreamInfo");
  // Members are asked for in a fixed order and the first missing one is reported: the source
  // object has no person members at all, yet the text names only id.
  EXPECT_EQ(TryFromJson<Person>(stream["source"]).error(), "Given JSON doesn't have 'id' member");
  EXPECT_EQ(TryFromJson<Person>(stream["resolution"]["width"]).error(), "Given JSON is not an object");
  // The type names are spelled as GCC's libstdc++ produces them, including the allocator and the
  // __cxx11 namespace, so these expectations depend on that library.
  EXPECT_EQ(TryFromJson<std::vector<Person>>(stream["source"]).error(),
            "Value can't be interpreted as std::vector<hvx::keen_frame::grid_view::Person, "
            "std::allocator<hvx::keen_frame::grid_view::Person> >");
  rapidjson::Document flags;
  flags.Parse(R"({"in": 1, "name": 2})");
  EXPECT_EQ(TryFromJson<SourceCrop>(flags).error(), "Given JSON doesn't have 'stream' member");
  // The second Parse replaces the first content. Here both members exist but stream_id is a
  // number, and the error names the wanted type, not the member.
  flags.Parse(R"({"camera_id": "a", "stream_id": 2})");
  EXPECT_EQ(TryFromJson<StreamSource>(flags).error(),
            "Value can't be interpreted as std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >");
}

}  // namespace
}  // namespace hvx::keen_frame::grid_view
