// The ideal crop: full-frame crops of an aspect ratio, expansion, zoom limits, shifting inside
// the frame and even rounding.
#include "hvx/keen_frame/web_cam/crop_estimator.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

const config::RectExpand kDefaultExpand{0.125f, 0.8f, 1.8f};
const Rect kFrame{0, 0, 1280, 720};

TEST(CropEstimatorTest, FullFrameCropOfAnAspectRatio) {
  auto estimator = CropEstimator::Create(kDefaultExpand, kFrame, 5.0f);
  struct Case {
    std::optional<float> ratio;
    Rect expected;
  };
  for (const Case& c : {Case{std::nullopt, {0, 0, 1280, 720}}, Case{1.7777778f, {0, 0, 1280, 720}},
                        Case{1.0f, {280, 0, 720, 720}}, Case{2.0f, {0, 40, 1280, 640}}}) {
    estimator->SetCropAspectRatio(c.ratio);
    EXPECT_EQ(estimator->GetFullFrameCrop(), c.expected);
    EXPECT_EQ(estimator->CalculateCrop({}), c.expected);
  }
}

TEST(CropEstimatorTest, IdealCropsOfOneHead) {
  struct Case {
    const char* what;
    std::optional<float> ratio;
    float min_zoom;
    Rect2f head;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"below the minimum size in both: minimum size, centred", std::nullopt, 1.0f, {600, 300, 40, 40},
       {492, 262, 256, 144}},
      {"the same with the 16:9 ratio", 1.7777778f, 1.0f, {600, 300, 40, 40}, {492, 262, 256, 144}},
      {"past the left edge: shifted right, not cut", std::nullopt, 1.0f, {20, 300, 100, 100}, {0, 288, 460, 192}},
      {"below the minimum width only: size kept", std::nullopt, 1.0f, {600, 100, 20, 200}, {564, 74, 92, 385}},
      {"larger than the full-frame crop after the ratio: full frame, then the maximum at Closer", 1.7777778f, 1.25f,
       {500, 200, 200, 400}, {128, 72, 1024, 576}},
      {"an odd x is made even, the width kept", std::nullopt, 1.0f, {629, 300, 100, 100}, {448, 288, 460, 192}},
  };
  for (const Case& c : cases) {
    auto estimator = CropEstimator::Create(kDefaultExpand, kFrame, 5.0f);
    estimator->SetCropAspectRatio(c.ratio);
    estimator->SetMinZoom(c.min_zoom);
    const Rect2f heads[] = {c.head, {0, 0, 10, 10}};  // a second head is ignored
    EXPECT_EQ(estimator->CalculateCrop(heads), c.expected) << c.what;
  }
}

TEST(CropEstimatorTest, ZoomLimitsAreLoggedWithTwoDecimals) {
  hvx::testing::LogCapture log;
  auto estimator = CropEstimator::Create(kDefaultExpand, kFrame, 5.0f);
  estimator->SetMinZoom(1.125f);
  EXPECT_EQ(log.texts(logger::LogLevel::Debug),
            (std::vector<std::string>{"Limiting minimum crop size to " + ToString(Size2f{256, 144}, 2),
                                      "Limiting maximum crop size to " + ToString(Size2f{1137.78f, 640}, 2)}));
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
