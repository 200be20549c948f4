// The controller's settings: defaults per operation mode, the speed and level tables, PTZ
// validity and every text.
#include "hvx/keen_frame/web_cam/config/settings.hpp"

#include <gtest/gtest.h>

namespace hvx::keen_frame::web_cam::config {
namespace {

// Compares with a tolerance of a few units in the last place, since scaled values such as 0.35 /
// 1.5 need not equal the written literal bit for bit.
void ExpectRange(const MinMax& r, float min, float max) {
  EXPECT_FLOAT_EQ(r.min, min);
  EXPECT_FLOAT_EQ(r.max, max);
}

// Each row gives a mode with its expected animation time in milliseconds and its protocol flag.
// The other expectations are the same for all four rows, so a default that began to depend on the
// mode would fail here.
TEST(SettingsTest, DefaultsOfEveryModeDifferOnlyInAnimationAndProtocol) {
  for (auto [mode, animation, grelm] : {std::tuple{OperationMode::PassThrought, 2000, false},
                                        std::tuple{OperationMode::Sniff, 0, true},
                                        std::tuple{OperationMode::Modification, 2000, false},
                                        std::tuple{OperationMode::Transformer, 2000, false}}) {
    // The frame and tracking sizes differ on purpose in value, so swapping the two arguments would
    // be noticed.
    Settings s = CreateDefaultSettings({1280, 720}, {640, 360}, 1.7777778f, mode);
    EXPECT_EQ(s.animation_time.count(), animation);
    EXPECT_EQ(s.use_grelm_protocol, grelm);
    EXPECT_EQ(s.frame_size, (Size{1280, 720}));
    EXPECT_EQ(s.tracking_roi_size, (Size{640, 360}));
    EXPECT_EQ(s.ideal_crop_expand, (RectExpand{0.125f, 0.8f, 1.8f}));
    ExpectRange(s.crop_change_thresholds.width, -0.2f, 0.2f);
    ExpectRange(s.crop_change_thresholds.height, -0.2f, 0.2f);
    ExpectRange(s.crop_change_thresholds.area, -0.35f, 0.35f);
    ExpectRange(s.crop_change_thresholds.horizontal, -0.15f, 0.15f);
    ExpectRange(s.crop_change_thresholds.vertical, -0.15f, 0.05f);
    // Exact comparison works here because the weights are copied from the same literals without
    // arithmetic.
    EXPECT_EQ(s.racers_weights.values_,
              (std::array<float, 8>{0.55f, 0.55f, 0.55f, 0.55f, 0.65f, 0.65f, 0.35f, 0.35f}));
    EXPECT_EQ(s.racers_scores_time_window.count(), 15000);
    EXPECT_FLOAT_EQ(s.score_overwrite_threshold, 0.05f);
    // The thresholds must carry the same expansion as the ideal crop, not a second set of numbers.
    EXPECT_EQ(s.racers_thresholds.free_space.expand, s.ideal_crop_expand);
    ExpectRange(s.racers_thresholds.free_space.top_score_range, 0.0f, 0.15f);
    ExpectRange(s.racers_thresholds.free_space.bottom_score_range, 0.12f, 0.35f);
    ExpectRange(s.racers_thresholds.free_space.sides_score_range, 0.12f, 0.25f);
    EXPECT_FLOAT_EQ(s.racers_thresholds.zoom.min, 0.35f);
    EXPECT_FLOAT_EQ(s.racers_thresholds.zoom.max, 0.6f);
    EXPECT_FLOAT_EQ(s.racers_thresholds.disbalance.horizontal, 0.12f);
    EXPECT_FLOAT_EQ(s.racers_thresholds.disbalance.vertical, 0.12f);
    // The finder works with the frame size, not with the tracking size.
    EXPECT_EQ(s.participant_finder, (ParticipantFinderConfig{{1280, 720}, 0.8f, 0.25f, 5.0f}));
    EXPECT_EQ(s.crop_aspect_ratio, 1.7777778f);
    EXPECT_EQ(s.inference_timeout.count(), 200);
    EXPECT_FLOAT_EQ(s.max_zoom, 5.0f);
    EXPECT_EQ(s.neural_network_engine_type, NeuralNetworkEngineType::Default);
  }
}

TEST(SettingsTest, FramingSpeedTablesOfTheRacersThresholds) {
  const RacersThresholds base = CreateDefaultRacersThresholds(GetDefaultIdealCropExpand());
  RacersThresholds faster = ApplyFramingSpeedToRacersThresholds(FramingSpeed::Faster, base);
  // Minimums fall to zero and maximums are divided by 1.5: 0.15 gives 0.1, 0.35 gives about 0.2333
  // and 0.25 about 0.1667.
  ExpectRange(faster.free_space.top_score_range, 0, 0.1f);
  ExpectRange(faster.free_space.bottom_score_range, 0, 0.2333333f);
  ExpectRange(faster.free_space.sides_score_range, 0, 0.1666667f);
  EXPECT_FLOAT_EQ(faster.zoom.min, 0);
  EXPECT_FLOAT_EQ(faster.zoom.max, 0.4f);
  EXPECT_FLOAT_EQ(faster.disbalance.horizontal, 0);
  EXPECT_FLOAT_EQ(faster.disbalance.vertical, 0);
  // The expansion is no threshold, so the speed must leave it as it was.
  EXPECT_EQ(faster.free_space.expand, base.free_space.expand);

  RacersThresholds slower = ApplyFramingSpeedToRacersThresholds(FramingSpeed::Slower, base);
  // Everything is multiplied by 1.5, so a minimum of 0 stays 0 while 0.12 becomes 0.18.
  ExpectRange(slower.free_space.top_score_range, 0, 0.225f);
  ExpectRange(slower.free_space.bottom_score_range, 0.18f, 0.525f);
  ExpectRange(slower.free_space.sides_score_range, 0.18f, 0.375f);
  EXPECT_FLOAT_EQ(slower.zoom.min, 0.525f);
  EXPECT_FLOAT_EQ(slower.zoom.max, 0.9f);
  EXPECT_FLOAT_EQ(slower.disbalance.horizontal, 0.18f);
  EXPECT_FLOAT_EQ(slower.disbalance.vertical, 0.18f);

  EXPECT_EQ(ApplyFramingSpeedToRacersThresholds(FramingSpeed::Normal, base), base);
  // A number outside the enum takes the same path as Normal and returns the base untouched, which
  // allows an exact comparison.
  EXPECT_EQ(ApplyFramingSpeedToRacersThresholds(static_cast<FramingSpeed>(7), base), base);
}

TEST(SettingsTest, FramingSpeedTableOfTheCropChangeThresholds) {
  // The mode passed here has no influence, since the crop change thresholds are the same in all
  // modes.
  const CropChangeThresholds base = CreateDefaultSettings({1280, 720}, {1280, 720}, 1.7777778f,
                                                          OperationMode::Sniff).crop_change_thresholds;
  CropChangeThresholds slower = ApplyFramingSpeedToCropChangeThresholds(FramingSpeed::Slower, base);
  ExpectRange(slower.width, -0.24f, 0.24f);
  // The vertical range is not symmetric, -0.15 to 0.05, so this shows that each end is scaled on
  // its own by 1.2.
  ExpectRange(slower.vertical, -0.18f, 0.06f);
  CropChangeThresholds faster = ApplyFramingSpeedToCropChangeThresholds(FramingSpeed::Faster, base);
  ExpectRange(faster.width, -0.1666667f, 0.1666667f);
  // Unlike the racers' table, this path still multiplies, but by exactly 1, so equality holds to
  // the last bit.
  EXPECT_EQ(ApplyFramingSpeedToCropChangeThresholds(FramingSpeed::Normal, base), base);
  EXPECT_EQ(ApplyFramingSpeedToCropChangeThresholds(static_cast<FramingSpeed>(9), base), base);
}

TEST(SettingsTest, FramingLevelTableOfTheIdealCropExpansion) {
  const RectExpand base{0.125f, 0.8f, 1.8f};
  struct Case {
    FramingLevel level;
    RectExpand expected;
  };
  // Closer multiplies bottom and sides by 0.65 and keeps the top; Further multiplies all three by
  // 1.25, so 0.125 becomes 0.15625. The last row is a value outside the enum and must act like
  // Normal.
  for (const Case& c : {Case{FramingLevel::Closer, {0.125f, 0.52f, 1.17f}},
                        Case{FramingLevel::Normal, {0.125f, 0.8f, 1.8f}},
                        Case{FramingLevel::Further, {0.15625f, 1.0f, 2.25f}},
                        Case{static_cast<FramingLevel>(5), {0.125f, 0.8f, 1.8f}}}) {
    RectExpand e = ApplyFramingLevelToIdealCrop(c.level, base);
    EXPECT_FLOAT_EQ(e.top, c.expected.top);
    EXPECT_FLOAT_EQ(e.bottom, c.expected.bottom);
    EXPECT_FLOAT_EQ(e.sides, c.expected.sides);
  }
}

TEST(SettingsTest, PtzValidity) {
  // Pan and tilt accept -10 to 10 and zoom accepts 100 to 500.
  PTZConfig config{{-10, 10, 1, 0}, {-10, 10, 1, 0}, {100, 500, 1, 100}};
  EXPECT_TRUE((PTZ{0, 0, 100}.isValid(config)));
  // Each refused position is one past a limit on a single axis while the other two are valid, so a
  // failure points at the axis that is not checked.
  EXPECT_FALSE((PTZ{0, 0, 501}.isValid(config)));
  EXPECT_FALSE((PTZ{-11, 0, 100}.isValid(config)));
  EXPECT_FALSE((PTZ{0, 11, 100}.isValid(config)));
  // Steps are counted from the minimum of 100, so 101 falls between two steps and 102 is the next
  // valid zoom.
  config.zoom.step = 2;
  EXPECT_FALSE((PTZ{0, 0, 101}.isValid(config)));
  EXPECT_TRUE((PTZ{0, 0, 102}.isValid(config)));
}

TEST(SettingsTest, Texts) {
  EXPECT_EQ(ToString(PTZ{0, 0, 100}), "PTZ(0 0 100)");
  // The text lists pan, tilt and zoom, although isValid tests zoom first.
  EXPECT_EQ(ToString(PTZ{-5, 1, 500}), "PTZ(-5 1 500)");
  EXPECT_EQ(ToString(RacerType::FreeSpace_Top), "FreeSpace_Top");
  EXPECT_EQ(ToString(RacerType::Disbalance_Horizontal), "Disbalance_Horizontal");
  EXPECT_EQ(ToString(RacerType::EmptyRoom), "EmptyRoom");
  // The first number past the table of eight names, so this also catches an entry added without
  // its text.
  EXPECT_EQ(ToString(static_cast<RacerType>(8)), "RacerType(8)");
  EXPECT_EQ(ToString(OperationMode::PassThrought), "PassThrought");
  EXPECT_EQ(ToString(OperationMode::Sniff), "Sniff");
  EXPECT_EQ(ToString(static_cast<OperationMode>(4)), "OperationMode(4)");
  EXPECT_EQ(ToString(AutoCropState::Pause), "Pause");
  EXPECT_EQ(ToString(static_cast<AutoCropState>(3)), "AutoCropState(3)");
  EXPECT_EQ(ToString(NeuralNetworkEngineType::GPU_With_CPU_Fallback), "GPU_With_CPU_Fallback");
  EXPECT_EQ(ToString(FramingSpeed::Faster), "Faster");
  EXPECT_EQ(ToString(static_cast<FramingSpeed>(7)), "FramingSpeed(7)");
  EXPECT_EQ(ToString(FramingLevel::Further), "Further");
  EXPECT_EQ(ToString(static_cast<FramingLevel>(3)), "FramingLevel(3)");
  EXPECT_EQ(ToString(Priority::Default_FlexorPlus), "Default_Flexor+");
  EXPECT_EQ(ToString(Priority::User_Applied), "User_Applied");
  // 15 lies inside the table but in a gap between named values, while 200 lies beyond its last
  // index of 90; both must fall back to the number.
  EXPECT_EQ(ToString(static_cast<Priority>(15)), "Priority(15)");
  EXPECT_EQ(ToString(static_cast<Priority>(200)), "Priority(200)");
  EXPECT_EQ(ToString(ApplicationId::FlexorPlus), "Flexor+");
  EXPECT_EQ(ToString(ApplicationId::Keenframe), "Keenframe");
  // This label is written with a space, unlike the enum's name.
  EXPECT_EQ(ToString(static_cast<ApplicationId>(5)), "Application Id(5)");
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam::config
