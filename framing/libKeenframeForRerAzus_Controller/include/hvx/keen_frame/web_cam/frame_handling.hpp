// The pieces the controller is built from: the frame-consumer interfaces, the dispatcher that
// routes ordinary frames to the workers, the crop settings and the crop handler that owns the
// navigator and the animator, and the translation of head rectangles between a region of
// interest and the full view.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/keen_frame/web_cam/navigator.hpp"

namespace hvx::keen_frame::web_cam {

class FrameWithContextConsumer {
 public:
  virtual ~FrameWithContextConsumer();
  virtual void FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) = 0;
};

class SnapshotFrameConsumer {
 public:
  virtual ~SnapshotFrameConsumer();
  virtual void FeedSnapshotFrame(const image::Frame& frame, const std::optional<Rect>& roi) = 0;
};

class CropConfig {
 public:
  virtual ~CropConfig();
  virtual void SetIdealCropExpand(const config::RectExpand& expand) = 0;
  virtual void SetCropAspectRatio(std::optional<float> ratio) = 0;
  virtual void SetAnimationTime(std::chrono::milliseconds time) = 0;
  virtual void SetFramingSpeed(config::FramingSpeed speed) = 0;
  virtual void SetFramingLevel(config::FramingLevel level) = 0;
  virtual void SetMaxZoom(float zoom) = 0;
  virtual config::RectExpand GetIdealCropExpand() const = 0;
  virtual std::optional<float> GetCropAspectRatio() const = 0;
  virtual std::chrono::milliseconds GetAnimationTime() const = 0;
  virtual config::FramingSpeed GetFramingSpeed() const = 0;
  virtual config::FramingLevel GetFramingLevel() const = 0;
  virtual void ForceReframing() = 0;
  virtual void ResetCrop() = 0;
  virtual void OnPtzChange(bool moving) = 0;
};

// Frames without a ROI go to the detector's worker, then the tracker's; frames with one only to
// the tracker's, while it is enabled; nothing before Start or after Stop.
class FrameDispatcher {
 public:
  FrameDispatcher(FrameWithContextConsumer& head_detector, FrameWithContextConsumer& head_tracker);
  void Start();
  void Stop();
  void EnableHeadTracker(bool enabled);
  struct FeedingConditions {
    bool head_detector = false;
    bool head_tracker = false;
  };
  FeedingConditions ComputeFeedingConditions(const std::optional<Rect>& roi);
  void FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi);
  // At once, started or not.
  void FeedFrameToHeadDetector(const image::Frame& frame, const std::optional<Rect>& roi);

 private:
  std::mutex mutex_;
  bool head_tracker_enabled_ = true;
  bool started_ = false;
  FrameWithContextConsumer& head_detector_;
  FrameWithContextConsumer& head_tracker_;
};

// Converts rectangles in place between a frame that shows a ROI of the full view (widened or
// heightened to the full frame's aspect ratio) and the full view; an empty ROI changes nothing.
class FrameContextTranslator {
 public:
  // Width and height must not be zero.
  explicit FrameContextTranslator(Size full_frame);
  void ToFullFrameView(std::span<Head> heads, const std::optional<Rect>& roi) const;
  void ToFrameContext(std::span<Head> heads, const std::optional<Rect>& roi) const;
  void ToFullFrameView(std::span<Rect2f> rects, const std::optional<Rect>& roi) const;
  void ToFrameContext(std::span<Rect2f> rects, const std::optional<Rect>& roi) const;
  void ToFullFrameView(HeadsTrackingHistory& history, const std::optional<Rect>& roi) const;

 private:
  struct Mapping {
    float rx, ry, sx, sy, inverse_x, inverse_y;
  };
  Mapping MappingOf(const Rect& roi) const;
  Size full_frame_;
};

class CropHandler : public CropConfig {
 public:
  CropHandler(std::unique_ptr<Navigator> navigator, std::unique_ptr<Animator> animator,
              std::function<void(Rect)> on_crop_changed);

  void UpdateDetection(const HeadsPosition& position);
  void UpdateTracking(const HeadsPosition& position);
  Rect GetCrop(Timecode time) const;
  Rect GetAcceptedCrop() const { return accepted_crop_; }
  RacersScores GetAccumulatedScores() const;
  void ResetCurrentCropToFullFrameView();

  void SetIdealCropExpand(const config::RectExpand& expand) override;
  void SetCropAspectRatio(std::optional<float> ratio) override;
  void SetAnimationTime(std::chrono::milliseconds time) override;
  void SetFramingSpeed(config::FramingSpeed speed) override;
  void SetFramingLevel(config::FramingLevel level) override;
  void SetMaxZoom(float zoom) override;
  config::RectExpand GetIdealCropExpand() const override;
  std::optional<float> GetCropAspectRatio() const override { return crop_aspect_ratio_; }
  std::chrono::milliseconds GetAnimationTime() const override { return animation_time_; }
  config::FramingSpeed GetFramingSpeed() const override { return framing_speed_; }
  config::FramingLevel GetFramingLevel() const override { return framing_level_; }
  void ForceReframing() override;
  void ResetCrop() override;
  void OnPtzChange(bool moving) override;

 private:
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<Animator> animator_;
  Rect accepted_crop_;
  config::RectExpand ideal_crop_expand_{};
  std::optional<float> crop_aspect_ratio_;
  std::chrono::milliseconds animation_time_{0};
  config::FramingSpeed framing_speed_ = config::FramingSpeed::Normal;
  config::FramingLevel framing_level_ = config::FramingLevel::Normal;
  std::function<void(Rect)> on_crop_changed_;
};

}  // namespace hvx::keen_frame::web_cam
