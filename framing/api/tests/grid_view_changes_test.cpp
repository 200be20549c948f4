// Change questions and rescaling of grid-view scenes.
#include <gtest/gtest.h>

#include <cmath>

#include "hvx/keen_frame/grid_view_changes.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::grid_view {
namespace {

// The two sources share the camera id and differ only in the stream id, so whatever matches
// streams or crops by source has to compare both parts.
const StreamSource Main{"cam1", "main"};
const StreamSource Vf{"cam1", "vf"};

// Builds a fresh scene on each call, so a test can change one copy and compare it with an
// untouched one. The main stream holds persons 1 and 2 and the vf stream only person 1. Both tiles
// contain subtile 2, which makes a subtile id unique within its tile but not across the scene.
GridViewScene AScene() {
  GridViewScene scene;
  scene.timecode.count = 10;
  Person a{1, {960, 540, 480, 270}, {1000, 500, 100, 100}, {{-10, 5}, {10, 5}, {10, -5}, {-10, -5}}, {}, 0.5f, false};
  Person b = a;
  b.id = 2;
  scene.streams = {StreamInfo{Main, {9}, {1920, 1080}, {}, {a, b}}, StreamInfo{Vf, {9}, {640, 360}, {}, {a}}};
  // Both this crop and the next cover half of their stream's width and height: 960 of 1920 and 320
  // of 640. After normalising, their rects are therefore equal although their pixel sizes differ.
  SourceCrop primary{Main, {0, 0, 960, 540}, {{1}, {2}}, true};
  SourceCrop alternative{Vf, {0, 0, 320, 180}, {{1}}, true};
  SourceCrop other{Main, {100, 100, 200, 200}, {}, false};
  SubTile s1{1, {primary, {alternative, other}}, {{0, 0, 0.5f, 1}}, false};
  SubTile s2{2, {alternative, {}}, {{0.5f, 0, 0.5f, 1}}, true};
  scene.tiles = {TileInfo{1, 1.5f, {s1, s2}, "Half_Half"}, TileInfo{2, 1, {s2}, "Single"}};
  return scene;
}

TEST(GridViewChangesTest, what_each_question_sees) {
  // One row changes a fresh scene and states the expected answers of AnythingChanged,
  // MetaInformationChanged and GeometryInformationChanged, in that order. The lambdas capture
  // nothing, which is what lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*change)(GridViewScene&);
    bool anything, meta, geometry;
  };
  // The three answers are independent, and AnythingChanged is not the union of the other two:
  // renaming a layout or reordering visible persons leaves it false while the meta answer is true.
  // Reordering streams, tiles, persons or alternatives changes nothing, as they are matched by
  // key. Geometry follows crop rects, destinations and the set of tiles, subtiles and
  // alternatives, but not the persons' boxes. Floats have a relative tolerance: a ratio of 1
  // becoming 1.00002 is a change, 1.000005 is not.
  const Case cases[] = {
      {"nothing", [](GridViewScene&) {}, false, false, false},
      {"scene timecode", [](GridViewScene& s) { s.timecode.count = 11; }, true, false, false},
      {"persons swapped", [](GridViewScene& s) { std::swap(s.streams[0].persons[0], s.streams[0].persons[1]); }, false, false, false},
      {"a person more", [](GridViewScene& s) { s.streams[1].persons.push_back(s.streams[0].persons[1]); }, true, true, false},
      {"a person's box", [](GridViewScene& s) { s.streams[0].persons[0].head.x = 1; }, true, false, false},
      {"a stream's resolution", [](GridViewScene& s) { s.streams[1].resolution = {1, 1}; }, true, false, false},
      {"a stream less", [](GridViewScene& s) { s.streams.pop_back(); }, true, true, false},
      {"streams swapped", [](GridViewScene& s) { std::swap(s.streams[0], s.streams[1]); }, false, false, false},
      {"tiles swapped", [](GridViewScene& s) { std::swap(s.tiles[0], s.tiles[1]); }, false, false, false},
      {"visible persons swapped", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.primary.visible_persons = {{2}, {1}}; }, false, true, false},
      {"layout renamed", [](GridViewScene& s) { s.tiles[0].destination_layout = "Third_TwoThirds"; }, false, true, true},
      {"destination moved", [](GridViewScene& s) { s.tiles[1].subtiles[0].destination.normalized_rect.x = 0.6f; }, true, false, true},
      {"aspect ratio by 1 in 50000", [](GridViewScene& s) { s.tiles[1].aspect_ratio *= 1 + 1.0f / 50000; }, true, true, false},
      {"aspect ratio by 1 in 200000", [](GridViewScene& s) { s.tiles[1].aspect_ratio *= 1 + 1.0f / 200000; }, false, false, false},
      {"subtile speaking", [](GridViewScene& s) { s.tiles[1].subtiles[0].actively_speaking = false; }, true, true, false},
      {"primary rect", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.primary.rect.width = 900; }, true, false, true},
      {"primary sync flag", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.primary.in_sync_with_stream = false; }, true, true, false},
      {"primary stream", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.primary.stream = Vf; }, true, true, true},
      {"alternatives swapped",
       [](GridViewScene& s) { std::swap(s.tiles[0].subtiles[0].source.alternatives[0], s.tiles[0].subtiles[0].source.alternatives[1]); }, false, false, false},
      {"an alternative less", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.alternatives.pop_back(); }, true, true, true},
      {"an alternative's rect", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.alternatives[0].rect.y = 5; }, true, false, true},
      {"an alternative's persons", [](GridViewScene& s) { s.tiles[0].subtiles[0].source.alternatives[0].visible_persons.clear(); }, true, false, false},
      {"a subtile less", [](GridViewScene& s) { s.tiles[0].subtiles.pop_back(); }, true, true, true},
      {"a tile id", [](GridViewScene& s) { s.tiles[1].id = 5; }, true, true, true},
  };
  const GridViewScene previous = AScene();
  for (const auto& c : cases) {
    // The scene is rebuilt for each row because the change works in place; reusing it would let
    // earlier changes add up.
    GridViewScene current = AScene();
    c.change(current);
    EXPECT_EQ(AnythingChanged(previous, current), c.anything) << c.what;
    EXPECT_EQ(MetaInformationChanged(previous, current), c.meta) << c.what;
    EXPECT_EQ(GeometryInformationChanged(previous, current), c.geometry) << c.what;
  }
  EXPECT_FALSE(AnythingChanged(GridViewScene{}, GridViewScene{}));
  EXPECT_FALSE(MetaInformationChanged(GridViewScene{}, GridViewScene{}));
  EXPECT_FALSE(GeometryInformationChanged(GridViewScene{}, GridViewScene{}));
  // NaN is unequal to itself, so a scene holding one counts as changed even against the same
  // object. The meta answer stays false because it does not look at stability.
  GridViewScene nan = AScene();
  nan.streams[0].persons[0].stability = NAN;
  EXPECT_TRUE(AnythingChanged(nan, nan));
  EXPECT_FALSE(MetaInformationChanged(nan, nan));
  // These persons differ only in their id, and that alone makes the meta answer true. The explicit
  // spans select the overload that takes lists of persons instead of whole scenes.
  Person first, second;
  first.id = 1;
  second.id = 2;
  const std::vector<Person> one{first}, other{second};
  EXPECT_TRUE(MetaInformationChanged(std::span<const Person>(one), std::span<const Person>(other)));
}

// Going from 1920x1080 to 960x540 gives a factor of 0.5 on both axes, so the box {960, 540, 480,
// 270} becomes {480, 270, 240, 135}. Crops follow the stream they name and not the tile they sit
// in, so one subtile can hold scaled and unscaled crops side by side. Angles and normalized
// destinations do not depend on the resolution and must stay as they were.
TEST(GridViewChangesTest, rescaling_one_stream_takes_its_boxes_and_crops_only) {
  GridViewScene scene = AScene();
  ScaleSceneTo(scene, Main, {960, 540});
  EXPECT_EQ(scene.streams[0].resolution, (Size{960, 540}));
  EXPECT_EQ(scene.streams[0].persons[0].upperbody, (Rect2f{480, 270, 240, 135}));
  EXPECT_EQ(scene.streams[0].persons[0].head, (Rect2f{500, 250, 50, 50}));
  EXPECT_EQ(scene.streams[0].persons[0].angular_upperbody, AScene().streams[0].persons[0].angular_upperbody);
  const SubtileSource& source = scene.tiles[0].subtiles[0].source;
  EXPECT_EQ(source.primary.rect, (Rect2f{0, 0, 480, 270}));
  EXPECT_EQ(source.alternatives[0].rect, (Rect2f{0, 0, 320, 180}));  // of the other stream
  EXPECT_EQ(source.alternatives[1].rect, (Rect2f{50, 50, 100, 100}));
  EXPECT_EQ(scene.tiles[0].subtiles[0].destination.normalized_rect, (Rect2f{0, 0, 0.5f, 1}));
  EXPECT_EQ(scene.streams[1].persons[0].upperbody, (Rect2f{960, 540, 480, 270}));
  EXPECT_EQ(scene.streams[1].resolution, (Size{640, 360}));

  // The capture starts after the successful rescaling, so the single record expected below belongs
  // to the call with the unknown source. That call must warn and leave the scene as it was,
  // without throwing.
  hvx::testing::LogCapture log;
  const GridViewScene before = scene;
  ScaleSceneTo(scene, StreamSource{"cam9", "main"}, {1, 1});
  EXPECT_FALSE(AnythingChanged(before, scene));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logger::LogLevel::Warning);
  EXPECT_EQ(records[0].text, "Can't find stream by source: (main at cam9)");
  EXPECT_EQ(records[0].function, "ScaleSceneTo");
}

TEST(GridViewChangesTest, normalising_and_streams_that_share_a_source) {
  GridViewScene scene = AScene();
  // Normalising is rescaling to a resolution of 1x1: 960/1920 = 0.5 and 480/1920 = 0.25. The vf
  // crop is divided by its own stream's 640x360, which again gives 0.5.
  NormalizeRectsFor(scene);
  EXPECT_EQ(scene.streams[0].resolution, (Size{1, 1}));
  EXPECT_EQ(scene.streams[0].persons[0].upperbody, (Rect2f{0.5f, 0.5f, 0.25f, 0.25f}));
  EXPECT_EQ(scene.tiles[0].subtiles[0].source.alternatives[0].rect, (Rect2f{0, 0, 0.5f, 0.5f}));
  const GridViewScene once = scene;
  // The resolution is already 1x1, so the second pass multiplies by 1. This holds only because the
  // first pass stored the new resolution along with the rects.
  NormalizeRectsFor(scene);
  EXPECT_FALSE(AnythingChanged(once, scene));
  EXPECT_EQ(scene.tiles[0].subtiles[0].source.primary.rect, once.tiles[0].subtiles[0].source.primary.rect);

  // Two streams of one source: its crops are scaled once per stream, with each stream's factors.
  GridViewScene shared = AScene();
  // With both streams named Main, each of them finds the same crops. The primary crop's width goes
  // 960 * 0.5 * 1.5 = 720 and its height 540 * 0.5 * 1.5 = 405, while each stream's own resolution
  // simply becomes the requested one.
  shared.streams[1].source = Main;
  ScaleSceneTo(shared, {960, 540});
  // 960/1920 then 960/640 in x; 540/1080 then 540/360 in y.
  EXPECT_EQ(shared.tiles[0].subtiles[0].source.primary.rect, (Rect2f{0, 0, 720, 405}));
  EXPECT_EQ(shared.streams[0].resolution, (Size{960, 540}));
  EXPECT_EQ(shared.streams[1].resolution, (Size{960, 540}));
}

}  // namespace
}  // namespace hvx::keen_frame::grid_view
