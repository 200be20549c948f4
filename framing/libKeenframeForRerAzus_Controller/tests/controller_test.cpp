// The controller on dummy and scripted heatmap engines with a real event loop and real workers.
#include "hvx/keen_frame/web_cam/controller.hpp"

#include <gtest/gtest.h>

#include <future>

#include "hvx/core/errors.hpp"
#include "hvx/detect/dummy_engines.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/testing/textured_frame.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;

// A grey 273 × 161 heatmap engine that can be held at a gate, made to throw once, or given a head.
class ScriptedHeatmapEngine final : public detect::HeatmapEngine {
 public:
  Size GetProcessingSize() const override { return {273, 161}; }
  const detect::EngineTimings& last_processing_timings() const override { return timings_; }
  void ProcessFrame(image::AllocatableFrame& heatmap, const image::Frame&) override {
    if (gate) gate->wait();
    if (throw_once.exchange(false)) throw std::runtime_error("engine failed");
    heatmap.Allocate(image::ColorFormat::Grey, {273, 161});
    image::Frame::ReadWriteDataView view(heatmap);
    auto bytes = view.buffer();
    std::fill(bytes.begin(), bytes.end(), 0);
    if (head) {
      for (int y = head->y; y < head->y + head->height; ++y)
        for (int x = head->x; x < head->x + head->width; ++x) bytes[y * heatmap.bytes_per_line() + x] = 255;
    }
  }
  std::shared_future<void>* gate = nullptr;
  std::atomic<bool> throw_once{false};
  std::optional<Rect> head;

 private:
  detect::EngineTimings timings_;
};

image::MemoryFrame Snapshot(std::int64_t ms) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::YUYV, {640, 360});
  frame.Fill(128);
  frame.SetCaptureTime(std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms));
  frame.SetTimeCode(Timecode::FromMs(ms));
  return frame;
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    settings_ = config::CreateDefaultSettings(config::DefaultSettingsResolution, config::DefaultSettingsResolution,
                                              1.7777778f, config::OperationMode::Sniff);
    settings_.inference_timeout = 0ms;
    notifier_.on_heads_detection = [this](const HeadsDetection& d, const std::optional<Rect>&, const image::Frame&) {
      std::lock_guard lock(mutex_);
      detections_.push_back(d.timecode.count / 1'000'000);
      changed_.notify_all();
    };
    notifier_.on_tracking_history = [this](const HeadsTrackingHistory& h, const std::optional<Rect>&) {
      std::lock_guard lock(mutex_);
      histories_.push_back(h.entries.size());
      changed_.notify_all();
    };
    notifier_.on_crop_changed = [this](Rect r) {
      std::lock_guard lock(mutex_);
      crops_.push_back(r);
    };
    notifier_.on_ideal_crop = [this](Rect) {
      std::lock_guard lock(mutex_);
      ++ideal_crops_;
      changed_.notify_all();
    };
    notifier_.on_racers_scores = [this](RacersScores) {
      std::lock_guard lock(mutex_);
      ++scores_;
    };
    auto engine = std::make_unique<ScriptedHeatmapEngine>();
    engine_ = engine.get();
    controller_ = details::CreateController(settings_, loop_, notifier_, std::move(engine));
  }
  ~ControllerTest() override {
    controller_->Stop();
    loop_.Stop();
    controller_.reset();
  }

  void Drain() { loop_.QueueEventAndWaitForResult([] {}); }
  void WaitForDetections(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return detections_.size() >= n; });
  }
  // The n-th detection has been handled on the loop (the navigator gave its ideal crop).
  void WaitForHandledDetections(int n) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ideal_crops_ >= n; });
    }
    Drain();
  }
  std::vector<std::int64_t> Detections() {
    std::lock_guard lock(mutex_);
    return detections_;
  }

  config::Settings settings_;
  EventLoop loop_;
  ControllerResultNotifier notifier_;
  ScriptedHeatmapEngine* engine_;
  std::unique_ptr<Controller> controller_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> detections_;
  std::vector<std::size_t> histories_;
  std::vector<Rect> crops_;
  int scores_ = 0;
  int ideal_crops_ = 0;
  // A gate for the engine (ScriptedHeatmapEngine::gate), opened by open_.
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
};

TEST_F(ControllerTest, CreateMovesTheCropCallbacksOutAndStartsOnTheFullFrame) {
  EXPECT_FALSE(notifier_.on_crop_changed);
  EXPECT_FALSE(notifier_.on_ideal_crop);
  EXPECT_TRUE(notifier_.on_heads_detection);
  EXPECT_EQ(crops_, (std::vector<Rect>{{0, 0, 1280, 720}}));
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { controller_->Start(); }),
            "EventLoop must be started when the pipeline is started");
  loop_.Start();
  EXPECT_EQ(controller_->GetCrop(Timecode::FromMs(5)), (Rect{0, 0, 1280, 720}));
  const ControllerConfig& config = controller_->GetControllerConfig();
  EXPECT_EQ(config.GetCropAspectRatio(), 1.7777778f);
  EXPECT_EQ(config.GetAnimationTime(), 0ms);
  EXPECT_EQ(config.GetFramingSpeed(), config::FramingSpeed::Normal);
  EXPECT_EQ(config.GetIdealCropExpand(), (config::RectExpand{0.125f, 0.8f, 1.8f}));
  EXPECT_EQ(config.SupportedInputColorFormats().size(), 6u);
}

TEST_F(ControllerTest, ASnapshotBeforeStartIsDetectedRightAfterItAndOrdinaryFramesOnlyCount) {
  loop_.Start();
  for (std::int64_t ms : {10, 20, 30}) controller_->FeedSnapshotFrame(Snapshot(ms), std::nullopt);
  controller_->FeedFrame(Snapshot(40), std::nullopt);
  Drain();
  EXPECT_TRUE(Detections().empty());
  EXPECT_EQ(scores_, 4);  // every frame reports the scores, the ordinary one reaches no worker
  controller_->Start();
  WaitForDetections(1);
  Drain();
  EXPECT_EQ(Detections(), (std::vector<std::int64_t>{10}));
}

TEST_F(ControllerTest, BackToBackSnapshotsAreDropped) {
  // The gate outlives the test's body: the detector may still pass it until the fixture stops it.
  engine_->gate = &gate_;
  loop_.Start();
  controller_->Start();
  controller_->FeedSnapshotFrame(Snapshot(10), std::nullopt);
  controller_->FeedSnapshotFrame(Snapshot(20), std::nullopt);
  open_.set_value();
  WaitForDetections(1);
  while (Detections().size() < 2) {
    controller_->FeedSnapshotFrame(Snapshot(30), std::nullopt);
    std::this_thread::yield();
  }
  const auto detections = Detections();
  EXPECT_EQ(std::vector<std::int64_t>(detections.begin(), detections.begin() + 2),
            (std::vector<std::int64_t>{10, 30}));  // 20 came while 10 was processed
}

TEST_F(ControllerTest, AThrowingEngineRestartsTheDetector) {
  hvx::testing::LogCapture log;
  engine_->throw_once = true;
  loop_.Start();
  controller_->Start();
  controller_->FeedSnapshotFrame(Snapshot(10), std::nullopt);
  // Frames fed while the detector restarts are dropped or wait in its slot; one gets through.
  while (Detections().empty()) {
    controller_->FeedSnapshotFrame(Snapshot(20), std::nullopt);
    std::this_thread::yield();
  }
  EXPECT_EQ(Detections().front(), 20);  // the failed snapshot gave no detection
  auto errors = log.texts(logger::LogLevel::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "ProcessFrameWorker: error caught: engine failed");
  auto info = log.texts(logger::LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Restarting head detector"), info.end());
}

TEST_F(ControllerTest, StartTwiceThrowsStopTwiceDoesNotAndStopThenStartRunsAgain) {
  loop_.Start();
  controller_->Start();
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { controller_->Start(); }),
            "Cannot start ProcessFrameWorker - already running");
  controller_->Stop();
  controller_->Stop();
  controller_->Start();
  controller_->FeedSnapshotFrame(Snapshot(50), std::nullopt);
  WaitForDetections(1);
  EXPECT_EQ(Detections(), (std::vector<std::int64_t>{50}));
}

TEST_F(ControllerTest, ADetectedHeadBecomesTheAcceptedCrop) {
  engine_->head = Rect{120, 60, 20, 20};
  loop_.Start();
  controller_->Start();
  controller_->FeedSnapshotFrame(Snapshot(10), std::nullopt);
  WaitForHandledDetections(1);
  std::vector<Rect> crops;
  {
    std::lock_guard lock(mutex_);
    crops = crops_;
  }
  ASSERT_EQ(crops.size(), 2u);
  const Rect accepted = crops[1];
  EXPECT_LT(accepted.width, 1280);
  EXPECT_EQ(accepted.x % 2, 0);
  // No animation time with Sniff: from the detection's time code carried forward to now on.
  EXPECT_EQ(controller_->GetCrop(Timecode::FromSteadyClock(Now())), accepted);
  // The same head again: the same crop, nothing reported.
  controller_->OnPtzChange(false);
  // The detector takes a frame again once its cycle is over; until then snapshots are dropped.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (ideal_crops_ >= 2) break;
    }
    controller_->FeedSnapshotFrame(Snapshot(20), std::nullopt);
    std::this_thread::yield();
  }
  WaitForHandledDetections(2);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(crops_.size(), 2u);
}

TEST_F(ControllerTest, AThousandSnapshotsWithoutOrdinaryFramesKeepTheTrackerQueueBounded) {
  engine_->head = Rect{120, 60, 20, 20};
  loop_.Start();
  controller_->Start();
  for (int i = 1; i <= 1000; ++i) {
    controller_->FeedSnapshotFrame(Snapshot(i), std::nullopt);
    if (i % 100 == 0) {
      controller_->OnPtzChange(true);
      controller_->OnPtzChange(false);
    }
  }
  WaitForDetections(1);
  controller_->Stop();
  Drain();
  const details::TrackerQueue queue = details::InspectTrackerQueue(*controller_);
  EXPECT_EQ(queue.reseeds, 1u);
  EXPECT_EQ(queue.resets, 1u);
  EXPECT_EQ(queue.total, 2u);
}

TEST_F(ControllerTest, MovementResetsTheTrackerSendsOneEmptyHistoryAndHoldsFramesWithARoi) {
  loop_.Start();
  controller_->Start();
  controller_->OnPtzChange(true);
  Drain();
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(histories_, (std::vector<std::size_t>{0}));
  }
  EXPECT_EQ(details::InspectTrackerQueue(*controller_).resets, 1u);
  for (int i = 0; i < 5; ++i) controller_->FeedFrame(Snapshot(10 + i), Rect{0, 0, 640, 360});
  Drain();
  EXPECT_EQ(details::InspectTrackerQueue(*controller_).resets, 1u);  // no frame reached the tracker
  controller_->OnPtzChange(false);
  controller_->FeedFrame(Snapshot(20), Rect{0, 0, 640, 360});
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return histories_.size() >= 2; });  // the tracker ran
}

TEST_F(ControllerTest, ATrackingCycleThatThrowsRestartsTheTrackerWithAnEmptyQueue) {
  hvx::testing::LogCapture log;
  engine_->head = Rect{120, 60, 20, 20};  // about (609, 328) in the full frame
  loop_.Start();
  controller_->Start();
  controller_->FeedSnapshotFrame(Snapshot(10), std::nullopt);
  WaitForHandledDetections(1);
  auto histories = [&] {
    std::lock_guard lock(mutex_);
    return histories_.size();
  };
  const auto start = std::chrono::steady_clock::time_point{};
  // The head starts on a textured frame; a frame of another size then fails the tracking step.
  controller_->FeedFrame(hvx::testing::TexturedYuyvFrame({1280, 720}, 480, 200, start + 20ms), Rect{0, 0, 1280, 720});
  while (histories() < 1) std::this_thread::yield();
  while (log.texts(logger::LogLevel::Error).empty()) {
    controller_->FeedFrame(hvx::testing::TexturedYuyvFrame({640, 360}, 240, 100, start + 30ms), Rect{0, 0, 1280, 720});
    std::this_thread::yield();
  }
  EXPECT_EQ(log.texts(logger::LogLevel::Error)[0].rfind("ProcessFrameWorker: runtime error caught: Frames must be in of the same size!", 0), 0u);
  // Restarted: it takes frames again, with nothing left queued. The tracker object is kept, so
  // its steps from the frame of the other size fail again until that frame leaves its history.
  const std::size_t before = histories();
  while (histories() == before) {
    controller_->FeedFrame(Snapshot(40), Rect{0, 0, 640, 360});
    std::this_thread::yield();
  }
  auto info = log.texts(logger::LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Restarting head tracker"), info.end());
  EXPECT_EQ(details::InspectTrackerQueue(*controller_).total, 0u);
}

TEST_F(ControllerTest, StopDuringAReseedWaitReturns) {
  engine_->head = Rect{120, 60, 20, 20};
  loop_.Start();
  controller_->Start();
  controller_->FeedSnapshotFrame(Snapshot(10), std::nullopt);
  WaitForHandledDetections(1);
  ASSERT_EQ(details::InspectTrackerQueue(*controller_).reseeds, 1u);
  // The loop is held; the tracker's re-seed queues its question behind the held task and waits.
  std::promise<void> open;
  std::promise<void> stopped;
  loop_.QueueEvent([&, gate = open.get_future().share()] {
    gate.wait();
    controller_->Stop();  // as the controller service does, on the loop
    stopped.set_value();
  });
  controller_->FeedFrame(Snapshot(20), Rect{0, 0, 640, 360});
  while (!details::InspectTrackerQueue(*controller_).waiting_on_loop) std::this_thread::yield();
  open.set_value();
  stopped.get_future().get();
  EXPECT_FALSE(details::InspectTrackerQueue(*controller_).waiting_on_loop);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam

namespace hvx::keen_frame::web_cam {
namespace {

// The detection libraries' own dummy heatmap engine, with one head painted into its heatmap.
TEST(ControllerOnTheDummyEngineTest, ThePaintedHeadIsDetectedFollowedAndFramed) {
  config::Settings settings = config::CreateDefaultSettings(
      config::DefaultSettingsResolution, config::DefaultSettingsResolution, 1.7777778f, config::OperationMode::Sniff);
  settings.inference_timeout = 0ms;
  auto engine = detect::CreateDummyHeatmapEngine(Size{273, 161});
  auto* dummy = dynamic_cast<detect::DummyHeatmapEngine*>(engine.get());
  ASSERT_NE(dummy, nullptr);
  dummy->SetFillValue(std::vector<detect::DummyInferenceEngine::FillRect>{{Rect{120, 60, 20, 20}, 255}});

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Rect2f> heads;
  std::vector<Rect> crops;
  ControllerResultNotifier notifier;
  notifier.on_heads_detection = [&](const HeadsDetection& d, const std::optional<Rect>&, const image::Frame&) {
    std::lock_guard lock(mutex);
    heads.assign(d.heads.begin(), d.heads.end());
  };
  notifier.on_crop_changed = [&](Rect r) {
    std::lock_guard lock(mutex);
    crops.push_back(r);
    changed.notify_all();
  };
  EventLoop loop;
  auto controller = details::CreateController(settings, loop, notifier, std::move(engine));
  loop.Start();
  controller->Start();
  controller->FeedSnapshotFrame(Snapshot(10), std::nullopt);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return crops.size() >= 2; });
    ASSERT_EQ(heads.size(), 1u);
    // The painted square in 273 x 161 heatmap pixels, in 1280 x 720 frame pixels.
    const float cx = heads[0].x + heads[0].width / 2, cy = heads[0].y + heads[0].height / 2;
    EXPECT_NEAR(cx, 130 * 1280.0f / 273, 12);
    EXPECT_NEAR(cy, 70 * 720.0f / 161, 12);
    // The accepted crop frames that head.
    const Rect& crop = crops[1];
    EXPECT_TRUE(cx > crop.x && cx < crop.x + crop.width && cy > crop.y && cy < crop.y + crop.height)
        << ToString(crop);
  }
  controller->Stop();
  loop.Stop();
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
