// The lens-distortion calibration: the radial-tangential model in the parameterisation of
// OpenCV's camera calibration, for one optical zoom plus a digital zoom, and up to five such
// calibrations over a camera's optical zoom range, interpolated between.
#pragma once

#include <optional>

#include "hvx/calibration/camera_calibration.hpp"
#include "hvx/core/export.hpp"
#include "hvx/core/utility.hpp"

namespace hvx::rad_tan_transform {

struct OpticalParams {
  float fx = 0, fy = 0;          // focal lengths in pixels
  float k1 = 0, k2 = 0, k3 = 0;  // radial
  float p1 = 0, p2 = 0;          // tangential
  float cx = 0, cy = 0;          // principal point
  friend bool operator==(const OpticalParams&, const OpticalParams&) = default;
};

struct CalibrationInfo {
  OpticalParams params;
  Size resolution;
};

// Five fixed-point steps, without a convergence test.
HVX_API Point2f UndistortNormalized(const OpticalParams& params, Point2f distorted);
// The inverse by two fixed-point steps over UndistortNormalized.
HVX_API Point2f DistortNormalized(const OpticalParams& params, Point2f undistorted);
// Degrees from the frame's centre (not the principal point); tilt grows upwards.
HVX_API PanTilt UndistortedPointToRelativeAngle(const CalibrationInfo& info, Point2f point);
HVX_API Point2f RelativeAngleToUndistortedPoint(const CalibrationInfo& info, PanTilt angle);
// Linear in the zoom, extrapolated outside [z1, z2].
HVX_API OpticalParams InterpolateLinear(float z1, const OpticalParams& p1, float z2, const OpticalParams& p2, float z);

}  // namespace hvx::rad_tan_transform

namespace hvx::calibration {

class HVX_API OpenCVCameraCalibration : public CameraCalibration {
 public:
  OpenCVCameraCalibration(const rad_tan_transform::CalibrationInfo& info, float digital_zoom);
  ~OpenCVCameraCalibration() override;

  PanTilt PixelToPanTilt(Point2f pixel) const override;
  Point2f PanTiltToPixel(PanTilt pantilt) const override;
  Size resolution() const override;
  std::unique_ptr<CameraCalibration> Clone() const override;

  const rad_tan_transform::CalibrationInfo& info() const { return info_; }
  float digital_zoom() const { return 1.0f / scale_; }

 private:
  rad_tan_transform::CalibrationInfo info_;
  float scale_;
  Point2f offset_;
};

class HVX_API MultizoomOpenCVCameraCalibration : public MultizoomCameraCalibration {
 public:
  struct ZoomCalibration {
    rad_tan_transform::OpticalParams params;
    float zoom = 1;
  };
  using Calibrations = LocalVector<ZoomCalibration, 5>;

  // Takes the calibrations over (the source is left empty) and sorts them by zoom. Throws
  // RuntimeErrorWithStackTrace for none and for two of one zoom. The maximum optical zoom is the
  // largest calibration zoom unless given.
  MultizoomOpenCVCameraCalibration(Size resolution, Calibrations&& calibrations, float digital_first_zoom,
                                   std::optional<float> max_optical_zoom = std::nullopt);
  ~MultizoomOpenCVCameraCalibration() override;

  void SetDigitalFirstZoom(float zoom) { digital_first_zoom_ = zoom; }
  // Throws RuntimeErrorWithStackTrace for a zoom of 0 or less and, with one calibration, for
  // another zoom than its own.
  rad_tan_transform::CalibrationInfo CreateCalibrationInfoFor(float optical_zoom) const;
  OpenCVCameraCalibration CreateCalibrationFor(float total_zoom) const;

  PanTilt PixelToPanTilt(Point2f pixel, float zoom) const override;
  Point2f PanTiltToPixel(PanTilt pantilt, float zoom) const override;
  // The reference stays valid as long as the object; its contents change with the next call.
  // Not to be called beside any other use of the object.
  const CameraCalibration& CalibrationFor(float zoom) const override;
  Size resolution() const override;
  std::unique_ptr<MultizoomCameraCalibration> Clone() const override;
  std::vector<float> AvailableCalibrationZoomValues() const override;

  float digital_first_zoom() const { return digital_first_zoom_; }
  float max_optical_zoom() const { return max_optical_zoom_; }

 private:
  Size resolution_;
  Calibrations calibrations_;
  float digital_first_zoom_;
  float max_optical_zoom_ = 1;
  mutable OpenCVCameraCalibration cached_;
};

}  // namespace hvx::calibration
