// Speed of the framing pipeline's two paths, each next to the bare call it is built on, in one
// run on the same frames: the snapshot path (HeadDetector on 640x360 YUYV snapshots, no inference
// timeout) against the head engine's own region call on the converted input, and the tracking
// path (AdaptiveHeadTracker as the controller builds it, on 1280x720 YUYV frames of a moving
// textured patch) against bare goodFeaturesToTrack plus calcOpticalFlowPyrLK on the same lumas.
// Each reports its rate as a ratio to the camera's 30 frames a second (33,333,336 ns a frame) and
// to the 5 detections a second that the 200-ms inference timeout allows.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <vector>

#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/image_processing/yuv_to_rgb.hpp"
#include "hvx/keen_frame/web_cam/head_detector.hpp"
#include "hvx/keen_frame/web_cam/head_engine.hpp"
#include "hvx/keen_frame/web_cam/head_tracker.hpp"
#include "hvx/testing/textured_frame.hpp"

namespace {

using namespace hvx;
using namespace hvx::keen_frame;
using namespace hvx::keen_frame::web_cam;

constexpr double kCameraFps = 1e9 / 33'333'336.0;
constexpr double kDetectionsPerSecond = 5.0;

void Rates(benchmark::State& state) {
  state.counters["per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_camera_30fps"] = benchmark::Counter(1.0 / kCameraFps, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_5_detections_s"] = benchmark::Counter(1.0 / kDetectionsPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

// A YUYV frame, grey with a textured 240 x 240 patch at (x, y).
image::MemoryFrame SceneFrame(Size size, int x, int y, std::chrono::steady_clock::time_point time) {
  return hvx::testing::TexturedYuyvFrame(size, x, y, time);
}

std::unique_ptr<HeadDetector> MakeDetector() {
  return HeadDetector::Create(
      NormalizedRoiDetector::Create(image::CreateCPUYuvToRgbConverterScaler(),
                                    std::make_unique<detect::RoiHeatmapEngine>(
                                        CreateHeadEngine(web_cam::config::NeuralNetworkEngineType::Default))),
      {1280, 720});
}

void BM_SnapshotPath_HeadDetector(benchmark::State& state) {
  auto detector = MakeDetector();
  const auto snapshot = SceneFrame({640, 360}, 200, 60, {});
  for (auto _ : state) {
    detector->FeedFrame(snapshot);
    benchmark::DoNotOptimize(detector->Process());
  }
  Rates(state);
}

void BM_SnapshotPath_EngineAlone(benchmark::State& state) {
  detect::RoiHeatmapEngine engine(CreateHeadEngine(web_cam::config::NeuralNetworkEngineType::Default));
  auto converter = image::CreateCPUYuvToRgbConverterScaler();
  converter->FeedFrame(SceneFrame({640, 360}, 200, 60, {}));
  image::MemoryFrame rgb;
  converter->RetrieveScaledRgbFrame(rgb, engine.GetProcessingSize());
  std::vector<Rect2f> rois;
  for (auto _ : state) {
    engine.ProcessFrame(rois, rgb);
    benchmark::DoNotOptimize(rois.data());
  }
  Rates(state);
}

// The frames of one pass: the patch moves 3 px right and 2 px down per frame.
const std::vector<image::MemoryFrame>& TrackingFrames() {
  static const std::vector<image::MemoryFrame> frames = [] {
    std::vector<image::MemoryFrame> out;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
      out.push_back(SceneFrame({1280, 720}, 400 + 3 * i, 200 + 2 * i, start + std::chrono::nanoseconds(33'333'336) * i));
    }
    return out;
  }();
  return frames;
}

void BM_TrackingPath_AdaptiveHeadTracker(benchmark::State& state) {
  const HeadTrackingOptimizationMode modes[] = {HeadTrackingOptimizationMode::ScaleDown2x,
                                                HeadTrackingOptimizationMode::ScaleDown2xWithLimitRoi,
                                                HeadTrackingOptimizationMode::ScaleDown4x};
  auto tracker = AdaptiveHeadTracker::Create(
      HeadTracker::Create(std::make_unique<CustomObjectTracker>(
          CreateOpticalFlowTracker({25, 10, 0.03}), CreateHarrisPointProvider({100, 0.1, 7.0, 7}), 10)),
      std::make_unique<perf::RepeatedEventDuration>("HeadTrackingProcessing", 5),
      AdaptiveHeadTrackingOptimizationHandler::Create(modes),
      CreateOptimizationStrategies(modes, std::make_shared<CpuYuvFrameCropper>(), {0, 0, 1280, 720}));
  const auto& frames = TrackingFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    if (i % frames.size() == 0) {
      state.PauseTiming();
      tracker->Reset();
      tracker->FeedFrame(frames[0]);
      tracker->Process();
      const Head head{{440, 240, 160, 160}, 1};
      tracker->StartTracking(std::span(&head, 1), frames[0].capture_time(), std::nullopt);
      i = 1;
      state.ResumeTiming();
    }
    tracker->FeedFrame(frames[i++]);
    benchmark::DoNotOptimize(tracker->Process());
  }
  Rates(state);
}

void BM_TrackingPath_BareOpenCV(benchmark::State& state) {
  const auto& frames = TrackingFrames();
  std::vector<cv::Mat> greys;
  for (const auto& f : frames) {
    image::Frame::ReadOnlyDataView view(f);
    auto luma = image::YMatrixViewFromFrameView(view);
    cv::Mat grey(720, 1280, CV_8UC1);
    for (int r = 0; r < 720; ++r)
      for (int c = 0; c < 1280; ++c) grey.at<std::uint8_t>(r, c) = luma.at(r, c);
    greys.push_back(grey);
  }
  std::vector<cv::Point2f> points, next;
  std::vector<unsigned char> status;
  std::vector<float> errors;
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 0.03);
  std::size_t i = 0;
  for (auto _ : state) {
    if (i % greys.size() == 0) {
      state.PauseTiming();
      cv::goodFeaturesToTrack(greys[0](cv::Rect(480, 280, 80, 80)), points, 100, 0.1, 7.0, cv::noArray(), 7, false,
                              0.04);
      for (auto& p : points) p += cv::Point2f(480, 280);
      i = 1;
      state.ResumeTiming();
    }
    cv::calcOpticalFlowPyrLK(greys[i - 1], greys[i], points, next, status, errors, cv::Size(25, 25), 4, criteria, 0,
                             1e-4);
    points.swap(next);
    ++i;
  }
  Rates(state);
}

}  // namespace

BENCHMARK(BM_SnapshotPath_HeadDetector)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotPath_EngineAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackingPath_AdaptiveHeadTracker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackingPath_BareOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
