// The controller: building the pipeline, its two workers and everything it does on the event loop.
#include "hvx/keen_frame/web_cam/controller.hpp"

#include <condition_variable>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image_processing/yuv_to_rgb.hpp"
#include "hvx/keen_frame/web_cam/head_engine.hpp"
#include "hvx/keen_frame/web_cam/head_tracker.hpp"
#include "hvx/keen_frame/web_cam/participants.hpp"
#include "hvx/keen_frame/web_cam/process_frame_worker.hpp"
#include "hvx/stats/stats_collector.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using DetectorWorker = ProcessFrameWorker<HeadDetector>;
using TrackerWorker = ProcessFrameWorker<AdaptiveHeadTracker>;

// The answer a re-seed task waits for, shared with the loop task that gives it, so that a wait
// given up when the worker stops leaves nothing behind that the late answer could touch.
class ContextCropWait {
 public:
  void Set(std::optional<Rect> crop) {
    std::lock_guard lock(mutex_);
    crop_ = crop;
    done_ = true;
    changed_.notify_all();
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // The crop, or nothing when the wait was given up.
  std::optional<std::optional<Rect>> Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || cancelled_; });
    if (!done_) return std::nullopt;
    return crop_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Rect> crop_;
  bool done_ = false;
  bool cancelled_ = false;
};

class ControllerImpl final : public Controller, public ControllerConfig {
 public:
  ControllerImpl(const config::Settings& settings, EventLoop& loop, ControllerResultNotifier& notifier,
                 std::unique_ptr<HeadDetector> detector, std::unique_ptr<AdaptiveHeadTracker> tracker,
                 std::unique_ptr<CropHandler> crop_handler, std::unique_ptr<ParticipantsTracker> participants)
      : loop_(loop),
        notifier_(notifier),
        head_detector_(std::move(detector)),
        head_tracker_(std::move(tracker)),
        crop_handler_(std::move(crop_handler)),
        detector_worker_(std::make_unique<DetectorWorker>(
            *head_detector_,
            [this](HeadsDetection&& detection, const std::optional<Rect>& roi) {
              OnDetection(std::move(detection), roi);
            },
            [this] { RestartDetector(); }, "KFDetector")),
        tracker_worker_(std::make_unique<TrackerWorker>(
            *head_tracker_,
            [this](HeadsTrackingHistory&& history, const std::optional<Rect>& roi) {
              OnTracking(std::move(history), roi);
            },
            [this] { RestartTracker(); }, "KFTracker")),
        dispatcher_(*detector_worker_, *tracker_worker_),
        fps_estimator_(stats::FpsEstimator::CreateArithmeticFpsEstimator()),
        participants_(std::move(participants)),
        translator_(settings.frame_size) {}

  ~ControllerImpl() override { Stop(); }

  // Frames.
  void FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) override {
    loop_.QueueEvent([this, timecode = frame.time_code()] {
      fps_estimator_->Update(timecode);
      ReportScores();
    });
    dispatcher_.FeedFrame(frame, roi);
  }

  void FeedSnapshotFrame(const image::Frame& frame, const std::optional<Rect>& roi) override {
    loop_.QueueEvent([this] { ReportScores(); });
    dispatcher_.FeedFrameToHeadDetector(frame, roi);
  }

  Rect ProcessFrame(const image::Frame& frame, const std::optional<Rect>& roi) override {
    FeedFrame(frame, roi);
    return GetCrop(frame.time_code());
  }

  Rect GetCrop(Timecode time) const override {
    return loop_.QueueEventAndWaitForResult([this, time] {
      HVX_LOG_TRACE() << "Crop is" << crop_handler_->GetCrop(time);
      return crop_handler_->GetCrop(time);
    });
  }

  // Lifecycle.
  // A worker without a thread leaves the whole pipeline stopped and the refusal to the caller.
  void Start() override {
    if (!loop_.IsStarted()) throw LogicErrorWithStackTrace("EventLoop must be started when the pipeline is started");
    fps_estimator_->Reset();
    dispatcher_.Start();
    try {
      tracker_worker_->Start();
      detector_worker_->Start();
    } catch (const ThreadRefusedError&) {
      Stop();
      throw;
    }
    HVX_LOG_INFO() << "Controller started";
  }

  void Stop() override {
    dispatcher_.Stop();
    detector_worker_->Stop();
    tracker_worker_->Stop();
    HVX_LOG_INFO() << "Controller stopped";
  }

  void OnPtzChange(bool moving) override {
    if (moving) {
      tracker_worker_->AppendTask([](AdaptiveHeadTracker& tracker) { tracker.Reset(); }, WorkerTaskKind::Reset);
      loop_.QueueEvent([this] {
        if (notifier_.on_tracking_history) notifier_.on_tracking_history(HeadsTrackingHistory{}, std::nullopt);
      });
    }
    loop_.QueueEvent([this, moving] {
      frame_context_crop_ = moving ? std::nullopt : std::optional<Rect>(crop_handler_->GetAcceptedCrop());
      crop_handler_->OnPtzChange(moving);
    });
    dispatcher_.EnableHeadTracker(!moving);
  }

  ControllerConfig& GetControllerConfig() override { return *this; }
  const ControllerConfig& GetControllerConfig() const override { return *this; }

  // Settings, through the loop.
  void SetIdealCropExpand(const config::RectExpand& expand) override {
    loop_.QueueEvent([this, expand] { crop_handler_->SetIdealCropExpand(expand); });
  }
  void SetCropAspectRatio(std::optional<float> ratio) override {
    loop_.QueueEvent([this, ratio] { crop_handler_->SetCropAspectRatio(ratio); });
  }
  void SetAnimationTime(std::chrono::milliseconds time) override {
    loop_.QueueEvent([this, time] { crop_handler_->SetAnimationTime(time); });
  }
  void SetFramingSpeed(config::FramingSpeed speed) override {
    loop_.QueueEvent([this, speed] { crop_handler_->SetFramingSpeed(speed); });
  }
  void SetFramingLevel(config::FramingLevel level) override {
    loop_.QueueEvent([this, level] { crop_handler_->SetFramingLevel(level); });
  }
  void SetMaxZoom(float zoom) override {
    loop_.QueueEvent([this, zoom] { crop_handler_->SetMaxZoom(zoom); });
  }
  void ForceReframing() override {
    loop_.QueueEvent([this] { crop_handler_->ForceReframing(); });
  }
  void ResetCrop() override {
    loop_.QueueEvent([this] { crop_handler_->ResetCrop(); });
  }
  config::RectExpand GetIdealCropExpand() const override {
    return loop_.QueueEventAndWaitForResult([this] { return crop_handler_->GetIdealCropExpand(); });
  }
  std::optional<float> GetCropAspectRatio() const override {
    return loop_.QueueEventAndWaitForResult([this] { return crop_handler_->GetCropAspectRatio(); });
  }
  std::chrono::milliseconds GetAnimationTime() const override {
    return loop_.QueueEventAndWaitForResult([this] { return crop_handler_->GetAnimationTime(); });
  }
  config::FramingSpeed GetFramingSpeed() const override {
    return loop_.QueueEventAndWaitForResult([this] { return crop_handler_->GetFramingSpeed(); });
  }
  config::FramingLevel GetFramingLevel() const override {
    return loop_.QueueEventAndWaitForResult([this] { return crop_handler_->GetFramingLevel(); });
  }
  void SetInferenceTimeout(std::chrono::milliseconds timeout) override {
    detector_worker_->SetProcessingTimeout(timeout);
  }
  std::span<const image::ColorFormat> SupportedInputColorFormats() const override {
    return head_detector_->SupportedInputColorFormats();
  }

  details::TrackerQueue Inspect() const {
    return {tracker_worker_->QueuedTaskCount(WorkerTaskKind::Reseed),
            tracker_worker_->QueuedTaskCount(WorkerTaskKind::Reset), tracker_worker_->QueuedTaskCount(),
            tracker_worker_->HasCancelWait()};
  }

 private:
  void ReportScores() {
    if (notifier_.on_racers_scores) notifier_.on_racers_scores(crop_handler_->GetAccumulatedScores());
  }

  // Detector thread.
  void OnDetection(HeadsDetection&& detection, const std::optional<Rect>& roi) {
    if (notifier_.on_heads_detection) notifier_.on_heads_detection(detection, roi, head_detector_->GetLastHeatmap());
    loop_.QueueEvent([this, detection = std::move(detection), roi]() mutable { HandleHeadsDetection(detection, roi); });
  }

  // Event loop.
  void HandleHeadsDetection(HeadsDetection& detection, const std::optional<Rect>& roi) {
    HVX_LOG_TRACE() << "New detection received";
    translator_.ToFullFrameView(std::span(detection.heads.data(), detection.heads.size()), roi);
    participants_->UpdateDetection(detection);
    {
      std::lock_guard lock(tracker_worker_->mutex());
      tracker_worker_->AppendTaskLocked(
          [this, time_point = detection.time_point, heads = participants_->GetParticipantsHeads(),
           fps = fps_estimator_->GetFps()](AdaptiveHeadTracker& tracker) mutable {
            Reseed(tracker, time_point, heads, fps);
          },
          WorkerTaskKind::Reseed);
    }
    HeadsPosition position{detection.time_point, detection.timecode, participants_->GetParticipantsHeadRois()};
    crop_handler_->UpdateDetection(position);
  }

  // Tracker thread, at the start of a cycle.
  void Reseed(AdaptiveHeadTracker& tracker, std::chrono::steady_clock::time_point time_point,
              boost::container::static_vector<Head, MaxHeads>& heads, std::optional<float> fps) {
    auto wait = std::make_shared<ContextCropWait>();
    if (!tracker_worker_->SetCancelWait([wait] { wait->Cancel(); })) return;
    loop_.QueueEvent([this, wait] { wait->Set(frame_context_crop_); });
    const std::optional<std::optional<Rect>> crop = wait->Wait();
    tracker_worker_->SetCancelWait(nullptr);
    if (!crop) return;  // the worker is stopping
    translator_.ToFrameContext(std::span(heads.data(), heads.size()), *crop);
    HeadsTrackingHistory history = tracker.StartTracking(std::span(heads.data(), heads.size()), time_point, fps);
    if (!history.entries.empty()) {
      loop_.QueueEvent([this, history = std::move(history), context = *crop]() mutable {
        HandleTrackingHistory(history, context);
      });
    }
  }

  // Tracker thread.
  void OnTracking(HeadsTrackingHistory&& history, const std::optional<Rect>& roi) {
    if (notifier_.on_tracking_history) notifier_.on_tracking_history(history, roi);
    loop_.QueueEvent([this, history = std::move(history), roi]() mutable { HandleTrackingHistory(history, roi); });
  }

  // Event loop.
  void HandleTrackingHistory(HeadsTrackingHistory& history, const std::optional<Rect>& roi) {
    HVX_LOG_TRACE() << "New tracking received";
    translator_.ToFullFrameView(history, roi);
    participants_->UpdateTracking(history);
    if (history.entries.empty()) {
      crop_handler_->UpdateTracking({history.time_point, Timecode{}, {}});
      return;
    }
    for (const HeadsTracking& entry : history.entries) {
      HeadsPosition position{entry.time_point, Timecode{}, {}};
      for (const Head& head : entry.heads) position.heads.push_back(head.rect);
      crop_handler_->UpdateTracking(position);
    }
  }

  // Worker threads, after their thread ended on an error. A worker that gets no thread again
  // leaves the pipeline without it: the service is reported as failed, to be built anew.
  void RestartDetector() {
    loop_.QueueEvent([this] {
      HVX_LOG_INFO() << "Restarting head detector";
      detector_worker_->Stop();
      RestartOrReport([this] { detector_worker_->Start(); });
    });
  }

  void RestartTracker() {
    loop_.QueueEvent([this] {
      HVX_LOG_INFO() << "Restarting head tracker";
      tracker_worker_->Stop();
      tracker_worker_->ClearState();
      RestartOrReport([this] { tracker_worker_->Start(); });
    });
  }

  template <typename F>
  void RestartOrReport(F&& start) {
    try {
      start();
    } catch (const ThreadRefusedError&) {
      if (notifier_.on_service_error) notifier_.on_service_error();
    }
  }

  EventLoop& loop_;
  ControllerResultNotifier& notifier_;
  std::unique_ptr<HeadDetector> head_detector_;
  std::unique_ptr<AdaptiveHeadTracker> head_tracker_;
  std::unique_ptr<CropHandler> crop_handler_;
  std::unique_ptr<DetectorWorker> detector_worker_;
  std::unique_ptr<TrackerWorker> tracker_worker_;
  FrameDispatcher dispatcher_;
  std::unique_ptr<stats::FpsEstimator> fps_estimator_;
  std::unique_ptr<ParticipantsTracker> participants_;
  FrameContextTranslator translator_;
  std::optional<Rect> frame_context_crop_;
};

}  // namespace

std::unique_ptr<Controller> Controller::Create(const config::Settings& settings, EventLoop& loop,
                                               ControllerResultNotifier& notifier) {
  HVX_LOG_DEBUG() << "Creating Controller";
  return details::CreateController(settings, loop, notifier, CreateHeadEngine(settings.neural_network_engine_type));
}

namespace details {

std::unique_ptr<Controller> CreateController(const config::Settings& settings, EventLoop& loop,
                                             ControllerResultNotifier& notifier,
                                             std::unique_ptr<detect::HeatmapEngine> head_engine) {
  auto converter = image::CreateCPUYuvToRgbConverterScaler();
  auto roi_engine = std::make_unique<detect::RoiHeatmapEngine>(std::move(head_engine));
  auto detector = HeadDetector::Create(NormalizedRoiDetector::Create(std::move(converter), std::move(roi_engine)),
                                       settings.frame_size);

  auto flow = CreateOpticalFlowTracker({25, 10, 0.03});
  auto harris = CreateHarrisPointProvider({100, 0.1, 7.0, 7});
  auto head_tracker =
      HeadTracker::Create(std::make_unique<CustomObjectTracker>(std::move(flow), std::move(harris), 10));
  auto metric = std::make_unique<perf::RepeatedEventDuration>("HeadTrackingProcessing", 5);
  const HeadTrackingOptimizationMode modes[] = {HeadTrackingOptimizationMode::ScaleDown2x,
                                                HeadTrackingOptimizationMode::ScaleDown2xWithLimitRoi,
                                                HeadTrackingOptimizationMode::ScaleDown4x};
  auto handler = AdaptiveHeadTrackingOptimizationHandler::Create(modes);
  auto cropper = std::make_shared<CpuYuvFrameCropper>();
  auto strategies = CreateOptimizationStrategies(
      modes, cropper, {0, 0, settings.tracking_roi_size.width, settings.tracking_roi_size.height});
  auto tracker =
      AdaptiveHeadTracker::Create(std::move(head_tracker), std::move(metric), std::move(handler), std::move(strategies));

  auto navigator = CreateNavigatorFromSettings(settings, std::move(notifier.on_ideal_crop));
  notifier.on_ideal_crop = nullptr;
  auto animator = Animator::Create({0, 0, settings.frame_size.width, settings.frame_size.height});
  auto crop_handler =
      std::make_unique<CropHandler>(std::move(navigator), std::move(animator), std::move(notifier.on_crop_changed));
  notifier.on_crop_changed = nullptr;
  auto participants =
      std::make_unique<ParticipantsTracker>(CreateSingleParticipantFinder(settings.participant_finder));

  auto controller = std::make_unique<ControllerImpl>(settings, loop, notifier, std::move(detector), std::move(tracker),
                                                     std::move(crop_handler), std::move(participants));
  ControllerConfig& config = controller->GetControllerConfig();
  config.SetInferenceTimeout(settings.inference_timeout);
  config.SetIdealCropExpand(settings.ideal_crop_expand);
  config.SetCropAspectRatio(settings.crop_aspect_ratio);
  config.SetAnimationTime(settings.animation_time);
  HVX_LOG_DEBUG() << "Creating Controller done";
  return controller;
}

TrackerQueue InspectTrackerQueue(const Controller& controller) {
  return static_cast<const ControllerImpl&>(controller).Inspect();
}

}  // namespace details
}  // namespace hvx::keen_frame::web_cam
