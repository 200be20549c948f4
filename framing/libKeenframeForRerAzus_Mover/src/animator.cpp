// The animator: eased, smoothed steps from the current crop to the desired one.
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/math/math_core.hpp"

namespace hvx::keen_frame::web_cam {

// Moves a crop from where it is to a desired one between two time codes. AnimatorImpl passes its
// calls on to AnimationCalculator, which eases size and centre separately and smooths both with a
// share of the previous step. GetCrop is more than a query: during an animation it advances the
// current crop, so the result depends on how often it is called as well as on the time. The
// finished callback, if set, runs inside the GetCrop call that reaches the end.
Animator::~Animator() = default;

namespace {

struct Point2 {
  float x = 0;
  float y = 0;
};

Point2 Centre(const Rect2f& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

class AnimationCalculator {
 public:
  explicit AnimationCalculator(const Rect& initial)
      : desired_(initial), start_crop_(utils::ToRect2f(initial)), current_(start_crop_) {}

  void Start(const Rect& crop, Timecode start, std::chrono::nanoseconds duration) {
    desired_ = crop;
    start_ = start;
    end_ = start + duration;
    duration_ = duration;
    if (duration.count() > 0) {
      // An interrupted animation goes on from the crop reached so far; start_centre_ below is
      // taken from it.
      start_crop_ = current_;
      desired_centre_ = Centre(utils::ToRect2f(desired_));
      start_centre_ = Centre(start_crop_);
      animating_ = true;
      HVX_LOG_TRACE() << "Animation start, desired crop:" << desired_ << ", current:" << current_;
    } else {
      current_ = utils::ToRect2f(desired_);
    }
  }

  Rect GetCrop(Timecode t) {
    Rect2f result;
    if (t < start_) {
      result = start_crop_;
    } else if (t < end_) {
      // start_ <= t < end_ holds here, so the divisor is positive. The squared sine is flat at
      // both ends: p = 0.25 gives an e of about 0.15, p = 0.5 gives 0.5.
      const float p = static_cast<float>((t - start_).count()) / static_cast<float>((end_ - start_).count());
      const float s = std::sin(3.1415927f / 2 * p);
      const float e = s * s;
      ChangeCurrentCropSize(e);
      MoveCurrentCrop(e);
      result = current_;
    } else {
      // The smoothed steps may stop short of the target, so the final crop is set, not computed.
      current_ = utils::ToRect2f(desired_);
      // animating_ limits the callback to the first call at or after the end.
      if (finished_ && animating_) finished_();
      animating_ = false;
      result = current_;
    }
    // Only the returned value is rounded; current_ keeps its fractions for the next step.
    const Rect crop = utils::RoundRectEdges(result);
    HVX_LOG_TRACE() << "Current crop:" << crop;
    return crop;
  }

  void SetFinishedCallback(std::function<void()> callback) { finished_ = std::move(callback); }

 private:
  void ChangeCurrentCropSize(float e) {
    const float target_width = start_crop_.width + (static_cast<float>(desired_.width) - start_crop_.width) * e;
    const float target_height = start_crop_.height + (static_cast<float>(desired_.height) - start_crop_.height) * e;
    // From 1280 towards a target of 960 with no earlier change, the step is 0.8 × -320 = -256,
    // giving a width of 1024.
    m_width_change_ = 0.8f * (target_width - current_.width) + 0.2f * m_width_change_;
    m_height_change_ = 0.8f * (target_height - current_.height) + 0.2f * m_height_change_;
    HVX_LOG_TRACE() << "m_width_change" << m_width_change_ << "m_height_change" << m_height_change_;
    // Half the change on each side leaves the centre where it was, so MoveCurrentCrop alone shifts
    // it.
    current_.x -= m_width_change_ / 2;
    current_.y -= m_height_change_ / 2;
    current_.width += m_width_change_;
    current_.height += m_height_change_;
  }

  void MoveCurrentCrop(float e) {
    const Point2 target{start_centre_.x + (desired_centre_.x - start_centre_.x) * e,
                        start_centre_.y + (desired_centre_.y - start_centre_.y) * e};
    const Point2 current = Centre(current_);
    m_x_change_ = 0.8f * (target.x - current.x) + 0.2f * m_x_change_;
    m_y_change_ = 0.8f * (target.y - current.y) + 0.2f * m_y_change_;
    HVX_LOG_TRACE() << "m_x_change" << m_x_change_ << "m_y_change" << m_y_change_;
    current_.x += m_x_change_;
    current_.y += m_y_change_;
  }

  Rect desired_;
  Rect2f start_crop_;
  Rect2f current_;
  Point2 desired_centre_;
  Point2 start_centre_;
  float m_x_change_ = 0;
  float m_y_change_ = 0;
  float m_width_change_ = 0;
  float m_height_change_ = 0;
  std::chrono::nanoseconds duration_{0};
  Timecode start_;
  Timecode end_;
  std::function<void()> finished_;
  bool animating_ = false;
};

class AnimatorImpl final : public Animator {
 public:
  explicit AnimatorImpl(const Rect& initial) : calculator_(initial) {}

  void SetDesiredCrop(const Rect& crop, Timecode start, std::chrono::milliseconds duration) override {
    HVX_LOG_TRACE() << "New desired crop set:" << crop;
    calculator_.Start(crop, start, duration);
  }
  void SetAnimationFinishedCallback(std::function<void()> callback) override {
    calculator_.SetFinishedCallback(std::move(callback));
  }
  Rect GetCrop(Timecode time) override { return calculator_.GetCrop(time); }

 private:
  AnimationCalculator calculator_;
};

}  // namespace

std::unique_ptr<Animator> Animator::Create(const Rect& initial_crop) {
  return std::make_unique<AnimatorImpl>(initial_crop);
}

}  // namespace hvx::keen_frame::web_cam
