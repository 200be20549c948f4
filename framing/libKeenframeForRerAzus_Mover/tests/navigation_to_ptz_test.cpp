// The navigator with the daemon's settings, its accepted crops turned into the camera's PTZ.
#include <gtest/gtest.h>

#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/keen_frame/web_cam/navigator.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;

class NavigationToPtzTest : public ::testing::TestWithParam<config::FramingSpeed> {
 protected:
  NavigationToPtzTest()
      : settings_(config::CreateDefaultSettings(config::DefaultSettingsResolution, config::DefaultSettingsResolution,
                                                1.7777778f, config::OperationMode::Sniff)),
        navigator_(CreateNavigatorFromSettings(settings_, {})),
        converter_(config::DefaultSettingsResolution, {{-10, 10, 1, 0}, {-10, 10, 1, 0}, {100, 500, 1, 100}}) {
    navigator_->SetIdealCropExpand(settings_.ideal_crop_expand);
    navigator_->SetCropAspectRatio(settings_.crop_aspect_ratio);
  }

  Rect Detect(Rect2f head) {
    clock_.Advance(1s);
    HeadsPosition position{clock_.Now(), Timecode::FromSteadyClock(clock_.Now()), {}};
    position.heads.push_back(head);
    return navigator_->UpdateDetection(position);
  }

  ManualClock clock_;
  ScopedClock in_place_{clock_};
  config::Settings settings_;
  std::unique_ptr<Navigator> navigator_;
  PTZCropConverter converter_;
};

TEST_P(NavigationToPtzTest, AMovedHeadIsFollowedAfterTheRacersAgree) {
  navigator_->SetFramingSpeed(GetParam());
  const Rect first = Detect({600, 300, 40, 40});
  EXPECT_EQ(first, (Rect{492, 262, 256, 144}));
  EXPECT_EQ(converter_.CalcPTZ(first), (PTZ{0, 1, 500}));
  navigator_->AnimationFinished();  // the camera reported the end of its movement

  EXPECT_EQ(Detect({610, 300, 40, 40}), first);  // 10 px: below the thresholds, however long
  EXPECT_EQ(Detect({610, 300, 40, 40}), first);
  EXPECT_EQ(Detect({610, 300, 40, 40}), first);

  const Rect moved{792, 262, 256, 144};
  // Disbalance gains 0.65 a second at Normal, 1.625 at Faster.
  if (GetParam() == config::FramingSpeed::Normal) {
    EXPECT_EQ(Detect({900, 300, 40, 40}), first);
  }
  EXPECT_EQ(Detect({900, 300, 40, 40}), moved);
  EXPECT_EQ(converter_.CalcPTZ(moved), (PTZ{5, 1, 500}));

  // Continuous reframing: a further move is accepted at once.
  EXPECT_EQ(Detect({1000, 300, 40, 40}), (Rect{892, 262, 256, 144}));
}

INSTANTIATE_TEST_SUITE_P(Speeds, NavigationToPtzTest,
                         ::testing::Values(config::FramingSpeed::Normal, config::FramingSpeed::Faster));

}  // namespace
}  // namespace hvx::keen_frame::web_cam
