// The framing decision: the ideal crop of every update, the racers fed, and on detections the
// accepted crop replaced when the change is above the thresholds and the racers agree (or while
// a reframing runs, or when one was forced).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "hvx/keen_frame/web_cam/crop_estimator.hpp"
#include "hvx/keen_frame/web_cam/crop_thresholding.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"
#include "hvx/keen_frame/web_cam/racers.hpp"

namespace hvx::keen_frame::web_cam {

// The racers manager and the arbiter behind one interface.
class TimeReactionFilter {
 public:
  virtual ~TimeReactionFilter();
  virtual void UpdateDetection(const HeadsPosition& position, const Rect& ideal_crop, const Rect& accepted_crop) = 0;
  virtual void UpdateTracking(const HeadsPosition& position, const Rect& ideal_crop, const Rect& accepted_crop) = 0;
  virtual bool IsCropChangeNeeded() = 0;
  virtual void MarkCropAccepted() = 0;
  virtual RacersScores GetAccumulatedScores() = 0;
  virtual std::span<const RacersScoresData> GetRacersScoresData() = 0;
  virtual void SetFramingSpeed(config::FramingSpeed speed) = 0;
  virtual void SetIdealCropExpand(const config::RectExpand& expand) = 0;

  static std::unique_ptr<TimeReactionFilter> Create(std::unique_ptr<RacersManager> manager,
                                                    std::unique_ptr<Arbiter> arbiter);
};

class Navigator {
 public:
  virtual ~Navigator();
  virtual Rect UpdateDetection(const HeadsPosition& position) = 0;
  virtual void UpdateTracking(const HeadsPosition& position) = 0;
  virtual void AnimationFinished() = 0;
  virtual void SetIdealCropExpand(const config::RectExpand& expand) = 0;
  virtual Rect SetCropAspectRatio(std::optional<float> ratio) = 0;
  virtual RacersScores GetAccumulatedScores() = 0;
  virtual std::span<const RacersScoresData> GetRacersScoresData() = 0;
  virtual void SetFramingSpeed(config::FramingSpeed speed) = 0;
  virtual void SetMaxZoom(float zoom) = 0;
  virtual void SetMinZoom(float zoom) = 0;
  virtual Size GetFullFrameSize() const = 0;
  virtual void ForceReframing() = 0;

  static std::unique_ptr<Navigator> Create(std::unique_ptr<CropEstimator> estimator,
                                           std::unique_ptr<AdaptiveCropThresholding> thresholding,
                                           std::unique_ptr<TimeReactionFilter> filter,
                                           std::function<void(Rect)> on_ideal_crop);
};

// The navigator as the controller builds it from its settings: the estimator over the full frame,
// the thresholding, the four racers (free space, disbalance, zoom, empty room), their store, the
// manager, the arbiter and the reaction filter.
std::unique_ptr<Navigator> CreateNavigatorFromSettings(const config::Settings& settings,
                                                       std::function<void(Rect)> on_ideal_crop);

}  // namespace hvx::keen_frame::web_cam
