// Whether a new crop differs enough from the current one: relative changes of width, height,
// area and position against limits that follow the framing speed, with a statistic of which
// limits triggered logged every ten checks.
#pragma once

#include <memory>

#include "hvx/cv/geometry.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"

namespace hvx::keen_frame::web_cam {

class AdaptiveCropThresholding {
 public:
  virtual ~AdaptiveCropThresholding();
  virtual bool CheckCropChangeAboveThreshold(const Rect& current, const Rect& next) = 0;
  virtual void SetFramingSpeed(config::FramingSpeed speed) = 0;

  static std::unique_ptr<AdaptiveCropThresholding> Create(const config::CropChangeThresholds& thresholds);
};

}  // namespace hvx::keen_frame::web_cam
