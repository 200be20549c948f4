// The animator: jumps without an animation time, eased steps that end exactly on the crop with
// one finished call, and a new crop taken from the intermediate one.
#include <gtest/gtest.h>

#include "hvx/keen_frame/web_cam/mover.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;

// Drives an animator with hand-made time codes, so no test waits for real time. The two crops
// share the centre (640, 360), which means that the way from kFull to kTarget changes only the
// size. GetCrop moves the animation on, so the order and number of calls matter to the results.
const Rect kFull{0, 0, 1280, 720};
const Rect kTarget{320, 180, 640, 360};
const Timecode kStart = Timecode::FromMs(10'000);

// min and max let the bounds come in either order, since x grows while the width shrinks.
bool Between(const Rect& r, const Rect& a, const Rect& b) {
  auto in = [](int v, int x, int y) { return v >= std::min(x, y) && v <= std::max(x, y); };
  return in(r.x, a.x, b.x) && in(r.y, a.y, b.y) && in(r.width, a.width, b.width) && in(r.height, a.height, b.height);
}

TEST(AnimatorTest, WithoutAnAnimationTimeTheCropIsTakenAtOnce) {
  auto animator = Animator::Create(kFull);
  int finished = 0;
  animator->SetAnimationFinishedCallback([&] { ++finished; });
  EXPECT_EQ(animator->GetCrop(Timecode{}), kFull);
  animator->SetDesiredCrop(kTarget, kStart, 0ms);
  EXPECT_EQ(animator->GetCrop(kStart), kTarget);
  EXPECT_EQ(animator->GetCrop(kStart + 5s), kTarget);
  // A jump is no animation, so the callback stays silent.
  EXPECT_EQ(finished, 0);
}

TEST(AnimatorTest, ATwoSecondAnimationEndsExactlyOnItsCropWithOneCallback) {
  auto animator = Animator::Create(kFull);
  int finished = 0;
  animator->SetAnimationFinishedCallback([&] { ++finished; });
  animator->SetDesiredCrop(kTarget, kStart, 2000ms);
  EXPECT_EQ(animator->GetCrop(kStart + (-1ms)), kFull);
  Rect previous = kFull;
  for (auto t = 100ms; t < 2000ms; t += 100ms) {
    const Rect crop = animator->GetCrop(kStart + t);
    EXPECT_TRUE(Between(crop, kFull, kTarget)) << ToString(crop);
    EXPECT_TRUE(Between(crop, previous, kTarget)) << ToString(crop);  // never moving back
    previous = crop;
  }
  // At 1900 ms the eased target width is still about 644.
  EXPECT_NE(previous, kTarget);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(animator->GetCrop(kStart + 2000ms), kTarget);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(animator->GetCrop(kStart + 3000ms), kTarget);
  EXPECT_EQ(finished, 1);
}

TEST(AnimatorTest, ANewCropDuringAnAnimationStartsFromTheIntermediateCrop) {
  auto animator = Animator::Create(kFull);
  animator->SetDesiredCrop(kTarget, kStart, 2000ms);
  // Half way e is 0.5 and the target width 960; the first smoothed step covers 0.8 of the way,
  // giving {128, 72, 1024, 576}.
  const Rect halfway = animator->GetCrop(kStart + 1000ms);
  ASSERT_TRUE(Between(halfway, kFull, kTarget));
  ASSERT_NE(halfway, kFull);
  const Timecode second = kStart + 1500ms;
  animator->SetDesiredCrop({0, 0, 640, 360}, second, 1000ms);
  // No GetCrop ran since halfway was taken, so the new animation starts from exactly that crop.
  EXPECT_EQ(animator->GetCrop(second + (-1ms)), halfway);
  EXPECT_EQ(animator->GetCrop(second + 1000ms), (Rect{0, 0, 640, 360}));
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
