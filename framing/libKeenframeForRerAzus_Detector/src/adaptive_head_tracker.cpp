// The adaptive head tracker, its optimisation handler and the optimisation strategies.
#include <cmath>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/web_cam/head_tracker.hpp"

namespace hvx::keen_frame::web_cam {

// Wraps one head tracker and moves through a list of optimisation modes, one step at a time, as
// measured processing time grows too large for the frame rate. The decision is taken in
// StartTracking; on a change the new strategy prepares the tracker and the duration metric starts
// afresh. The current strategy then converts heads and frames on their way in and histories on
// their way out, so callers keep working in full-frame coordinates. The handler holds the current
// mode, the map gives its strategy, and the strategies share a plain pointer to the one tracker.
AdaptiveHeadTrackingOptimizationHandler::~AdaptiveHeadTrackingOptimizationHandler() = default;
HeadTrackingOptimization::~HeadTrackingOptimization() = default;
AdaptiveHeadTracker::~AdaptiveHeadTracker() = default;

std::string ToString(HeadTrackingOptimizationMode mode) {
  switch (mode) {
    case HeadTrackingOptimizationMode::None: return "None";
    case HeadTrackingOptimizationMode::LimitRoi: return "LimitRoi";
    case HeadTrackingOptimizationMode::ScaleDown2x: return "ScaleDown2x";
    case HeadTrackingOptimizationMode::ScaleDown2xWithLimitRoi: return "ScaleDown2xWithLimitRoi";
    case HeadTrackingOptimizationMode::ScaleDown4x: return "ScaleDown4x";
  }
  // Reached only for a value outside the enumerators, since the switch has no default: 7 gives
  // "HeadTrackingOptimizationMode(7)". CreateOptimizationStrategies puts this text in its
  // exception.
  return "HeadTrackingOptimizationMode(" + std::to_string(static_cast<std::uint32_t>(mode)) + ")";
}

namespace {

using Mode = HeadTrackingOptimizationMode;

// The list order is the order of escalation. The index only moves forward, so a mode that has been
// left is not returned to unless the list names it again. The modes are copied, so the caller's
// span need not outlive the constructor.
class HandlerImpl final : public AdaptiveHeadTrackingOptimizationHandler {
 public:
  explicit HandlerImpl(std::span<const Mode> modes) : modes_(modes.begin(), modes.end()) {
    if (modes_.empty()) {
      throw LogicErrorWithStackTrace("AdaptiveHeadTrackingOptimizationHandler: no optimization modes provided");
    }
    HVX_LOG_INFO() << "Current head tracking strategy:" << modes_[index_];
  }

  bool HasStrategyChanged(const std::optional<float>& frames_fps,
                          const stats::StatsCollector<std::chrono::nanoseconds>& stats) override {
    // At the last mode there is nothing left to switch to. Without a frame rate or samples there
    // is nothing to compare, and a count of 0 would divide by zero below.
    if (index_ + 1 == modes_.size() || !frames_fps || stats.empty() || stats.count() == 0) return false;
    const float mean = static_cast<float>(
        std::lroundf(stats::ToFloat(*stats.sum()) / static_cast<float>(stats.count())));
    // The mean is in nanoseconds. A mean of 20,000,000 gives 50 fps, and half of that is 25, so
    // frames arriving at 30 fps trigger a change and frames at 24 fps do not. In other words,
    // tracking may use up to half of the frame interval.
    const float processing_fps = 1.0f / (mean / 1e9f);
    if (*frames_fps > 0.5f * processing_fps) {
      HVX_LOG_INFO() << "Triggering head tracking strategy change. Frames fps:" << *frames_fps << ", processing FPS:"
                     << processing_fps;
      const Mode previous = AdvanceHeadTrackingOptimizationMode();
      // When the list holds the same mode twice in a row, the index still advances but this
      // returns false, so the strategy is not prepared again and the metric is not reset.
      return previous != modes_[index_];
    }
    return false;
  }

  Mode GetCurrentOptimizationMode() const override { return modes_[index_]; }

  Mode AdvanceHeadTrackingOptimizationMode() {
    const Mode previous = modes_[index_];
    if (index_ + 1 < modes_.size()) {
      ++index_;
      HVX_LOG_INFO() << "Advance head tracking to" << modes_[index_] << "from" << previous;
    } else {
      HVX_LOG_INFO() << "Already at" << modes_[index_] << "strategy";
    }
    return previous;
  }

 private:
  std::vector<Mode> modes_;
  std::size_t index_ = 0;
};

class StrategyBase : public HeadTrackingOptimization {
 public:
  void SetHeadTracker(HeadTracker* tracker) override { tracker_ = tracker; }

 protected:
  // Not owned, and null until SetHeadTracker. AdaptiveHeadTrackerImpl sets it in its constructor,
  // before it calls a strategy for anything else.
  HeadTracker* tracker_ = nullptr;
};

class NoHeadTrackingOptimization final : public StrategyBase {
 public:
  void OnStrategyChange(std::span<const Head>) override {}
  std::span<const Head> PreprocessHeadsForStartTracking(std::span<const Head> heads) override { return heads; }
  const image::Frame& PrepareFrameForFeed(const image::Frame& frame) override { return frame; }
  void PostprocessHeadTrackingResult(HeadsTrackingHistory&) override {}
};

// Needs at least one entry, which the caller checks. The span points into the history and is valid
// only while that entry stays unchanged.
std::span<const Head> LastEntryHeads(const HeadsTrackingHistory& history) {
  const auto& heads = history.entries.back().heads;
  return {heads.data(), heads.size()};
}

class LimitRoiOptimization final : public StrategyBase {
 public:
  explicit LimitRoiOptimization(Rect full_frame) : full_frame_(full_frame) {}
  // The view has to be set before the region: HeadTrackerImpl clips the region to the view, and
  // refuses to set one while the view is unknown.
  void OnStrategyChange(std::span<const Head> heads) override {
    tracker_->SetFullFrameView(full_frame_);
    tracker_->SetTrackingRoi(heads);
  }
  std::span<const Head> PreprocessHeadsForStartTracking(std::span<const Head> heads) override { return heads; }
  const image::Frame& PrepareFrameForFeed(const image::Frame& frame) override { return frame; }
  // Moves the region along with the newest tracked positions, so that the heads stay inside it on
  // the next frame. A history without entries leaves the previous region in force.
  void PostprocessHeadTrackingResult(HeadsTrackingHistory& history) override {
    if (!history.entries.empty()) tracker_->SetTrackingRoi(LastEntryHeads(history));
  }

 private:
  Rect full_frame_;
};

// Rounds the edges and takes the size from their difference, instead of rounding the size itself.
// With factor 2, {0, 0, 1921, 1080} has its right edge at 960.5, which rounds away from zero to
// 961, giving {0, 0, 961, 540}. For a frame at the origin this is the same size that
// PrepareFrameForFeed asks for.
Rect ScaledRect(const Rect& r, float factor) {
  const float inverse = 1.0f / factor;
  const auto x = static_cast<std::int32_t>(std::lroundf(static_cast<float>(r.x) * inverse));
  const auto y = static_cast<std::int32_t>(std::lroundf(static_cast<float>(r.y) * inverse));
  const auto right = static_cast<std::int32_t>(std::lroundf(static_cast<float>(r.x + r.width) * inverse));
  const auto bottom = static_cast<std::int32_t>(std::lroundf(static_cast<float>(r.y + r.height) * inverse));
  return {x, y, right - x, bottom - y};
}

class ScaleDownOptimization final : public StrategyBase {
 public:
  ScaleDownOptimization(std::shared_ptr<YuvFrameCropper> cropper, float factor, Rect full_frame)
      : cropper_(std::move(cropper)), factor_(factor), scaled_full_frame_(ScaledRect(full_frame, factor)) {}

  // Reset comes first because it also clears the tracker's full frame view; in the other order the
  // scaled view would be lost. The heads are not needed here, as StartTracking passes them through
  // PreprocessHeadsForStartTracking right afterwards.
  void OnStrategyChange(std::span<const Head>) override {
    tracker_->Reset();
    tracker_->SetFullFrameView(scaled_full_frame_);
  }
  // The returned span points into scaled_heads_ and holds until the next ScaleHeads call. The
  // tracker is handed it at once in StartTracking.
  std::span<const Head> PreprocessHeadsForStartTracking(std::span<const Head> heads) override {
    ScaleHeads(heads);
    return {scaled_heads_.data(), scaled_heads_.size()};
  }
  // The crop is the whole frame, so the picture is only scaled: 1280x720 with factor 4 becomes
  // 320x180. The returned reference is to scaled_frame_, which the next call overwrites.
  const image::Frame& PrepareFrameForFeed(const image::Frame& frame) override {
    const Size size = frame.size();
    cropper_->CropAndScale(scaled_frame_, frame,
                           {static_cast<std::int32_t>(std::lroundf(static_cast<float>(size.width) / factor_)),
                            static_cast<std::int32_t>(std::lroundf(static_cast<float>(size.height) / factor_))},
                           {0, 0, size.width, size.height});
    return scaled_frame_;
  }
  // The inverse of ScaleHeads, done in place: with factor 2 a tracked x of 50 becomes 100. It must
  // run exactly once on each history, or the boxes end up at the wrong scale.
  void PostprocessHeadTrackingResult(HeadsTrackingHistory& history) override {
    for (auto& entry : history.entries) {
      for (auto& head : entry.heads) {
        head.rect = {head.rect.x * factor_, head.rect.y * factor_, head.rect.width * factor_,
                     head.rect.height * factor_};
      }
    }
  }

  void ScaleHeads(std::span<const Head> heads) {
    const float inverse = 1.0f / factor_;
    // Without this, heads from the previous call would remain in front of the new ones and use up
    // the fixed capacity of MaxHeads.
    scaled_heads_.clear();
    for (const Head& h : heads) {
      scaled_heads_.push_back(
          {{h.rect.x * inverse, h.rect.y * inverse, h.rect.width * inverse, h.rect.height * inverse}, h.id});
    }
  }
  std::span<const Head> scaled_heads() const { return {scaled_heads_.data(), scaled_heads_.size()}; }
  const Rect& scaled_full_frame() const { return scaled_full_frame_; }

 private:
  boost::container::static_vector<Head, MaxHeads> scaled_heads_;
  image::MemoryFrame scaled_frame_;
  std::shared_ptr<YuvFrameCropper> cropper_;
  float factor_;
  Rect scaled_full_frame_;
};

// Combines the two strategies, with the limiting part working wholly in scaled coordinates: it is
// built with the scaled full frame and is given scaled heads.
class ScaleDownWithLimitRoi final : public StrategyBase {
 public:
  ScaleDownWithLimitRoi(std::shared_ptr<YuvFrameCropper> cropper, float factor, Rect full_frame)
      : scale_down_(std::move(cropper), factor, full_frame), limit_roi_(scale_down_.scaled_full_frame()) {}

  // Each part keeps a tracker pointer of its own, so the pointer has to be handed on to both
  // before either is used.
  void SetHeadTracker(HeadTracker* tracker) override {
    StrategyBase::SetHeadTracker(tracker);
    scale_down_.SetHeadTracker(tracker);
    limit_roi_.SetHeadTracker(tracker);
  }
  // The scaling part resets the tracker first, as a later reset would discard the view. Its
  // OnStrategyChange does not scale the heads, so ScaleHeads is called explicitly to give the
  // limiting part a region in the same scale as the view.
  void OnStrategyChange(std::span<const Head> heads) override {
    scale_down_.OnStrategyChange(heads);
    scale_down_.ScaleHeads(heads);
    limit_roi_.OnStrategyChange(scale_down_.scaled_heads());
  }
  std::span<const Head> PreprocessHeadsForStartTracking(std::span<const Head> heads) override {
    return scale_down_.PreprocessHeadsForStartTracking(heads);
  }
  const image::Frame& PrepareFrameForFeed(const image::Frame& frame) override {
    return scale_down_.PrepareFrameForFeed(frame);
  }
  // The region must be set while the history is still in scaled coordinates. After the second call
  // the boxes are in full-frame size, and a region made from them would be too large and displaced
  // by the factor.
  void PostprocessHeadTrackingResult(HeadsTrackingHistory& history) override {
    limit_roi_.PostprocessHeadTrackingResult(history);
    scale_down_.PostprocessHeadTrackingResult(history);
  }

 private:
  // Must stay declared before limit_roi_, whose initialiser reads the scaled full frame from it.
  ScaleDownOptimization scale_down_;
  LimitRoiOptimization limit_roi_;
};

class AdaptiveHeadTrackerImpl final : public AdaptiveHeadTracker {
 public:
  AdaptiveHeadTrackerImpl(std::unique_ptr<HeadTracker> tracker, std::unique_ptr<perf::DurationMetric> metric,
                          std::unique_ptr<AdaptiveHeadTrackingOptimizationHandler> handler,
                          OptimizationStrategies strategies)
      : tracker_(std::move(tracker)),
        metric_(std::move(metric)),
        handler_(std::move(handler)),
        strategies_(std::move(strategies)) {
    // The strategies keep this plain pointer. As strategies_ is declared after tracker_, it is
    // destroyed first, so the pointer stays valid for as long as they exist.
    for (auto& [mode, strategy] : strategies_) strategy->SetHeadTracker(tracker_.get());
  }

  HeadsTrackingHistory StartTracking(std::span<const Head> heads, std::chrono::steady_clock::time_point time_point,
                                     const std::optional<float>& frames_fps) override {
    const auto stats = metric_->GetFullStats();
    if (handler_->HasStrategyChanged(frames_fps, stats)) {
      // HasStrategyChanged has already advanced the handler, so Current() is the new strategy
      // here.
      Current().OnStrategyChange(heads);
      // Durations measured in the slower mode would keep the mean high and could push the handler
      // on to the next mode before the new one had been measured.
      metric_->Reset();
    }
    HeadTrackingOptimization& strategy = Current();
    HeadsTrackingHistory history = tracker_->StartTracking(strategy.PreprocessHeadsForStartTracking(heads), time_point);
    strategy.PostprocessHeadTrackingResult(history);
    return history;
  }

  // Scaling happens here, outside the span timed in Process, so its cost does not enter the
  // handler's decision.
  void FeedFrame(const image::Frame& frame) override { tracker_->FeedFrame(Current().PrepareFrameForFeed(frame)); }

  HeadsTrackingHistory Process() override {
    metric_->MarkStart();
    HeadsTrackingHistory history;
    // The end is marked on failure too, so that the start does not remain open when the exception
    // passes on to the caller.
    try {
      history = tracker_->Process();
    } catch (...) {
      metric_->MarkEnd();
      throw;
    }
    metric_->MarkEnd();
    Current().PostprocessHeadTrackingResult(history);
    return history;
  }

  // Resets the tracker alone; the current mode and the collected durations stay. The tracker then
  // takes its view from the next frame fed, which is already scaled where the mode scales.
  void Reset() override { tracker_->Reset(); }

 private:
  // Throws std::out_of_range when the handler's mode has no strategy, so the map must cover the
  // modes given to the handler.
  HeadTrackingOptimization& Current() { return *strategies_.at(handler_->GetCurrentOptimizationMode()); }

  std::unique_ptr<HeadTracker> tracker_;
  std::unique_ptr<perf::DurationMetric> metric_;
  std::unique_ptr<AdaptiveHeadTrackingOptimizationHandler> handler_;
  OptimizationStrategies strategies_;
};

}  // namespace

std::unique_ptr<AdaptiveHeadTrackingOptimizationHandler> AdaptiveHeadTrackingOptimizationHandler::Create(
    std::span<const HeadTrackingOptimizationMode> modes) {
  return std::make_unique<HandlerImpl>(modes);
}

OptimizationStrategies CreateOptimizationStrategies(std::span<const HeadTrackingOptimizationMode> modes,
                                                    std::shared_ptr<YuvFrameCropper> cropper, Rect full_frame) {
  OptimizationStrategies strategies;
  for (Mode mode : modes) {
    std::unique_ptr<HeadTrackingOptimization> strategy;
    switch (mode) {
      case Mode::None: strategy = std::make_unique<NoHeadTrackingOptimization>(); break;
      case Mode::LimitRoi: strategy = std::make_unique<LimitRoiOptimization>(full_frame); break;
      // The cropper is copied, not moved, because several strategies made in this loop may share
      // it.
      case Mode::ScaleDown2x: strategy = std::make_unique<ScaleDownOptimization>(cropper, 2.0f, full_frame); break;
      case Mode::ScaleDown2xWithLimitRoi:
        strategy = std::make_unique<ScaleDownWithLimitRoi>(cropper, 2.0f, full_frame);
        break;
      case Mode::ScaleDown4x: strategy = std::make_unique<ScaleDownOptimization>(cropper, 4.0f, full_frame); break;
      default:
        throw LogicErrorWithStackTrace("CreateOptimizationStrategies: unhandled optimization mode" + ToString(mode));
    }
    strategies[mode] = std::move(strategy);
  }
  return strategies;
}

std::unique_ptr<AdaptiveHeadTracker> AdaptiveHeadTracker::Create(
    std::unique_ptr<HeadTracker> tracker, std::unique_ptr<perf::DurationMetric> metric,
    std::unique_ptr<AdaptiveHeadTrackingOptimizationHandler> handler, OptimizationStrategies strategies) {
  return std::make_unique<AdaptiveHeadTrackerImpl>(std::move(tracker), std::move(metric), std::move(handler),
                                                   std::move(strategies));
}

}  // namespace hvx::keen_frame::web_cam
