// Crop-change thresholds: the size and position tests, the speed factors and the statistic line.
#include "hvx/keen_frame/web_cam/crop_thresholding.hpp"

#include <gtest/gtest.h>

#include "hvx/testing/log_capture.hpp"
#include "common/testing/fresh_process.h"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;

config::CropChangeThresholds Defaults() {
  return {{-0.2f, 0.2f}, {-0.2f, 0.2f}, {-0.35f, 0.35f}, {-0.15f, 0.15f}, {-0.15f, 0.05f}};
}

TEST(CropThresholdingTest, ChangesAgainstTheDefaultLimits) {
  hvx::testing::LogCapture log;
  logger::MessageLogger::Get().SetMask(LogLevel::All);
  auto thresholding = AdaptiveCropThresholding::Create(Defaults());
  const Rect current{0, 0, 1280, 720};
  EXPECT_FALSE(thresholding->CheckCropChangeAboveThreshold(current, current));
  EXPECT_FALSE(thresholding->CheckCropChangeAboveThreshold(current, {0, 0, 1152, 648}));
  EXPECT_TRUE(log.texts(LogLevel::Trace).empty());
  EXPECT_TRUE(thresholding->CheckCropChangeAboveThreshold(current, {0, 0, 1000, 562}));
  EXPECT_EQ(log.texts(LogLevel::Trace),
            (std::vector<std::string>{"Width change above limit. Current: 1280 new: 1000",
                                      "Height change above limit. Current: 720 new: 562",
                                      "Area change above limit. Current: 921600 new: 562000"}));
  // 40 pixels up is 5.6 % of the height and passes the 5 % limit; 40 down does not pass 15 %.
  EXPECT_TRUE(thresholding->CheckCropChangeAboveThreshold({0, 100, 1280, 720}, {0, 60, 1280, 720}));
  EXPECT_FALSE(thresholding->CheckCropChangeAboveThreshold({0, 100, 1280, 720}, {0, 140, 1280, 720}));
}

TEST(CropThresholdingTest, FasterLoosensTheLimitsAndNormalRestoresThem) {
  auto thresholding = AdaptiveCropThresholding::Create(Defaults());
  const Rect current{0, 0, 1000, 1000};
  // A width change of 0.18 lies between the Faster limit 0.1666667 and the base 0.2.
  const Rect narrower{0, 0, 820, 1000};
  EXPECT_FALSE(thresholding->CheckCropChangeAboveThreshold(current, narrower));
  thresholding->SetFramingSpeed(config::FramingSpeed::Faster);
  EXPECT_TRUE(thresholding->CheckCropChangeAboveThreshold(current, narrower));
  EXPECT_FALSE(thresholding->CheckCropChangeAboveThreshold(current, {0, 0, 834, 1000}));  // 0.166
  thresholding->SetFramingSpeed(config::FramingSpeed::Normal);
  EXPECT_FALSE(thresholding->CheckCropChangeAboveThreshold(current, narrower));
}

// The statistic counts the checks of the whole process: the case runs in a process of its own.
TEST(CropThresholdingTest, EveryTenthCheckLogsTheStatistic) {
  hvx::testing::InFreshProcess([] {
    hvx::testing::LogCapture log;
    auto thresholding = AdaptiveCropThresholding::Create(Defaults());
    for (int i = 1; i <= 10; ++i) thresholding->CheckCropChangeAboveThreshold({0, 0, 1280, 720}, {i, 0, 1280, 720});
    EXPECT_EQ(log.texts(LogLevel::Info),
              (std::vector<std::string>{"Crop estimation threshold trigger stats: width: NaN [%](0), height: NaN "
                                        "[%](0), area: NaN [%](0), horizontal:NaN [%](0), vertical: NaN [%](0)"}));
    EXPECT_EQ(log.records().back().function, "PrintStatistic");
    // Three more that trigger: width alone, then horizontal twice.
    thresholding->CheckCropChangeAboveThreshold({0, 0, 1280, 720}, {0, 0, 1000, 720});
    thresholding->CheckCropChangeAboveThreshold({0, 0, 1280, 720}, {400, 0, 1280, 720});
    thresholding->CheckCropChangeAboveThreshold({0, 0, 1280, 720}, {400, 0, 1280, 720});
    for (int i = 1; i <= 7; ++i) thresholding->CheckCropChangeAboveThreshold({0, 0, 1280, 720}, {i, 0, 1280, 720});
    EXPECT_EQ(log.texts(LogLevel::Info).back(),
              "Crop estimation threshold trigger stats: width: 33.33 [%](1), height: 0 [%](0), area: 0 [%](0), "
              "horizontal:66.67 [%](2), vertical: 0 [%](0)");
  });
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
