// The first scene model: its tolerant equalities (compiled in, as the library keeps them to
// itself) and its text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene_info_internal.hpp"

namespace hvx::keen_frame {
namespace {

using namespace grid_tile;

// Leaves vf_head, mainstream_head, mainstream_angular_head and distance absent, so a test can set
// one and compare present with absent. Two calls with the same id give equal persons.
DetectedPersonInfo APerson(std::uint64_t id) {
  DetectedPersonInfo p;
  p.id = id;
  p.vf_upperbody = {10, 20, 30, 40};
  p.vf_upperbody_regularized = {11, 21, 31, 41};
  p.mainstream_upperbody = Rect2f{0, 1, 1, 1};
  p.mainstream_angular_upperbody = {{-10, 5}, {10, 5}, {10, -5}, {-10, -5}};
  p.stability = 0.75f;
  p.importance_rate = 2;
  p.isolation_scores = {0.1f, 0.2f, 0.3f, 0.4f};
  return p;
}

// Each row changes one field of a copy and says whether the two still count as equal.
TEST(SceneInfoTest, person_equality_by_field) {
  struct Case {
    const char* what;
    void (*change)(DetectedPersonInfo&);
    bool equal;
  };
  // Floats are compared with a relative tolerance that lies between 1 in 200000, which passes, and
  // 1 in 50000, which doesn't. Being relative, it gives no slack around zero: 1e-30 against 0 is a
  // difference. An absent distance counts as 0, so it equals a present 0 but not 0.5. The optional
  // boxes don't work that way: a present mainstream_angular_head with default values still differs
  // from an absent one.
  const Case cases[] = {
      {"1 part in 200000 of stability", [](DetectedPersonInfo& p) { p.stability *= 1 + 1.0f / 200000; }, true},
      {"1 part in 50000 of stability", [](DetectedPersonInfo& p) { p.stability *= 1 + 1.0f / 50000; }, false},
      {"NaN stability", [](DetectedPersonInfo& p) { p.stability = NAN; }, false},
      {"distance 0 against absent", [](DetectedPersonInfo& p) { p.distance = 0.0f; }, true},
      {"distance 0.5 against absent", [](DetectedPersonInfo& p) { p.distance = 0.5f; }, false},
      {"vf_head present", [](DetectedPersonInfo& p) { p.vf_head = Rect2f{1, 1, 1, 1}; }, false},
      {"mainstream_angular_head present", [](DetectedPersonInfo& p) { p.mainstream_angular_head = AngularQuadrilateral{}; }, false},
      {"x of 1e-30 against 0", [](DetectedPersonInfo& p) { p.mainstream_upperbody = Rect2f{1e-30f, 1, 1, 1}; }, false},
      {"an angle off by 1 in 50000", [](DetectedPersonInfo& p) { p.mainstream_angular_upperbody.bottom_left.tilt *= 1 + 1.0f / 50000; }, false},
      {"an angle off by 1 in 200000", [](DetectedPersonInfo& p) { p.mainstream_angular_upperbody.bottom_left.tilt *= 1 + 1.0f / 200000; }, true},
      {"an isolation score", [](DetectedPersonInfo& p) { p.isolation_scores.bottom = 0.41f; }, false},
      {"importance", [](DetectedPersonInfo& p) { p.importance_rate = -2; }, false},
      {"is_speaker", [](DetectedPersonInfo& p) { p.is_speaker = true; }, false},
      {"in the field of view", [](DetectedPersonInfo& p) { p.visible_in_current_mainstream_fov = true; }, false},
      {"in the zone", [](DetectedPersonInfo& p) { p.is_in_keenframe_zone = true; }, false},
      {"id", [](DetectedPersonInfo& p) { p.id = 4; }, false},
  };
  for (const auto& c : cases) {
    auto a = APerson(3);
    auto b = a;
    c.change(b);
    EXPECT_EQ(a == b, c.equal) << c.what;
    // Asked both ways round, because the tolerance and the handling of absent members must not
    // depend on which person is on the left.
    EXPECT_EQ(b == a, c.equal) << c.what;
  }
  // NaN makes a person unequal even to itself, so equality can't be used to find such a person
  // again.
  auto nan = APerson(1);
  nan.stability = NAN;
  EXPECT_FALSE(nan == nan);
  // When both sides have the optional box, its numbers get the same tolerance as the plain fields.
  auto both = APerson(1);
  both.vf_head = Rect2f{1, 2, 3, 4};
  auto near = both;
  near.vf_head->height *= 1 + 1.0f / 200000;
  EXPECT_TRUE(both == near);
}

// Persons are looked up by id, so their order in the scene doesn't matter, whereas tiles are
// compared position by position. After each check b or h is reset from the baseline, so every
// check sees a single difference.
TEST(SceneInfoTest, scenes_match_persons_by_id_and_grid_views_keep_tile_order) {
  SceneInfo a;
  a.timecode.count = 5;
  a.persons = {APerson(1), APerson(2)};
  a.vf = {{640, 360}, {0, 0, 1}};
  a.mainstream = {{1920, 1080}, {10, -5, 2}};
  SceneInfo b = a;
  std::swap(b.persons[0], b.persons[1]);
  EXPECT_TRUE(a == b);
  b.persons.pop_back();
  EXPECT_FALSE(a == b);
  b = a;
  b.timecode.count = 6;
  EXPECT_FALSE(a == b);
  b = a;
  b.mainstream.resolution.height = 1081;
  EXPECT_FALSE(a == b);
  b = a;
  // The zoom is compared with the tolerance, while the resolution and timecode checks above differ
  // by a single unit and already fail.
  b.vf.ptz.zoom *= 1 + 1.0f / 200000;
  EXPECT_TRUE(a == b);
  // The first person of the right with an id answers for every person of the left with it.
  b.persons = {APerson(1), APerson(2)};
  // The lists have the same length and both persons on the left find person 1 on the right, so the
  // scenes are equal although nobody matches person 2. Once the second one's stability is 0.5
  // against 0.75, its lookup finds the same person 1 and fails.
  a.persons = {APerson(1), APerson(1)};
  EXPECT_TRUE(a == b);
  a.persons[1].stability = 0.5f;
  EXPECT_FALSE(a == b);
  // Puts matching persons back, so the grid views below start from a plain scene.
  a.persons = b.persons;

  TileInfo t1{1, 1.5f, {}, SubtilesDestinationLayout::Single};
  TileInfo t2{2, 1.5f, {}, SubtilesDestinationLayout::Half_Half};
  GridViewScene g{a, {t1, t2}, true, false};
  GridViewScene h = g;
  EXPECT_TRUE(g == h);
  std::swap(h.tiles[0], h.tiles[1]);
  EXPECT_FALSE(g == h);
  h = g;
  h.mainstream_tiles_in_sync_with_mainstream = true;
  EXPECT_FALSE(g == h);
  h = g;
  h.tiles[0].aspect_ratio *= 1 + 1.0f / 200000;  // compared exactly
  EXPECT_FALSE(g == h);
  h = g;
  // With NaN in one tile, neither the view nor that tile equals itself.
  h.tiles[1].aspect_ratio = NAN;
  EXPECT_FALSE(h == h);
  EXPECT_FALSE(h.tiles[1] == h.tiles[1]);
}

// Equality needs lists of the same length and every id on the left found on the right. That makes
// it one-sided when ids repeat: {1, 1} equals {1, 2}, because 1 is found twice, but {1, 2} doesn't
// equal {1, 1}, because 2 is not found.
TEST(SceneInfoTest, crops_compare_visible_persons_as_a_set_of_the_same_length) {
  auto crop = [](std::vector<std::uint64_t> ids) {
    SourceCrop c{StreamSource::Viewfinder, {0, 0, 10, 10}, {}};
    for (auto id : ids) c.visible_persons.push_back({id});
    return c;
  };
  struct Case {
    std::vector<std::uint64_t> left, right;
    bool equal;
  };
  const Case cases[] = {
      {{1, 2}, {2, 1}, true},
      {{1, 2}, {1, 2, 3}, false},
      {{1, 1}, {1, 2}, true},
      {{1, 2}, {1, 1}, false},
      {{}, {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(crop(c.left) == crop(c.right), c.equal);
  auto other = crop({1});
  other.stream = StreamSource::Mainstream;
  EXPECT_FALSE(crop({1}) == other);

  // Starting from equal subtiles, the speaking flag alone is enough to part them, and so is a
  // destination width of 0.5001 against 0.5, a difference of 1 in 5000.
  SubTile s{4, crop({1}), {{0, 0, 0.5f, 1}}, false};
  SubTile t = s;
  t.actively_speaking = true;
  EXPECT_FALSE(s == t);
  t = s;
  t.destination.normalized_rect.width = 0.5001f;
  EXPECT_FALSE(s == t);
}

// Rectangles print in CVCore's form, without trailing zeros.
TEST(SceneInfoTest, text_forms) {
  struct Case {
    std::string text, expected;
  };
  // The id, the stream and the speaking flag are set here but don't appear in the subtile's text,
  // which holds only the visible persons and the two rectangles. In the same way a tile's text
  // leaves out its aspect ratio and layout.
  SubTile subtile{9, {StreamSource::Mainstream, {0.1f, 0.2f, 0.5f, 0.6f}, {{3}, {5}}}, {{0, 0.25f, 1, 0.5f}}, true};
  // A value without a name prints as its number in parentheses, and for the layout type the text
  // also carries the grid_tile:: prefix. The last row shows that both enums' texts obey string
  // format rules through fmt: the ten letters of Viewfinder are padded to 14, and a precision of 3
  // cuts "StreamSource(2)" to "Str".
  const Case cases[] = {
      {ToString(StreamSource::Mainstream), "Mainstream"},
      {ToString(StreamSource::Viewfinder), "Viewfinder"},
      {ToString(static_cast<StreamSource>(2)), "StreamSource(2)"},
      {ToString(static_cast<StreamSource>(-1)), "StreamSource(-1)"},
      {ToString(SubtilesDestinationLayout::Single), "Single"},
      {ToString(SubtilesDestinationLayout::Half_Half), "Half_Half"},
      {ToString(static_cast<SubtilesDestinationLayout>(2)), "TwoThrird_Third"},
      {ToString(static_cast<SubtilesDestinationLayout>(3)), "Third_TwoThirds"},
      {ToString(static_cast<SubtilesDestinationLayout>(4)), "Third_Third_Third"},
      {ToString(static_cast<SubtilesDestinationLayout>(5)), "Quarter_Quarter_Quarter_Quarter"},
      {ToString(static_cast<SubtilesDestinationLayout>(6)), "Half_Quarter_Quarter"},
      {ToString(static_cast<SubtilesDestinationLayout>(7)), "Quarter_Half_Quarter"},
      {ToString(static_cast<SubtilesDestinationLayout>(8)), "Quarter_Quarter_Half"},
      {ToString(static_cast<SubtilesDestinationLayout>(9)), "ThreeFourths_Quarter"},
      {ToString(static_cast<SubtilesDestinationLayout>(10)), "Quarter_ThreeFourths"},
      {ToString(static_cast<SubtilesDestinationLayout>(11)), "grid_tile::SubtilesDestinationLayout(11)"},
      {ToString(TileInfo{7, 1, {}, SubtilesDestinationLayout::Half_Half}), "TileInfo: (ID:7, Subtiles: [])"},
      {ToString(subtile.source.visible_persons), "[3, 5]"},
      {ToString(subtile),
       "(Visible Persons:[3, 5], Source rect: (0.1, 0.2 0.5x0.6), Destination normalized rect: (0, 0.25 1x0.5))"},
      {ToString(TileInfo{18446744073709551615ull, 0, {subtile, subtile}, {}}),
       "TileInfo: (ID:18446744073709551615, Subtiles: [(Visible Persons:[3, 5], Source rect: (0.1, 0.2 0.5x0.6), "
       "Destination normalized rect: (0, 0.25 1x0.5)), (Visible Persons:[3, 5], Source rect: (0.1, 0.2 "
       "0.5x0.6), Destination normalized rect: (0, 0.25 1x0.5))])"},
      {fmt::format("[{:>14}|{:.3}]", StreamSource::Viewfinder, static_cast<StreamSource>(2)), "[    Viewfinder|Str]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace hvx::keen_frame
