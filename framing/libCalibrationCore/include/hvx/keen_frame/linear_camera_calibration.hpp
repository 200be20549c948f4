// The linear calibrations of a camera over the linear pan/tilt model: one for a frame, and a
// multi-zoom one that knows zoom 1 only.
#pragma once

#include "hvx/calibration/camera_calibration.hpp"
#include "hvx/core/export.hpp"
#include "hvx/linear_calibration/linear_calibration.hpp"

namespace hvx::keen_frame {

class HVX_API LinearCameraCalibration : public calibration::CameraCalibration {
 public:
  LinearCameraCalibration(Size resolution, PanTilt min_pantilt, PanTilt max_pantilt);
  explicit LinearCameraCalibration(const linear_calibration::LinearCalibration& model);
  ~LinearCameraCalibration() override;

  // Throws RuntimeErrorWithStackTrace for a point outside the frame.
  PanTilt PixelToPanTilt(Point2f pixel) const override;
  // Clamped into the frame.
  Point2f PanTiltToPixel(PanTilt pantilt) const override;
  Size resolution() const override;
  std::unique_ptr<calibration::CameraCalibration> Clone() const override;

  // Throws RuntimeErrorWithStackTrace for a zoom below 1 or a pan/tilt outside the range.
  Rect2f PTZ2PixelsRect2f(const PTZ& ptz, float aspect) const;
  AngularRect PTZ2AngularRect2f(const PTZ& ptz, float aspect) const;
  PTZ AngularRect2f2PTZ(const AngularRect& rect) const;

  const linear_calibration::LinearCalibration& model() const { return model_; }

 private:
  linear_calibration::LinearCalibration model_;
};

class HVX_API LinearMultizoomCameraCalibration : public calibration::MultizoomCameraCalibration {
 public:
  LinearMultizoomCameraCalibration(Size resolution, PanTilt min_pantilt, PanTilt max_pantilt);
  ~LinearMultizoomCameraCalibration() override;

  // Every operation with a zoom throws LogicErrorWithStackTrace unless it equals 1.
  PanTilt PixelToPanTilt(Point2f pixel, float zoom) const override;
  Point2f PanTiltToPixel(PanTilt pantilt, float zoom) const override;
  // Valid as long as this object.
  const calibration::CameraCalibration& CalibrationFor(float zoom) const override;
  Size resolution() const override;
  std::unique_ptr<calibration::MultizoomCameraCalibration> Clone() const override;
  // 1 alone.
  std::vector<float> AvailableCalibrationZoomValues() const override;

  static void ZoomValidCheck(float zoom);

 private:
  PanTilt min_pantilt_;
  PanTilt max_pantilt_;
  LinearCameraCalibration calibration_;
};

}  // namespace hvx::keen_frame
