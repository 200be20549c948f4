// The grid-view model: person lookup, the text of a stream source, and the equalities (compiled
// in, as the library keeps them to itself).
#include <gtest/gtest.h>

#include <cmath>

#include "grid_view_internal.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::grid_view {
namespace {

// Builds a person that differs from others only by its id. The box position, the angles and the
// stability are nonzero, so the cases that multiply a field by a factor near 1 really change it;
// zero would stay zero.
Person APerson(std::uint64_t id) {
  Person p;
  p.id = id;
  p.upperbody = {10, 20, 30, 40};
  p.head = {15, 20, 10, 10};
  p.angular_upperbody = {{-10, 5}, {10, 5}, {10, -5}, {-10, -5}};
  p.angular_head = {{-2, 5}, {2, 5}, {2, 3}, {-2, 3}};
  p.stability = 0.75f;
  return p;
}

// An empty camera id drops the " at " part, whereas an empty stream id leaves it in place, as in
// "( at cam)". Names are inserted as they are, without escaping quotes.
TEST(GridViewTest, defaults_and_stream_texts) {
  StreamInfo stream;
  EXPECT_EQ(stream.ptz, (PTZ{0, 0, 1}));
  EXPECT_TRUE(SourceCrop{}.in_sync_with_stream);
  EXPECT_EQ(TileInfo{}.destination_layout, "N/A");
  EXPECT_EQ(ToString(StreamSource{"cam1", "main"}), "(main at cam1)");
  EXPECT_EQ(ToString(StreamSource{"", "main"}), "(main)");
  EXPECT_EQ(ToString(StreamSource{}), "()");
  EXPECT_EQ(ToString(StreamSource{"cam \"2\"", ""}), "( at cam \"2\")");
  // The text has 14 characters, so right alignment to a width of 16 puts two spaces in front. The
  // formatter must apply the width to the whole text and not to one of its parts.
  EXPECT_EQ(fmt::format("[{:>16}]", StreamSource{"cam1", "main"}), "[  (main at cam1)]");
}

TEST(GridViewTest, person_lookup_takes_the_first_match) {
  StreamInfo stream;
  stream.source = {"cam1", "main"};
  // On a miss try_person returns null while person throws, naming both the id and the stream.
  EXPECT_EQ(stream.try_person(7), nullptr);
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { stream.person(7); }),
            "Person with id 7 is not found in stream '(main at cam1)'");
  // Id 7 occurs twice to show that the earlier element wins, and the last id is the largest 64-bit
  // value. The results are compared by address, since both lookups hand out the element in the
  // vector and not a copy; changing the vector can leave them dangling.
  stream.persons = {APerson(3), APerson(7), APerson(7), APerson(18446744073709551615ull)};
  stream.persons[2].stability = 0.1f;
  EXPECT_EQ(&stream.person(7), &stream.persons[1]);
  EXPECT_EQ(stream.try_person(7), &stream.persons[1]);
  EXPECT_EQ(stream.try_person(18446744073709551615ull), &stream.persons[3]);
  // The id is 2^32 + 3. A lookup that cut ids to 32 bits would find person 3 here instead of
  // throwing.
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { stream.person(4294967296 + 3); }),
            "Person with id 4294967299 is not found in stream '(main at cam1)'");
}

TEST(GridViewTest, person_equality) {
  struct Case {
    const char* what;
    void (*change)(Person&);
    bool equal;
  };
  // The float tolerance is relative and lies between 1 in 200000 and 1 in 50000: an x of 10 still
  // equals 10.00005 but not 10.0002. Ids and flags must match exactly.
  const Case cases[] = {
      {"x by 1 in 200000", [](Person& p) { p.upperbody.x *= 1 + 1.0f / 200000; }, true},
      {"x by 1 in 50000", [](Person& p) { p.upperbody.x *= 1 + 1.0f / 50000; }, false},
      {"stability", [](Person& p) { p.stability = 0.7f; }, false},
      {"speaking", [](Person& p) { p.actively_speaking = true; }, false},
      {"an angle", [](Person& p) { p.angular_head.bottom_left.pan = -2.1f; }, false},
      {"an angle by 1 in 200000", [](Person& p) { p.angular_upperbody.top_right.tilt *= 1 + 1.0f / 200000; }, true},
      {"id", [](Person& p) { p.id = 4; }, false},
  };
  for (const auto& c : cases) {
    Person a = APerson(3);
    Person b = a;
    c.change(b);
    EXPECT_EQ(a == b, c.equal) << c.what;
  }
  // A relative tolerance leaves no room around zero, so even 1e-30 differs from it. An absolute
  // tolerance would make these two equal.
  Person zero = APerson(1);
  zero.head.x = 0;
  Person tiny = zero;
  tiny.head.x = 1e-30f;
  EXPECT_FALSE(zero == tiny);
  EXPECT_TRUE(zero == zero);

  // A NaN makes a person unequal to itself, and this carries up to the scene. Comparing a scene
  // with the same object must therefore not be shortened to a check of addresses.
  Person nan = APerson(1);
  nan.stability = NAN;
  EXPECT_FALSE(nan == nan);
  GridViewScene scene;
  scene.streams = {StreamInfo{{"cam1", "main"}, {}, {1920, 1080}, {}, {nan}}};
  EXPECT_FALSE(scene == scene);
}

// Each list that the cases reorder has at least two elements with different keys, so a swap really
// changes the order. The alternative is out of sync, which lets a case turn that flag on.
GridViewScene AScene() {
  GridViewScene scene;
  scene.timecode.count = 42;
  scene.streams = {StreamInfo{{"cam1", "main"}, {40}, {1920, 1080}, {1, 2, 3}, {APerson(1), APerson(2)}},
                   StreamInfo{{"cam1", "vf"}, {41}, {640, 360}, {}, {APerson(1)}}};
  SourceCrop crop{{"cam1", "main"}, {0, 0, 960, 540}, {{1}, {2}}, true};
  SourceCrop alternative{{"cam1", "vf"}, {0, 0, 320, 180}, {{1}}, false};
  SubTile a{1, {crop, {alternative, crop}}, {{0, 0, 0.5f, 1}}, false};
  SubTile b{2, {alternative, {}}, {{0.5f, 0, 0.5f, 1}}, true};
  scene.tiles = {TileInfo{1, 1.5f, {a, b}, "Half_Half"}, TileInfo{2, 1, {b}, "Single"}};
  return scene;
}

TEST(GridViewTest, scenes_match_their_parts_by_key_whatever_the_order) {
  struct Case {
    const char* what;
    void (*change)(GridViewScene&);
    bool equal;
  };
  // Streams are matched by source and tiles by id, so order does not count, also among subtiles,
  // persons and alternatives. A changed key, such as a renamed camera, leaves an element without a
  // partner. The layout name does not take part in equality, although MetaInformationChanged and
  // GeometryInformationChanged do react to it.
  const Case cases[] = {
      {"nothing", [](GridViewScene&) {}, true},
      {"streams permuted", [](GridViewScene& s) { std::swap(s.streams[0], s.streams[1]); }, true},
      {"tiles permuted", [](GridViewScene& s) { std::swap(s.tiles[0], s.tiles[1]); }, true},
      {"subtiles permuted", [](GridViewScene& s) { std::swap(s.tiles[0].subtiles[0], s.tiles[0].subtiles[1]); }, true},
      {"persons permuted", [](GridViewScene& s) { std::swap(s.streams[0].persons[0], s.streams[0].persons[1]); }, true},
      {"alternatives permuted",
       [](GridViewScene& s) { std::swap(s.tiles[0].subtiles[0].source.alternatives[0], s.tiles[0].subtiles[0].source.alternatives[1]); }, true},
      {"visible persons permuted", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.primary.visible_persons = {{2}, {1}}; }, true},
      {"destination layout", [](GridViewScene& s) { s.tiles[0].destination_layout = "Third_TwoThirds"; }, true},
      {"aspect ratio by 1 in 200000", [](GridViewScene& s) { s.tiles[0].aspect_ratio *= 1 + 1.0f / 200000; }, true},
      {"aspect ratio by 1 in 50000", [](GridViewScene& s) { s.tiles[0].aspect_ratio *= 1 + 1.0f / 50000; }, false},
      {"timecode", [](GridViewScene& s) { s.timecode.count = 43; }, false},
      {"a stream's timecode", [](GridViewScene& s) { s.streams[1].timecode.count = 0; }, false},
      {"a stream's resolution", [](GridViewScene& s) { s.streams[1].resolution.width = 641; }, false},
      {"a stream's zoom", [](GridViewScene& s) { s.streams[0].ptz.zoom = 3.1f; }, false},
      {"a camera renamed", [](GridViewScene& s) { s.streams[1].source.camera_id = "cam2"; }, false},
      {"a stream less", [](GridViewScene& s) { s.streams.pop_back(); }, false},
      {"crop in sync", [](GridViewScene& s) { s.tiles[1].subtiles[0].source.primary.in_sync_with_stream = true; }, false},
      {"crop stream", [](GridViewScene& s) { s.tiles[1].subtiles[0].source.primary.stream.stream_id = "main"; }, false},
      {"an alternative's rect", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.alternatives[1].rect.x = 1; }, false},
      {"speaking", [](GridViewScene& s) { s.tiles[1].subtiles[0].actively_speaking = false; }, false},
      {"destination", [](GridViewScene& s) { s.tiles[1].subtiles[0].destination.normalized_rect.x = 0.25f; }, false},
      {"a tile id", [](GridViewScene& s) { s.tiles[1].id = 3; }, false},
  };
  const GridViewScene base = AScene();
  for (const auto& c : cases) {
    GridViewScene changed = AScene();
    c.change(changed);
    // Both directions are checked because the lookup runs from the left side to the right, so one
    // direction alone does not prove the other.
    EXPECT_EQ(base == changed, c.equal) << c.what;
    EXPECT_EQ(changed == base, c.equal) << c.what;
  }
  // Repeated keys: the first match answers for every element of the left with that key.
  StreamInfo left = AScene().streams[0];
  StreamInfo right = left;
  // Both elements on the left find person 1 on the right, and the sizes agree, so left == right
  // holds. The other way round person 2 finds no partner. Equality is thus symmetric only as long
  // as keys do not repeat.
  left.persons = {APerson(1), APerson(1)};
  right.persons = {APerson(1), APerson(2)};
  EXPECT_TRUE(left == right);
  EXPECT_FALSE(right == left);
}

}  // namespace
}  // namespace hvx::keen_frame::grid_view
