// The navigator built from the daemon's settings: acceptance by thresholds and racers, continuous
// and forced reframing, tracking updates, the aspect ratio and the periodic log line.
#include "hvx/keen_frame/web_cam/navigator.hpp"

#include <gtest/gtest.h>

#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;
using logger::LogLevel;

class NavigatorTest : public ::testing::Test {
 protected:
  NavigatorTest() {
    settings_ = config::CreateDefaultSettings(config::DefaultSettingsResolution, config::DefaultSettingsResolution,
                                              1.7777778f, config::OperationMode::Sniff);
    navigator_ = CreateNavigatorFromSettings(settings_, [this](Rect r) { ideal_crops_.push_back(r); });
    navigator_->SetIdealCropExpand(settings_.ideal_crop_expand);
    navigator_->SetCropAspectRatio(settings_.crop_aspect_ratio);
  }

  // A detection one second after the previous one.
  Rect Detect(std::vector<Rect2f> heads) {
    clock_.Advance(1s);
    HeadsPosition position{clock_.Now(), Timecode::FromSteadyClock(clock_.Now()), {}};
    for (const auto& h : heads) position.heads.push_back(h);
    return navigator_->UpdateDetection(position);
  }

  ManualClock clock_;
  ScopedClock in_place_{clock_};
  hvx::testing::LogCapture log_;
  config::Settings settings_;
  std::unique_ptr<Navigator> navigator_;
  std::vector<Rect> ideal_crops_;
};

const Rect kFull{0, 0, 1280, 720};
const Rect kHeadCrop{492, 262, 256, 144};

TEST_F(NavigatorTest, AnEmptyRoomReframesToTheFullFrameOnceItsIntegralReachesOne) {
  EXPECT_EQ(Detect({{600, 300, 40, 40}}), kHeadCrop);
  navigator_->AnimationFinished();
  // Empty room and zoom each gain 0.35 a second: 0.35, 0.7, then 1.
  EXPECT_EQ(Detect({}), kHeadCrop);
  EXPECT_EQ(Detect({}), kHeadCrop);
  EXPECT_EQ(Detect({}), kFull);
  EXPECT_EQ(ideal_crops_.back(), kFull);
}

TEST_F(NavigatorTest, AForcedReframingAcceptsEvenAnEqualCropAndClearsTheScores) {
  EXPECT_EQ(Detect({}), kFull);  // no change: below the thresholds
  log_.clear();
  navigator_->ForceReframing();
  EXPECT_EQ(log_.texts(LogLevel::Info), (std::vector<std::string>{"Forcing reframing"}));
  EXPECT_EQ(Detect({}), kFull);
  EXPECT_EQ(log_.texts(LogLevel::Info).back(), "New crop accepted: (0, 0 1280x720) , continuous reframing mode: false");
  auto entries = navigator_->GetRacersScoresData();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].scores, RacersScores{});
}

TEST_F(NavigatorTest, DuringContinuousReframingAChangeAboveTheLoosenedThresholdsIsAcceptedAtOnce) {
  EXPECT_EQ(Detect({{600, 300, 40, 40}}), kHeadCrop);
  // 0.18 of the width to the right: above the Faster limit 0.125 (0.15 × 0.8333333), below 0.15.
  EXPECT_EQ(Detect({{646, 300, 40, 40}}), (Rect{538, 262, 256, 144}));
  EXPECT_EQ(log_.texts(LogLevel::Info).back(),
            "New crop accepted: (538, 262 256x144) , continuous reframing mode: true");
  EXPECT_EQ(Detect({{650, 300, 40, 40}}), (Rect{538, 262, 256, 144}));  // below: nothing
  navigator_->AnimationFinished();
  // Back at the base limit 0.15 a change of 0.14 is not enough.
  EXPECT_EQ(Detect({{682, 300, 40, 40}}), (Rect{538, 262, 256, 144}));
}

TEST_F(NavigatorTest, TrackingFeedsTheRacersAndTheIdealCropButNeverTheAcceptedCrop) {
  HeadsPosition position{clock_.Now() + 10ms, {}, {}};
  position.heads.push_back({600, 300, 40, 40});
  navigator_->UpdateTracking(position);
  EXPECT_EQ(ideal_crops_, (std::vector<Rect>{kHeadCrop}));
  EXPECT_EQ(navigator_->GetRacersScoresData().size(), 1u);
  EXPECT_EQ(navigator_->GetAccumulatedScores()[RacerType::Zoom], 1.0f);
}

TEST_F(NavigatorTest, TheAspectRatioResetsTheAcceptedCrop) {
  EXPECT_EQ(Detect({{600, 300, 40, 40}}), kHeadCrop);
  EXPECT_EQ(navigator_->SetCropAspectRatio(1.0f), (Rect{280, 0, 720, 720}));
  EXPECT_EQ(navigator_->GetFullFrameSize(), (Size{720, 720}));
  navigator_->ForceReframing();
  EXPECT_EQ(Detect({}), (Rect{280, 0, 720, 720}));
}

TEST_F(NavigatorTest, TheNavigationLineComesFirstThenEveryTenSecondsOrAfterAChangeAboveTheThresholds) {
  auto navigation_lines = [&] {
    std::vector<std::string> lines;
    for (const auto& t : log_.texts(LogLevel::Info)) {
      if (t.rfind("Crop: ", 0) == 0) lines.push_back(t);
    }
    return lines;
  };
  Detect({{600, 300, 40, 40}});
  EXPECT_EQ(navigation_lines(),
            (std::vector<std::string>{
                "Crop: (0, 0 1280x720), estimation:(492, 262 256x144). Change above threshold. Scores: "
                "Disbalance_Horizontal:0, Disbalance_Vertical:0, Zoom:1, EmptyRoom:0, FreeSpace_Left:0, "
                "FreeSpace_Right:0, FreeSpace_Top:0, FreeSpace_Bottom:0"}));
  Detect({{600, 300, 40, 40}});  // logged again: the last update was above the thresholds
  EXPECT_EQ(navigation_lines().size(), 2u);
  EXPECT_NE(navigation_lines().back().find("Change below threshold."), std::string::npos);
  for (int i = 0; i < 10; ++i) Detect({{600, 300, 40, 40}});  // 10 s later, not yet past them
  EXPECT_EQ(navigation_lines().size(), 2u);
  Detect({{600, 300, 40, 40}});
  EXPECT_EQ(navigation_lines().size(), 3u);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
