// The navigator and its time-reaction filter.
#include "hvx/keen_frame/web_cam/navigator.hpp"

#include <vector>

#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/steady_clock.hpp"

namespace hvx::keen_frame::web_cam {

// Decides which crop is in force. Each detection or tracking update yields an ideal crop from the
// estimator, which is reported through the callback and scored by the filter against the accepted
// crop. Only detections can then replace the accepted crop, and every replacement starts a
// reframing mode with faster thresholds and no racer vote, which lasts until AnimationFinished.
// The filter forwards scoring to the racers manager and hands its stored scores to the arbiter.
// SetIdealCropExpand has to be called before SetFramingSpeed, since the manager throws otherwise.
TimeReactionFilter::~TimeReactionFilter() = default;
Navigator::~Navigator() = default;

namespace {

// The time of the last periodic navigation line, shared by every navigator of the process.
std::chrono::steady_clock::time_point last_navigation_log{};

class TimeReactionFilterImpl final : public TimeReactionFilter {
 public:
  TimeReactionFilterImpl(std::unique_ptr<RacersManager> manager, std::unique_ptr<Arbiter> arbiter)
      : manager_(std::move(manager)), arbiter_(std::move(arbiter)) {}

  void UpdateDetection(const HeadsPosition& position, const Rect& ideal, const Rect& accepted) override {
    manager_->UpdateRacersWithDetection(position, ideal, accepted);
  }
  void UpdateTracking(const HeadsPosition& position, const Rect& ideal, const Rect& accepted) override {
    manager_->UpdateRacersWithTracking(position, ideal, accepted);
  }
  // The arbiter consumes the span at once, which matters because it is valid only until the next
  // call on the store.
  bool IsCropChangeNeeded() override { return arbiter_->RacersThresholdReached(manager_->GetRacersScoresData()); }
  // The stored scores were measured against the old crop and must not count against the new one.
  void MarkCropAccepted() override { manager_->ClearStoredScores(); }
  RacersScores GetAccumulatedScores() override {
    return arbiter_->CalculateAccumulatedScores(manager_->GetRacersScoresData());
  }
  std::span<const RacersScoresData> GetRacersScoresData() override { return manager_->GetRacersScoresData(); }
  void SetFramingSpeed(config::FramingSpeed speed) override {
    arbiter_->SetFramingSpeed(speed);
    manager_->SetFramingSpeed(speed);
  }
  void SetIdealCropExpand(const config::RectExpand& expand) override { manager_->SetIdealCropExpand(expand); }

 private:
  std::unique_ptr<RacersManager> manager_;
  std::unique_ptr<Arbiter> arbiter_;
};

class NavigatorImpl final : public Navigator {
 public:
  // accepted_ is read from the estimator_ member, as the parameter has already been moved from.
  // This relies on estimator_ being declared before accepted_.
  NavigatorImpl(std::unique_ptr<CropEstimator> estimator, std::unique_ptr<AdaptiveCropThresholding> thresholding,
                std::unique_ptr<TimeReactionFilter> filter, std::function<void(Rect)> on_ideal_crop)
      : estimator_(std::move(estimator)),
        thresholding_(std::move(thresholding)),
        filter_(std::move(filter)),
        on_ideal_crop_(std::move(on_ideal_crop)),
        accepted_(estimator_->GetFullFrameCrop()) {}

  Rect UpdateDetection(const HeadsPosition& position) override {
    const Rect ideal = Ideal(position);
    // Scoring comes before the decision, so this detection is already part of what the arbiter
    // integrates below.
    filter_->UpdateDetection(position, ideal, accepted_);
    // A forced reframing skips both the thresholds and the racers and is used up by one detection.
    // The crop is accepted even when it equals the current one.
    if (force_reframing_) {
      AcceptNewCrop(ideal);
      force_reframing_ = false;
      return accepted_;
    }
    const bool above = thresholding_->CheckCropChangeAboveThreshold(accepted_, ideal);
    // These scores only serve the log line; the decision below has the arbiter integrate the
    // entries again.
    const RacersScores scores = filter_->GetAccumulatedScores();
    const auto now = Now();
    if (last_navigation_log + std::chrono::seconds(10) < now) {
      last_navigation_log = now;
      std::string text = "Crop: " + ToString(accepted_) + ", estimation:" + ToString(ideal) + ". Change " +
                         (above ? "above" : "below") + " threshold. Scores: ";
      bool first = true;
      for (RacerType t : RacerLogOrder()) {
        if (!first) text += ", ";
        first = false;
        text += ToString(t) + ":" + TwoSignificantDigits(scores[t]);
      }
      HVX_LOG_INFO().SetAutoSpace(false) << text;
    }
    if (above) {
      // Going back to the clock's epoch ends the ten-second wait, so the detection after a large
      // change can log straight away.
      last_navigation_log = {};
      // While a reframing runs, the racers are not asked, so the crop can follow the heads as soon
      // as a threshold is passed.
      if (continuous_reframing_ || filter_->IsCropChangeNeeded()) AcceptNewCrop(ideal);
    }
    return accepted_;
  }

  // Adds scores between detections and reports the ideal crop, but leaves the accepted crop alone.
  void UpdateTracking(const HeadsPosition& position) override {
    filter_->UpdateTracking(position, Ideal(position), accepted_);
  }

  // Must be called once the move to an accepted crop has ended. Until then the faster thresholds
  // stay and racers have no say. This puts back the speed last given to SetFramingSpeed.
  void AnimationFinished() override {
    continuous_reframing_ = false;
    thresholding_->SetFramingSpeed(framing_speed_);
  }

  void SetIdealCropExpand(const config::RectExpand& expand) override {
    // The estimator and the racers need the same expansion, or heads would be scored against
    // margins the ideal crop does not provide.
    estimator_->SetIdealCropExpand(expand);
    filter_->SetIdealCropExpand(expand);
  }

  Rect SetCropAspectRatio(std::optional<float> ratio) override {
    estimator_->SetCropAspectRatio(ratio);
    // The accepted crop may have the old ratio, so it gives way to the full-frame crop of the new
    // one, and the next detection is compared with that.
    accepted_ = estimator_->GetFullFrameCrop();
    return accepted_;
  }

  RacersScores GetAccumulatedScores() override { return filter_->GetAccumulatedScores(); }
  std::span<const RacersScoresData> GetRacersScoresData() override { return filter_->GetRacersScoresData(); }

  void SetFramingSpeed(config::FramingSpeed speed) override {
    // Remembered because AcceptNewCrop overrides the thresholding speed and AnimationFinished has
    // to restore it.
    framing_speed_ = speed;
    thresholding_->SetFramingSpeed(speed);
    filter_->SetFramingSpeed(speed);
  }

  void SetMaxZoom(float zoom) override { estimator_->SetMaxZoom(zoom); }
  void SetMinZoom(float zoom) override { estimator_->SetMinZoom(zoom); }

  // The size follows the aspect ratio: a 1920x1080 frame with ratio 1 reports 1080x1080.
  Size GetFullFrameSize() const override {
    const Rect crop = estimator_->GetFullFrameCrop();
    return {crop.width, crop.height};
  }

  void ForceReframing() override {
    HVX_LOG_INFO() << "Forcing reframing";
    // Takes effect at the next UpdateDetection; tracking updates do not use it up.
    force_reframing_ = true;
  }

 private:
  Rect Ideal(const HeadsPosition& position) {
    const Rect ideal = estimator_->CalculateCrop(std::span<const Rect2f>(position.heads.data(), position.heads.size()));
    // The callback is optional, and calling an empty std::function would throw.
    if (on_ideal_crop_) on_ideal_crop_(ideal);
    return ideal;
  }

  // The log line comes before the mode is switched on, so it shows false for the crop that starts
  // a reframing and true for those that follow within it. Only the thresholding is sped up; racers
  // and arbiter keep their speed.
  void AcceptNewCrop(const Rect& crop) {
    accepted_ = crop;
    filter_->MarkCropAccepted();
    HVX_LOG_INFO() << "New crop accepted:" << crop << ", continuous reframing mode:" << std::boolalpha
                   << continuous_reframing_;
    continuous_reframing_ = true;
    thresholding_->SetFramingSpeed(config::FramingSpeed::Faster);
  }

  std::unique_ptr<CropEstimator> estimator_;
  std::unique_ptr<AdaptiveCropThresholding> thresholding_;
  std::unique_ptr<TimeReactionFilter> filter_;
  std::function<void(Rect)> on_ideal_crop_;
  Rect accepted_;
  bool force_reframing_ = false;
  bool continuous_reframing_ = false;
  config::FramingSpeed framing_speed_ = config::FramingSpeed::Normal;
};

}  // namespace

std::unique_ptr<TimeReactionFilter> TimeReactionFilter::Create(std::unique_ptr<RacersManager> manager,
                                                               std::unique_ptr<Arbiter> arbiter) {
  return std::make_unique<TimeReactionFilterImpl>(std::move(manager), std::move(arbiter));
}

std::unique_ptr<Navigator> Navigator::Create(std::unique_ptr<CropEstimator> estimator,
                                             std::unique_ptr<AdaptiveCropThresholding> thresholding,
                                             std::unique_ptr<TimeReactionFilter> filter,
                                             std::function<void(Rect)> on_ideal_crop) {
  return std::make_unique<NavigatorImpl>(std::move(estimator), std::move(thresholding), std::move(filter),
                                         std::move(on_ideal_crop));
}

std::unique_ptr<Navigator> CreateNavigatorFromSettings(const config::Settings& settings,
                                                       std::function<void(Rect)> on_ideal_crop) {
  const Rect full_frame{0, 0, settings.frame_size.width, settings.frame_size.height};
  auto estimator = CropEstimator::Create(settings.ideal_crop_expand, full_frame, settings.max_zoom);
  auto thresholding = AdaptiveCropThresholding::Create(settings.crop_change_thresholds);
  std::vector<RacerEntry> racers;
  // Each racer is stored as a HeadRacer or CropRacer pointer, because the manager chooses the
  // inputs it passes by the alternative the variant holds.
  racers.emplace_back(std::unique_ptr<HeadRacer>(
      std::make_unique<FreeSpaceRacer>(settings.racers_thresholds.free_space, full_frame)));
  racers.emplace_back(
      std::unique_ptr<CropRacer>(std::make_unique<DisbalanceRacer>(settings.racers_thresholds.disbalance)));
  racers.emplace_back(std::unique_ptr<CropRacer>(std::make_unique<ZoomRacer>(settings.racers_thresholds.zoom)));
  racers.emplace_back(std::unique_ptr<HeadRacer>(std::make_unique<EmptyRoomRacer>()));
  auto storage = RacersScoresStorage::Create(
      std::chrono::duration_cast<std::chrono::nanoseconds>(settings.racers_scores_time_window),
      settings.score_overwrite_threshold);
  // The lambda keeps its own copy of the base thresholds, so it does not depend on the settings
  // living on. The manager starts without an expansion, although the estimator has one, so the
  // caller still has to call SetIdealCropExpand before setting a speed.
  auto manager = RacersManager::Create(std::move(racers), std::move(storage),
                                       [base = settings.racers_thresholds](const config::RectExpand& expand) {
                                         config::RacersThresholds t = base;
                                         t.free_space.expand = expand;
                                         return t;
                                       });
  auto filter = TimeReactionFilter::Create(std::move(manager), Arbiter::Create(settings.racers_weights));
  return Navigator::Create(std::move(estimator), std::move(thresholding), std::move(filter),
                           std::move(on_ideal_crop));
}

}  // namespace hvx::keen_frame::web_cam
