// The JSON form of a first-model grid view: member order and number texts against literal
// documents, and the layout against python3's own pretty printer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include "hvx/core/errors.hpp"
#include "hvx/keen_frame/scene_info_json.hpp"
#include "python_json.hpp"

namespace hvx::keen_frame {
namespace {

using namespace grid_tile;

// Gives the whole document as a string, for tests that don't care what the stream held before.
std::string Json(const GridViewScene& view) {
  std::ostringstream out;
  ToJSON(out, view);
  return out.str();
}

// Sets both resolutions and camera positions outright, so the literal documents below don't lean
// on the default values of those members.
GridViewScene EmptyScene() {
  GridViewScene view;
  view.scene.vf = {{0, 0}, {0, 0, 1}};
  view.scene.mainstream = {{0, 0}, {0, 0, 1}};
  return view;
}

// Pins the full text of the smallest document: four spaces a level, empty lists as [] on one line,
// integers bare, whole floats with ".0" and no newline at the end.
TEST(SceneInfoJsonTest, the_empty_scene) {
  const char* expected = R"({
    "vf_tiles_in_sync_with_vf": false,
    "mainstream_tiles_in_sync_with_mainstream": false,
    "tiles": [],
    "scene": {
        "timecode_ms": 0,
        "vf": {
            "resolution": {
                "width": 0,
                "height": 0
            },
            "ptz": {
                "pan": 0.0,
                "tilt": 0.0,
                "zoom": 1.0
            }
        },
        "mainstream": {
            "resolution": {
                "width": 0,
                "height": 0
            },
            "ptz": {
                "pan": 0.0,
                "tilt": 0.0,
                "zoom": 1.0
            }
        },
        "persons": []
    }
})";
  EXPECT_EQ(Json(EmptyScene()), expected);
  // Writing appends to what the stream already holds, and a second call repeats the same text with
  // nothing in between, so no state is carried from one call to the next.
  std::ostringstream out;
  out << "log: ";
  ToJSON(out, EmptyScene());
  ToJSON(out, EmptyScene());
  EXPECT_EQ(out.str(), std::string("log: ") + expected + expected);
}

// Uses the largest 64-bit id, which would come out as -1 if written as signed, and floats whose
// widened digits are long. The stream and the layout are written as their numbers, not their
// names.
TEST(SceneInfoJsonTest, a_tile_with_a_subtile_and_numbers_at_their_limits) {
  GridViewScene view = EmptyScene();
  // Only one of the two sync flags is set, so swapping them in the output would show.
  view.vf_tiles_in_sync_with_vf = true;
  SubTile subtile{18446744073709551615ull, {StreamSource::Viewfinder, {0.1f, -0.5f, 1920, 1e-7f}, {{3}, {18446744073709551615ull}}},
                  {{0, 0.25f, 1, 0.5f}}, true};
  view.tiles = {{2, 1.7777778f, {subtile}, SubtilesDestinationLayout::Half_Half}};
  const char* expected = R"({
    "vf_tiles_in_sync_with_vf": true,
    "mainstream_tiles_in_sync_with_mainstream": false,
    "tiles": [
        {
            "id": 2,
            "aspect_ratio": 1.7777777910232544,
            "subtiles": [
                {
                    "id": 18446744073709551615,
                    "source": {
                        "stream": 1,
                        "rect": {
                            "x": 0.10000000149011612,
                            "y": -0.5,
                            "width": 1920.0,
                            "height": 1.0000000116860974e-7
                        },
                        "visible_persons": [
                            3,
                            18446744073709551615
                        ]
                    },
                    "destination": {
                        "normalized_rect": {
                            "x": 0.0,
                            "y": 0.25,
                            "width": 1.0,
                            "height": 0.5
                        }
                    },
                    "actively_speaking": true
                }
            ],
            "destination_layout": 1
        }
    ],
)";
  // Only the start of the document is compared, up to the end of the tiles list; the scene part is
  // already covered by the empty scene.
  EXPECT_EQ(Json(view).substr(0, std::string(expected).size()), expected);
}

// The count is in nanoseconds and is read as signed, though its type is unsigned. So 1999999 gives
// 1, the wrapped -1999999 gives -1, and the largest unsigned value is -1 ns, which cuts to 0.
// Rounding down would give -2 and -1 for the last two.
TEST(SceneInfoJsonTest, timecodes_in_whole_milliseconds_toward_zero) {
  struct Case {
    std::uint64_t count;
    const char* text;
  };
  // The comma closes each expected text, so "1," can't match a longer number such as 1999.
  const Case cases[] = {
      {1999999, "\"timecode_ms\": 1,"},
      {static_cast<std::uint64_t>(-1999999), "\"timecode_ms\": -1,"},
      {999999, "\"timecode_ms\": 0,"},
      {18446744073709551615ull, "\"timecode_ms\": 0,"},
      {9223372036854775807ull, "\"timecode_ms\": 9223372036854,"},
  };
  for (const auto& c : cases) {
    auto view = EmptyScene();
    view.scene.timecode.count = c.count;
    EXPECT_NE(Json(view).find(c.text), std::string::npos) << c.count;
  }
}

// The member names of each person object, in order.
std::vector<std::string> PersonMembers(const std::string& text) {
  std::vector<std::string> names;
  // The text must contain a persons list: if it were missing, at would be npos and substr would
  // throw. An empty list is found too and yields no names. Persons come last in the scene, so no
  // later member can be picked up by its indentation.
  auto at = text.find("\"persons\": [");
  std::istringstream lines(text.substr(at));
  std::string line;
  while (std::getline(lines, line)) {
    // Members of a person sit at four levels of indentation.
    if (line.rfind(std::string(16, ' ') + "\"", 0) == 0) names.push_back(line.substr(17, line.find('"', 17) - 17));
  }
  return names;
}

// An absent optional is left out altogether rather than written as null, and a present one takes
// its fixed place among the others. The bare person has ten members and the full one fifteen.
TEST(SceneInfoJsonTest, persons_leave_absent_members_out) {
  auto view = EmptyScene();
  DetectedPersonInfo bare;
  bare.id = 7;
  DetectedPersonInfo full = bare;
  // The boxes are present but hold only defaults, which shows that presence decides whether a
  // member is written, not its value.
  full.vf_head = Rect2f{};
  full.mainstream_upperbody = Rect2f{};
  full.mainstream_head = Rect2f{};
  full.mainstream_angular_head = AngularQuadrilateral{};
  full.distance = 2.5f;
  view.scene.persons = {bare};
  EXPECT_EQ(PersonMembers(Json(view)),
            (std::vector<std::string>{"id", "vf_upperbody", "vf_upperbody_regularized", "mainstream_angular_upperbody",
                                      "stability", "is_speaker", "isolation_scores", "visible_in_current_mainstream_fov",
                                      "is_in_keenframe_zone", "importance_rate"}));
  view.scene.persons = {full};
  EXPECT_EQ(PersonMembers(Json(view)),
            (std::vector<std::string>{"id", "vf_upperbody", "vf_upperbody_regularized", "vf_head", "mainstream_upperbody",
                                      "mainstream_head", "mainstream_angular_upperbody", "mainstream_angular_head",
                                      "stability", "distance", "is_speaker", "isolation_scores",
                                      "visible_in_current_mainstream_fov", "is_in_keenframe_zone", "importance_rate"}));
  const std::string text = Json(view);
  EXPECT_NE(text.find("\"distance\": 2.5,"), std::string::npos);
  // These two texts also pin the indentation inside a person: 20 spaces for the members of a
  // nested object and 24 for one level further in.
  EXPECT_NE(text.find("\"isolation_scores\": {\n                    \"left_score\": 0.0,"), std::string::npos);
  EXPECT_NE(text.find("\"mainstream_angular_head\": {\n                    \"top_left\": {\n                        \"pan\": 0.0,"),
            std::string::npos);
}

// The text has to be complete before the stream is touched. The bad value sits in the last member,
// so a writer that sent its output as it went would leave nearly the whole document after
// "before".
TEST(SceneInfoJsonTest, a_non_finite_float_throws_and_appends_nothing) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float value : bad) {
    auto view = EmptyScene();
    DetectedPersonInfo person;
    person.importance_rate = value;  // the very last member of the document
    view.scene.persons = {person};
    std::ostringstream out;
    out << "before";
    try {
      ToJSON(out, view);
      ADD_FAILURE() << "no error for " << value;
    } catch (const RuntimeErrorWithStackTrace& e) {
      EXPECT_STREQ(e.what(), "Can't write non-finite float to JSON");
    }
    EXPECT_EQ(out.str(), "before");
  }
}

// Scenes of random content whose floats python3 prints as we do (0, or 1e-4 to below 1e16).
GridViewScene RandomScene(std::mt19937& random) {
  // The exponents give sizes from about 1.3e-4 to 7.9e15, with some room inside the range that
  // python3 writes without an exponent. Outside it the forms part: python3 prints 1e-05 where our
  // writer spells out the decimals, and 1e+16 where it still writes all the digits.
  std::uniform_real_distribution<double> exponent(-3.9, 15.9);
  std::bernoulli_distribution coin;
  // About one value in four is an exact 0, which the exponent formula alone could never give; the
  // rest are negative half of the time.
  auto number = [&]() -> float {
    if (coin(random) && coin(random)) return 0;
    float v = static_cast<float>(std::pow(10.0, exponent(random)));
    return coin(random) ? -v : v;
  };
  auto rect = [&] { return Rect2f{number(), number(), number(), number()}; };
  auto quad = [&] { return AngularQuadrilateral{{number(), number()}, {number(), number()}, {number(), number()}, {number(), number()}}; };
  GridViewScene view;
  view.vf_tiles_in_sync_with_vf = coin(random);
  view.scene.timecode.count = random();
  view.scene.vf = {{static_cast<int>(random() % 4000), -7}, {number(), number(), number()}};
  view.scene.mainstream = {{1920, 1080}, {number(), number(), number()}};
  for (int i = 0; i < 3; ++i) {
    DetectedPersonInfo p;
    // Two 32-bit draws make one id, the first shifted up by 2^32, so ids above the 32-bit range
    // turn up as well.
    p.id = random() * 4294967296ull + random();
    p.vf_upperbody = rect();
    p.vf_upperbody_regularized = rect();
    if (coin(random)) p.vf_head = rect();
    if (coin(random)) p.mainstream_upperbody = rect();
    if (coin(random)) p.mainstream_head = rect();
    p.mainstream_angular_upperbody = quad();
    if (coin(random)) p.mainstream_angular_head = quad();
    p.stability = number();
    if (coin(random)) p.distance = number();
    p.is_speaker = coin(random);
    p.isolation_scores = {number(), number(), number(), number()};
    p.importance_rate = number();
    view.scene.persons.push_back(p);
  }
  for (int t = 0; t < 2; ++t) {
    // The remainders keep the enums within their named values: layouts 0 to 10 and streams 0 or 1.
    TileInfo tile{static_cast<std::uint64_t>(t), number(), {}, static_cast<SubtilesDestinationLayout>(random() % 11)};
    for (int s = 0; s < t + 1; ++s) {
      SubTile subtile{random(), {static_cast<StreamSource>(random() % 2), rect(), {}}, {rect()}, coin(random)};
      // The first subtile of each tile has no visible persons and the second has one, so both
      // empty and filled lists occur.
      for (int k = 0; k < s; ++k) subtile.source.visible_persons.push_back({random()});
      tile.subtiles.push_back(subtile);
    }
    view.tiles.push_back(tile);
  }
  return view;
}

// The fixed seed makes a failing scene come back on the next run.
TEST(SceneInfoJsonTest, the_layout_is_python3s_pretty_print) {
  std::mt19937 random(20261219);
  for (int i = 0; i < 20; ++i) {
    const std::string text = Json(RandomScene(random));
    // python3 keeps the members in the order and with the values it reads, so this checks the
    // layout and the form of the numbers. Member order and values rest on the literal documents
    // above. The index gives each scene a file name of its own.
    EXPECT_EQ(text, testing::PythonPrettyJson(text, "scene_info_json_" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace hvx::keen_frame
