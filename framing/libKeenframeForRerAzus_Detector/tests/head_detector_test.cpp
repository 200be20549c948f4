// Head detection on scripted region engines and on the packaged head model.
#include "hvx/keen_frame/web_cam/head_detector.hpp"

#include <gtest/gtest.h>

#include <boost/container/throw_exception.hpp>

#include "hvx/core/errors.hpp"
#include "hvx/detect/dummy_engines.hpp"
#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// An engine of the packaged model's size that reports the regions it is given.
class ScriptedRoiEngine final : public detect::RoiEngine {
 public:
  // Regions are given in the engine's own pixel coordinates, which the detector then has to scale.
  explicit ScriptedRoiEngine(std::vector<Rect2f> rois, Size size = {273, 161}) : rois_(std::move(rois)), size_(size) {}
  Size GetProcessingSize() const override { return size_; }
  const detect::EngineTimings& last_processing_timings() const override { return timings_; }
  void ProcessFrame(std::vector<Rect2f>& rois, const image::Frame& frame) override {
    // The detector must already have scaled the frame to the engine's size when it gets here.
    EXPECT_EQ(frame.size(), size_);
    // Overwrites whatever the caller's vector held, so nothing carries over from an earlier frame.
    rois = rois_;
  }

 private:
  std::vector<Rect2f> rois_;
  Size size_;
  detect::EngineTimings timings_;
};

// Both default stamps differ from zero, so a test can tell a copied stamp from a default one. The
// flat grey content is enough because the scripted engine ignores pixels.
image::MemoryFrame Snapshot(TimePoint time = TimePoint{} + std::chrono::seconds(3), Timecode code = Timecode{42}) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::YUYV, {640, 360});
  frame.Fill(128);
  frame.SetCaptureTime(time);
  frame.SetTimeCode(code);
  return frame;
}

std::unique_ptr<HeadDetector> Detector(std::vector<Rect2f> rois, Size size = {1280, 720}) {
  return HeadDetector::Create(NormalizedRoiDetector::Create(image::CreateCPUYuvToRgbConverterScaler(),
                                                            std::make_unique<ScriptedRoiEngine>(std::move(rois))),
                              size);
}

TEST(HeadDetectorTest, RegionsAreScaledIntoTheCoordinateSizeAndStampedWithTheFrame) {
  // Half of 273 x 161 and a tenth of it: 136.5 / 273 * 1280 = 640 and 80.5 / 161 * 720 = 360 for
  // the corner, 128 x 72 for the size.
  auto detector = Detector({{136.5f, 80.5f, 27.3f, 16.1f}});
  detector->FeedFrame(Snapshot());
  HeadsDetection d = detector->Process();
  ASSERT_EQ(d.heads.size(), 1u);
  EXPECT_NEAR(d.heads[0].x, 640, 1e-3);
  EXPECT_NEAR(d.heads[0].y, 360, 1e-3);
  EXPECT_NEAR(d.heads[0].width, 128, 1e-3);
  EXPECT_NEAR(d.heads[0].height, 72, 1e-3);
  EXPECT_EQ(d.time_point, TimePoint{} + std::chrono::seconds(3));
  EXPECT_EQ(d.timecode, Timecode{42});
  // Without a frame fed since: the zero time point and time code 0.
  HeadsDetection again = detector->Process();
  EXPECT_EQ(again.time_point, TimePoint{});
  EXPECT_EQ(again.timecode, Timecode{});

  // With equal coordinate and engine sizes the region must come back unchanged, so it is compared
  // exactly.
  auto same_size = Detector({{136.5f, 80.5f, 27.3f, 16.1f}}, {273, 161});
  same_size->FeedFrame(Snapshot());
  EXPECT_EQ(same_size->Process().heads[0], (Rect2f{136.5f, 80.5f, 27.3f, 16.1f}));
}

TEST(HeadDetectorTest, FiveRegionsInOrderAndASixthFails) {
  std::vector<Rect2f> five;
  // The x coordinate doubles as an index, which lets the loop below verify the order.
  for (int i = 0; i < 5; ++i) five.push_back({static_cast<float>(i), 0, 1, 1});
  auto detector = Detector(five, {273, 161});
  detector->FeedFrame(Snapshot());
  HeadsDetection d = detector->Process();
  ASSERT_EQ(d.heads.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d.heads[i].x, static_cast<float>(i));
  five.push_back({5, 0, 1, 1});
  auto six = Detector(five);
  six->FeedFrame(Snapshot());
  // Boost's static_vector throws bad_alloc when it is filled past its capacity. The failure
  // appears in Process, while feeding the frame still succeeds.
  EXPECT_THROW(six->Process(), boost::container::bad_alloc);
  auto none = Detector({});
  none->FeedFrame(Snapshot());
  EXPECT_TRUE(none->Process().heads.empty());
}

// GetLastHeatmap throws unless the detector was built around a RoiHeatmapEngine, so callers can
// ask IsHeatmapDetector first.
TEST(HeadDetectorTest, HeatmapsExistOnlyForAHeatmapEngine) {
  auto plain = NormalizedRoiDetector::Create(image::CreateCPUYuvToRgbConverterScaler(),
                                             std::make_unique<ScriptedRoiEngine>(std::vector<Rect2f>{}));
  EXPECT_FALSE(plain->IsHeatmapDetector());
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { plain->GetLastHeatmap(); }),
            "KF4RerAzu doesn't contain a RoiHeatmapEngine, so no Heatmap is available, contains: "
            "hvx::detect::RoiEngine");
  auto heatmap = NormalizedRoiDetector::Create(
      image::CreateCPUYuvToRgbConverterScaler(),
      std::make_unique<detect::RoiHeatmapEngine>(detect::CreateDummyHeatmapEngine(Size{273, 161})));
  EXPECT_TRUE(heatmap->IsHeatmapDetector());
  // The normalized detector takes the output size with each frame, whereas HeadDetector is given
  // it once at creation.
  heatmap->FeedFrame(Snapshot(), {1280, 720});
  EXPECT_TRUE(heatmap->Process().empty());
  // The heatmap keeps the engine's resolution and is not scaled to the 1280 x 720 passed with the
  // frame.
  EXPECT_EQ(heatmap->GetLastHeatmap().size(), (Size{273, 161}));
  EXPECT_EQ(std::vector<image::ColorFormat>(heatmap->SupportedInputColorFormats().begin(),
                                            heatmap->SupportedInputColorFormats().end()),
            (std::vector<image::ColorFormat>{image::ColorFormat::YUYV, image::ColorFormat::UYVY,
                                             image::ColorFormat::YUV422, image::ColorFormat::NV12,
                                             image::ColorFormat::NV21, image::ColorFormat::YUV420}));
}

TEST(HeadDetectorTest, EachStepIsTimedInTheSharedGroupAlsoWhenItFails) {
  auto& group = PerformanceMetric::Get();
  // The three metrics are registered by name before any step runs, so that the steps have
  // somewhere to record their durations.
  for (const char* name : {"ConvertFrameToRgb", "ScaleRgbFrame", "HeadDetectionInference"}) {
    group.AddMetric<perf::RepeatedEventDuration>(name);
  }
  auto detector = Detector({{1, 1, 1, 1}});
  detector->FeedFrame(Snapshot());
  detector->Process();
  image::MemoryFrame rgb;
  // BGRA32 is not among the supported input formats, so the conversion step throws.
  rgb.Allocate(image::ColorFormat::BGRA32, {64, 64});
  EXPECT_ANY_THROW(detector->FeedFrame(rgb));
  // Two conversions are counted, the good one and the one that threw. The failed frame never
  // reached scaling or inference, so those stay at one.
  EXPECT_EQ(group.FindMetric("ConvertFrameToRgb")->GetFullStats().count(), 2u);
  EXPECT_EQ(group.FindMetric("ScaleRgbFrame")->GetFullStats().count(), 1u);
  EXPECT_EQ(group.FindMetric("HeadDetectionInference")->GetFullStats().count(), 1u);
  // The group is shared through PerformanceMetric::Get(), so metrics left behind would be seen by
  // later tests.
  group.Clear();
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
