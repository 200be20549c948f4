// Resizing within bounds, edge rounding and interpolation.
#include "hvx/math/math_core.hpp"

#include <gtest/gtest.h>

namespace hvx::keen_frame::utils {
namespace {

// Checks the rectangle and interpolation helpers against results worked out by hand. The resizing
// cases run from one that needs no shift to one larger than its bounds.
TEST(MathCoreTest, ExpandRectToSizeCentresThenShiftsInsideTheBounds) {
  const Rect2f bounds{0, 0, 1280, 720};
  struct Case {
    Rect2f rect;
    Size2f size;
    Rect2f expected;
  };
  for (const Case& c : {
           Case{{528, 295, 184, 77}, {256, 144}, {492, 261.5f, 256, 144}},
           Case{{-50, 100, 100, 100}, {200, 200}, {0, 50, 200, 200}},          // shifted right, not cut
           Case{{1250, 650, 40, 40}, {100, 100}, {1180, 620, 100, 100}},        // shifted back from the far edges
           Case{{100, 100, 100, 100}, {1400, 800}, {-120, -80, 1400, 800}},     // larger: upper limit wins
       }) {
    Rect2f r = c.rect;
    ExpandRectToSize(r, c.size, bounds);
    EXPECT_EQ(r, c.expected);
  }
}

TEST(MathCoreTest, RoundingOfEdgesIsHalfAwayFromZero) {
  // The lower edge 405.5 becomes 406, so the height stays 406 − 262 = 144.
  EXPECT_EQ(RoundRectEdges({492, 261.5f, 256, 144}), (Rect{492, 262, 256, 144}));
  // The right edge −0.5 + 10.2 = 9.7 becomes 10, so the width is 10 − (−1) = 11.
  EXPECT_EQ(RoundRectEdges({-0.5f, 0.4f, 10.2f, 10.2f}), (Rect{-1, 0, 11, 11}));
}

TEST(MathCoreTest, InterpolateLinearDoesNotClamp) {
  EXPECT_FLOAT_EQ(math::InterpolateLinear(0.5f, 0.25f, 0.75f, 0, 1), 0.5f);
  // (1 − 0.25) × 1 / 0.5 = 1.5, beyond y1.
  EXPECT_FLOAT_EQ(math::InterpolateLinear(1.0f, 0.25f, 0.75f, 0, 1), 1.5f);
  EXPECT_FLOAT_EQ(math::InterpolateLinear(0.0f, 0.25f, 0.75f, 0, 1), -0.5f);
}

}  // namespace
}  // namespace hvx::keen_frame::utils
