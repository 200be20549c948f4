// Change questions and rescaling of first-model grid views.
#include <gtest/gtest.h>

#include "hvx/keen_frame/scene_info_changes.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame {
namespace {

using namespace grid_tile;

// Baseline scene for the tests below, built afresh on each call so a test may alter its copy
// freely. The view finder is 1920x1080 and the main stream 3840x2160, which lets a test scale one
// and see that boxes of the other stay put.
GridViewScene AView() {
  GridViewScene view;
  view.scene.timecode.count = 1000;
  view.scene.vf = {{1920, 1080}, {0, 0, 1}};
  view.scene.mainstream = {{3840, 2160}, {1, 2, 3}};
  DetectedPersonInfo person;
  person.id = 1;
  person.vf_upperbody = {960, 540, 480, 270};
  view.scene.persons = {person};
  SubTile a{10, {StreamSource::Viewfinder, {100, 200, 300, 400}, {{1}, {2}}}, {{0, 0, 0.5f, 1}}, false};
  SubTile b{11, {StreamSource::Mainstream, {10, 20, 30, 40}, {{3}}}, {{0.5f, 0, 0.5f, 1}}, true};
  // Subtile b is copied into both tiles, so it is tiles[0].subtiles[1] as well as
  // tiles[1].subtiles[0]. Changing one copy leaves the other as it was.
  view.tiles = {{1, 1.7777778f, {a, b}, SubtilesDestinationLayout::Half_Half}, {2, 1.0f, {b}, SubtilesDestinationLayout::Single}};
  return view;
}

// Runs one small edit at a time against the baseline and checks which of the four questions
// notices it. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer in Case.
TEST(SceneInfoChangesTest, what_each_question_sees) {
  struct Case {
    const char* what;
    void (*change)(GridViewScene&);
    bool geometry, layout, meta, anything;
  };
  // The flags read geometry, layout, meta, anything. A moved crop is geometry only, while a moved
  // destination is geometry and layout. Speaking, stream, visible persons and aspect ratio count
  // as meta. Ids, order, counts and the layout value trip all three. Meta allows an aspect ratio
  // to drift by 1 in 200000 but not by 1 in 50000, whereas AnythingChanged sees both. Reordered
  // visible persons are no change to any question, yet {1, 1} in place of {1, 2} is.
  const Case cases[] = {
      {"nothing", [](GridViewScene&) {}, false, false, false, false},
      {"timecode", [](GridViewScene& v) { v.scene.timecode.count = 2000; }, false, false, false, true},
      {"a person's box", [](GridViewScene& v) { v.scene.persons[0].vf_upperbody.x = 1; }, false, false, false, true},
      {"an in-sync flag", [](GridViewScene& v) { v.vf_tiles_in_sync_with_vf = true; }, false, false, false, true},
      {"aspect ratio by 1 in 200000", [](GridViewScene& v) { v.tiles[0].aspect_ratio *= 1 + 1.0f / 200000; }, false, false, false, true},
      {"aspect ratio by 1 in 50000", [](GridViewScene& v) { v.tiles[0].aspect_ratio *= 1 + 1.0f / 50000; }, false, false, true, true},
      {"subtiles swapped", [](GridViewScene& v) { std::swap(v.tiles[0].subtiles[0], v.tiles[0].subtiles[1]); }, true, true, true, true},
      {"tiles swapped", [](GridViewScene& v) { std::swap(v.tiles[0], v.tiles[1]); }, true, true, true, true},
      {"a tile less", [](GridViewScene& v) { v.tiles.pop_back(); }, true, true, true, true},
      {"a subtile less", [](GridViewScene& v) { v.tiles[0].subtiles.pop_back(); }, true, true, true, true},
      {"a crop moves", [](GridViewScene& v) { v.tiles[0].subtiles[0].source.rect.x = 101; }, true, false, false, true},
      {"a destination moves", [](GridViewScene& v) { v.tiles[1].subtiles[0].destination.normalized_rect.y = 0.1f; }, true, true, false, true},
      {"speaking flips", [](GridViewScene& v) { v.tiles[0].subtiles[1].actively_speaking = false; }, false, false, true, true},
      {"stream of a crop", [](GridViewScene& v) { v.tiles[1].subtiles[0].source.stream = StreamSource::Viewfinder; }, false, false, true, true},
      {"visible persons reordered", [](GridViewScene& v) { v.tiles[0].subtiles[0].source.visible_persons = {{2}, {1}}; }, false, false, false, false},
      {"visible persons 1, 1", [](GridViewScene& v) { v.tiles[0].subtiles[0].source.visible_persons = {{1}, {1}}; }, false, false, true, true},
      {"a visible person more", [](GridViewScene& v) { v.tiles[0].subtiles[0].source.visible_persons.push_back({3}); }, false, false, true, true},
      {"layout renamed", [](GridViewScene& v) { v.tiles[0].destination_layout = SubtilesDestinationLayout::Third_TwoThirds; }, true, true, true, true},
      {"tile id", [](GridViewScene& v) { v.tiles[1].id = 9; }, true, true, true, true},
      {"subtile id", [](GridViewScene& v) { v.tiles[1].subtiles[0].id = 9; }, true, true, true, true},
  };
  const GridViewScene previous = AView();
  for (const auto& c : cases) {
    // A new view for each row keeps edits from piling up. The unedited view stays on the left,
    // which matters because the comparison of visible persons depends on the side: {1, 2} against
    // {1, 1} differs, but {1, 1} against {1, 2} does not.
    GridViewScene current = AView();
    c.change(current);
    EXPECT_EQ(GeometryInformationChanged(previous, current), c.geometry) << c.what;
    EXPECT_EQ(LayoutInformationChanged(previous, current), c.layout) << c.what;
    EXPECT_EQ(MetaInformationChanged(previous, current), c.meta) << c.what;
    EXPECT_EQ(AnythingChanged(previous, current), c.anything) << c.what;
    // The span overloads answer as the scene ones.
    EXPECT_EQ(GeometryInformationChanged(previous.tiles, current.tiles), c.geometry) << c.what;
    EXPECT_EQ(LayoutInformationChanged(previous.tiles, current.tiles), c.layout) << c.what;
    EXPECT_EQ(MetaInformationChanged(previous.tiles, current.tiles), c.meta) << c.what;
  }
}

// Two empty lists are no change, and a list that gains its first tile or loses its last one is a
// change to the question asked, even when that tile is default-made.
TEST(SceneInfoChangesTest, empty_tile_lists) {
  const std::vector<TileInfo> none;
  const std::vector<TileInfo> one{TileInfo{}};
  EXPECT_FALSE(GeometryInformationChanged(none, none));
  EXPECT_FALSE(LayoutInformationChanged(none, none));
  EXPECT_FALSE(MetaInformationChanged(none, none));
  EXPECT_TRUE(GeometryInformationChanged(none, one));
  EXPECT_TRUE(LayoutInformationChanged(one, none));
  EXPECT_TRUE(MetaInformationChanged(none, one));
  GridViewScene nan = AView();
  // NaN is unequal to itself, so a view holding one counts as changed even against the very same
  // object. A shortcut that compared addresses first would break this.
  nan.tiles[0].aspect_ratio = NAN;
  EXPECT_TRUE(AnythingChanged(nan, nan));
  EXPECT_TRUE(MetaInformationChanged(nan, nan));
}

// Scales twice in a row, first the view finder alone and then the main stream alone, to show that
// each box follows the resolution of its own stream.
TEST(SceneInfoChangesTest, rescaling_follows_the_stream_of_each_box) {
  GridViewScene view = AView();
  // This reference points into view, so the checks below read the scaled person through it. It
  // holds only as long as the persons vector isn't reallocated.
  DetectedPersonInfo& person = view.scene.persons[0];
  person.vf_head = Rect2f{100, 100, 50, 50};
  person.mainstream_upperbody = Rect2f{1000, 1000, 400, 200};
  person.mainstream_angular_upperbody = {{-10, 5}, {10, 5}, {10, -5}, {-10, -5}};
  person.distance = 2;
  // The view finder goes from 1920x1080 to 960x540, a factor of 0.5 both ways, and the main stream
  // keeps its size. So vf_upperbody {960, 540, 480, 270} becomes {480, 270, 240, 135}, while
  // main-stream boxes, angles and the distance keep their values.
  ScaleSceneTo(view, {960, 540}, {3840, 2160});
  EXPECT_EQ(view.scene.vf.resolution, (Size{960, 540}));
  EXPECT_EQ(person.vf_upperbody, (Rect2f{480, 270, 240, 135}));
  EXPECT_EQ(*person.vf_head, (Rect2f{50, 50, 25, 25}));
  EXPECT_EQ(*person.mainstream_upperbody, (Rect2f{1000, 1000, 400, 200}));
  EXPECT_EQ(person.mainstream_angular_upperbody, (AngularQuadrilateral{{-10, 5}, {10, 5}, {10, -5}, {-10, -5}}));
  EXPECT_EQ(*person.distance, 2);
  const SubTile& vf = view.tiles[0].subtiles[0];
  EXPECT_EQ(vf.source.rect, (Rect2f{50, 100, 150, 200}));
  // The destination takes the same factors as the crop of its subtile: 0.5 by 1 becomes 0.25 by
  // 0.5. The main-stream subtile checked below has factors of 1 here and keeps its destination.
  EXPECT_EQ(vf.destination.normalized_rect, (Rect2f{0, 0, 0.25f, 0.5f}));
  EXPECT_EQ(view.tiles[0].subtiles[1].source.rect, (Rect2f{10, 20, 30, 40}));
  EXPECT_EQ(view.tiles[1].subtiles[0].destination.normalized_rect, (Rect2f{0.5f, 0, 0.5f, 1}));

  // The main stream from 3840x2160 to 1920x540: width halves, height quarters.
  ScaleSceneTo(view, {960, 540}, {1920, 540});
  // Factors are taken from the resolution the scene holds now, not from the first one. The view
  // finder is already 960x540, so its boxes don't halve again, while the main-stream box goes from
  // {1000, 1000, 400, 200} to {500, 250, 200, 50}.
  EXPECT_EQ(*person.mainstream_upperbody, (Rect2f{500, 250, 200, 50}));
  EXPECT_EQ(view.tiles[1].subtiles[0].source.rect, (Rect2f{5, 5, 15, 10}));
  EXPECT_EQ(person.vf_upperbody, (Rect2f{480, 270, 240, 135}));
}

TEST(SceneInfoChangesTest, normalising_twice_changes_nothing_more) {
  GridViewScene view = AView();
  // Normalising sets both resolutions to 1x1 and divides the boxes to match: x is 960 / 1920 = 0.5
  // and width 480 / 1920 = 0.25. The new resolution is what makes a second call harmless, since
  // its factors are then 1.
  NormalizeRectsFor(view);
  EXPECT_EQ(view.scene.vf.resolution, (Size{1, 1}));
  EXPECT_EQ(view.scene.mainstream.resolution, (Size{1, 1}));
  EXPECT_EQ(view.scene.persons[0].vf_upperbody, (Rect2f{0.5f, 0.5f, 0.25f, 0.25f}));
  const GridViewScene once = view;
  NormalizeRectsFor(view);
  EXPECT_FALSE(AnythingChanged(once, view));
  EXPECT_EQ(view.tiles[0].subtiles[0].source.rect, once.tiles[0].subtiles[0].source.rect);

  // The overload for a bare scene must update both resolutions even when there are no persons to
  // scale.
  SceneInfo scene = AView().scene;
  scene.persons.clear();
  NormalizeRectsFor(scene);
  EXPECT_EQ(scene.vf.resolution, (Size{1, 1}));
  EXPECT_EQ(scene.mainstream.resolution, (Size{1, 1}));
}

// A stream value outside the enum leaves that subtile's crop untouched but doesn't stop the call:
// the other subtile of the same tile is still halved, from {10, 20, 30, 40} to {5, 10, 15, 20},
// and the resolutions are still updated. Each of the two bad subtiles gives one warning, in tile
// order.
TEST(SceneInfoChangesTest, a_subtile_of_no_known_stream_stays_and_warns_once_a_call) {
  hvx::testing::LogCapture log;
  GridViewScene view = AView();
  view.tiles[0].subtiles[0].source.stream = static_cast<StreamSource>(2);
  view.tiles[1].subtiles[0].source.stream = static_cast<StreamSource>(-5);
  ScaleSceneTo(view, {960, 540}, {1920, 1080});
  EXPECT_EQ(view.tiles[0].subtiles[0].source.rect, (Rect2f{100, 200, 300, 400}));
  EXPECT_EQ(view.tiles[0].subtiles[1].source.rect, (Rect2f{5, 10, 15, 20}));
  EXPECT_EQ(view.scene.vf.resolution, (Size{960, 540}));
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            (std::vector<std::string>{"Unknown StreamSource value: StreamSource(2) can't scale subtile",
                                      "Unknown StreamSource value: StreamSource(-5) can't scale subtile"}));
}

}  // namespace
}  // namespace hvx::keen_frame
