// Frame dispatch, frame-context translation and the crop handler.
#include "hvx/keen_frame/web_cam/frame_handling.hpp"

#include <cmath>

#include "hvx/keen_frame/steady_clock.hpp"

namespace hvx::keen_frame::web_cam {

FrameWithContextConsumer::~FrameWithContextConsumer() = default;
SnapshotFrameConsumer::~SnapshotFrameConsumer() = default;
CropConfig::~CropConfig() = default;

FrameDispatcher::FrameDispatcher(FrameWithContextConsumer& head_detector, FrameWithContextConsumer& head_tracker)
    : head_detector_(head_detector), head_tracker_(head_tracker) {}

void FrameDispatcher::Start() {
  std::lock_guard lock(mutex_);
  started_ = true;
}

void FrameDispatcher::Stop() {
  std::lock_guard lock(mutex_);
  started_ = false;
}

void FrameDispatcher::EnableHeadTracker(bool enabled) {
  std::lock_guard lock(mutex_);
  head_tracker_enabled_ = enabled;
}

FrameDispatcher::FeedingConditions FrameDispatcher::ComputeFeedingConditions(const std::optional<Rect>& roi) {
  std::lock_guard lock(mutex_);
  if (!started_) return {false, false};
  if (!roi) return {true, true};
  return {false, head_tracker_enabled_};
}

void FrameDispatcher::FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) {
  const FeedingConditions feed = ComputeFeedingConditions(roi);
  if (feed.head_detector) head_detector_.FeedFrame(frame, roi);
  if (feed.head_tracker) head_tracker_.FeedFrame(frame, roi);
}

void FrameDispatcher::FeedFrameToHeadDetector(const image::Frame& frame, const std::optional<Rect>& roi) {
  head_detector_.FeedFrame(frame, roi);
}

FrameContextTranslator::FrameContextTranslator(Size full_frame) : full_frame_(full_frame) {}

FrameContextTranslator::Mapping FrameContextTranslator::MappingOf(const Rect& roi) const {
  const float w = static_cast<float>(full_frame_.width);
  const float h = static_cast<float>(full_frame_.height);
  const float e = w / h;
  float rw = static_cast<float>(roi.width);
  float rh = static_cast<float>(roi.height);
  const float q = roi.height == 0 ? 0.0f : rw / rh;
  if (e > q) {
    rw = static_cast<float>(std::lroundf(e * rh));
  } else {
    rh = static_cast<float>(std::lroundf(rw / e));
  }
  return {static_cast<float>(roi.x), static_cast<float>(roi.y), rw / w, rh / h, w / rw, h / rh};
}

void FrameContextTranslator::ToFullFrameView(std::span<Rect2f> rects, const std::optional<Rect>& roi) const {
  if (!roi || rects.empty()) return;
  const Mapping m = MappingOf(*roi);
  for (Rect2f& r : rects) r = {m.rx + r.x * m.sx, m.ry + r.y * m.sy, r.width * m.sx, r.height * m.sy};
}

void FrameContextTranslator::ToFrameContext(std::span<Rect2f> rects, const std::optional<Rect>& roi) const {
  if (!roi || rects.empty()) return;
  const Mapping m = MappingOf(*roi);
  for (Rect2f& r : rects) {
    r = {(r.x - m.rx) * m.inverse_x, (r.y - m.ry) * m.inverse_y, r.width * m.inverse_x, r.height * m.inverse_y};
  }
}

void FrameContextTranslator::ToFullFrameView(std::span<Head> heads, const std::optional<Rect>& roi) const {
  for (Head& head : heads) ToFullFrameView(std::span(&head.rect, 1), roi);
}

void FrameContextTranslator::ToFrameContext(std::span<Head> heads, const std::optional<Rect>& roi) const {
  for (Head& head : heads) ToFrameContext(std::span(&head.rect, 1), roi);
}

void FrameContextTranslator::ToFullFrameView(HeadsTrackingHistory& history, const std::optional<Rect>& roi) const {
  for (HeadsTracking& entry : history.entries) ToFullFrameView(std::span(entry.heads.data(), entry.heads.size()), roi);
}

CropHandler::CropHandler(std::unique_ptr<Navigator> navigator, std::unique_ptr<Animator> animator,
                         std::function<void(Rect)> on_crop_changed)
    : navigator_(std::move(navigator)), animator_(std::move(animator)), on_crop_changed_(std::move(on_crop_changed)) {
  ResetCurrentCropToFullFrameView();
  if (on_crop_changed_) on_crop_changed_(accepted_crop_);
  animator_->SetAnimationFinishedCallback([navigator = navigator_.get()] { navigator->AnimationFinished(); });
}

void CropHandler::UpdateDetection(const HeadsPosition& position) {
  const Rect crop = navigator_->UpdateDetection(position);
  if (crop == accepted_crop_) return;
  accepted_crop_ = crop;
  if (on_crop_changed_) on_crop_changed_(crop);
  // The frame's time code carried forward to the present.
  const Timecode start = position.timecode + (Now() - position.time_point);
  animator_->SetDesiredCrop(crop, start, animation_time_);
}

void CropHandler::UpdateTracking(const HeadsPosition& position) { navigator_->UpdateTracking(position); }

Rect CropHandler::GetCrop(Timecode time) const { return animator_->GetCrop(time); }

RacersScores CropHandler::GetAccumulatedScores() const { return navigator_->GetAccumulatedScores(); }

void CropHandler::ResetCurrentCropToFullFrameView() {
  const Size size = navigator_->GetFullFrameSize();
  accepted_crop_ = {0, 0, size.width, size.height};
}

void CropHandler::SetIdealCropExpand(const config::RectExpand& expand) {
  ideal_crop_expand_ = expand;
  navigator_->SetIdealCropExpand(expand);
}

void CropHandler::SetCropAspectRatio(std::optional<float> ratio) {
  crop_aspect_ratio_ = ratio;
  accepted_crop_ = navigator_->SetCropAspectRatio(ratio);
  animator_->SetDesiredCrop(accepted_crop_, Timecode{}, std::chrono::milliseconds(0));
}

void CropHandler::SetAnimationTime(std::chrono::milliseconds time) { animation_time_ = time; }

void CropHandler::SetFramingSpeed(config::FramingSpeed speed) {
  framing_speed_ = speed;
  navigator_->SetFramingSpeed(speed);
}

void CropHandler::SetFramingLevel(config::FramingLevel level) {
  framing_level_ = level;
  navigator_->SetIdealCropExpand(config::ApplyFramingLevelToIdealCrop(level, ideal_crop_expand_));
  switch (level) {
    case config::FramingLevel::Closer: navigator_->SetMinZoom(1.25f); break;
    case config::FramingLevel::Normal: navigator_->SetMinZoom(1.125f); break;
    case config::FramingLevel::Further: navigator_->SetMinZoom(1.0f); break;
    default: break;
  }
}

void CropHandler::SetMaxZoom(float zoom) { navigator_->SetMaxZoom(zoom); }

config::RectExpand CropHandler::GetIdealCropExpand() const {
  return config::ApplyFramingLevelToIdealCrop(framing_level_, ideal_crop_expand_);
}

void CropHandler::ForceReframing() { navigator_->ForceReframing(); }

void CropHandler::ResetCrop() {
  ResetCurrentCropToFullFrameView();
  animator_->SetDesiredCrop(accepted_crop_, Timecode{}, std::chrono::milliseconds(0));
}

void CropHandler::OnPtzChange(bool moving) {
  if (!moving) navigator_->AnimationFinished();
}

}  // namespace hvx::keen_frame::web_cam
