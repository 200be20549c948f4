// How a camera's pixels relate to pan/tilt angles: for one zoom setting, and over a camera's zoom
// range; and the split of a total zoom into its digital and optical parts.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "hvx/camera/camera_types.hpp"
#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx::calibration {

class HVX_API CameraCalibration {
 public:
  virtual ~CameraCalibration() = 0;
  virtual PanTilt PixelToPanTilt(Point2f pixel) const = 0;
  virtual Point2f PanTiltToPixel(PanTilt pantilt) const = 0;
  // The frame size that pixel coordinates refer to.
  virtual Size resolution() const = 0;
  virtual std::unique_ptr<CameraCalibration> Clone() const = 0;
};

class HVX_API MultizoomCameraCalibration {
 public:
  virtual ~MultizoomCameraCalibration() = 0;
  virtual PanTilt PixelToPanTilt(Point2f pixel, float zoom) const = 0;
  virtual Point2f PanTiltToPixel(PanTilt pantilt, float zoom) const = 0;
  // Owned by this object; see each implementation for how long it stays valid.
  virtual const CameraCalibration& CalibrationFor(float zoom) const = 0;
  virtual Size resolution() const = 0;
  virtual std::unique_ptr<MultizoomCameraCalibration> Clone() const = 0;
  // The zoom values the object holds measured data for.
  virtual std::vector<float> AvailableCalibrationZoomValues() const = 0;
};

namespace utils {
// A total zoom realised digitally up to the digital-first zoom, then optically up to the maximum,
// and the rest digitally: (digital, optical), whose product is the total.
HVX_API std::pair<float, float> CalculateZoomComponents(float digital_first_zoom, float max_optical_zoom,
                                                        float total_zoom);
// The point of the full frame that a point of the digitally zoomed frame shows.
HVX_API Point2f ZoomedPixelToFullSizeFrame(Point2f point, Size frame_size, float zoom);
}  // namespace utils

}  // namespace hvx::calibration
