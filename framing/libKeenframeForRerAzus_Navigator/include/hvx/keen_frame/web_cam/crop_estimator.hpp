// The ideal crop of one set of heads: the first head grown by the expansion, forced to the aspect
// ratio, kept between the zoom limits and inside the frame, on even whole pixels.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "hvx/cv/geometry.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"

namespace hvx::keen_frame::web_cam {

class CropEstimator {
 public:
  virtual ~CropEstimator();
  virtual Rect CalculateCrop(std::span<const Rect2f> heads) = 0;
  virtual void SetCropAspectRatio(std::optional<float> ratio) = 0;
  virtual Rect GetFullFrameCrop() const = 0;
  virtual void SetIdealCropExpand(const config::RectExpand& expand) = 0;
  virtual void SetMaxZoom(float zoom) = 0;
  virtual void SetMinZoom(float zoom) = 0;

  static std::unique_ptr<CropEstimator> Create(const config::RectExpand& expand, const Rect& full_frame,
                                               float max_zoom);
};

}  // namespace hvx::keen_frame::web_cam
