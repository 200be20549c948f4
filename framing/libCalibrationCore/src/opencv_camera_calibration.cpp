// The radial-tangential transform and the lens-distortion calibrations.
#include "hvx/calibration/opencv_camera_calibration.hpp"

#include <algorithm>
#include <cmath>

#include "hvx/core/errors.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx::rad_tan_transform {
namespace {

// Turns pixels of a digitally zoomed frame into angles and back for a lens with radial and
// tangential distortion. A pixel is moved to the full frame, undistorted, and measured as an angle
// from the frame centre; the way back runs these steps in reverse with an approximate inverse of
// the undistortion. Over a zoom range, the total zoom is split into optical and digital parts, the
// lens parameters are interpolated for the optical part, and a single-zoom calibration is built
// from both. The cached calibration is the only state that a const call changes.
constexpr float kDegreesPerRadian = 57.29578f;

}  // namespace

Point2f UndistortNormalized(const OpticalParams& p, Point2f distorted) {
  // Distances from the principal point in units of the focal length, which must therefore be
  // non-zero.
  const float x0 = (distorted.x - p.cx) / p.fx, y0 = (distorted.y - p.cy) / p.fy;
  float x = x0, y = y0;
  // Each pass evaluates the distortion at the current estimate and solves the model for x and y
  // again, starting from the distorted point itself.
  for (int i = 0; i < 5; ++i) {
    const float r2 = x * x + y * y;
    // The reciprocal of 1 + k1 r^2 + k2 r^4 + k3 r^6, in nested form.
    const float icdist = 1 / (1 + ((p.k3 * r2 + p.k2) * r2 + p.k1) * r2);
    const float dx = 2 * p.p1 * x * y + p.p2 * (r2 + 2 * x * x);
    const float dy = p.p1 * (r2 + 2 * y * y) + 2 * p.p2 * x * y;
    // dx, dy and icdist are computed before x changes, so both new coordinates come from the same
    // old estimate.
    x = (x0 - dx) * icdist;
    y = (y0 - dy) * icdist;
  }
  return {x * p.fx + p.cx, y * p.fy + p.cy};
}

Point2f DistortNormalized(const OpticalParams& p, Point2f q) {
  Point2f u = UndistortNormalized(p, q);
  // Steps from q against the shift that undistorting causes, then corrects by what is left. On one
  // axis, if 100 undistorts to 110, d1 is 90; if 90 undistorts to 99, the result is 90 + (100 -
  // 99) = 91.
  Point2f d1{q.x + (q.x - u.x), q.y + (q.y - u.y)};
  Point2f u1 = UndistortNormalized(p, d1);
  return {d1.x + (q.x - u1.x), d1.y + (q.y - u1.y)};
}

PanTilt UndistortedPointToRelativeAngle(const CalibrationInfo& info, Point2f point) {
  const float W = static_cast<float>(info.resolution.width), H = static_cast<float>(info.resolution.height);
  return {std::atan((point.x - W / 2) / info.params.fx) * kDegreesPerRadian,
          std::atan((H / 2 - point.y) / info.params.fy) * kDegreesPerRadian};
}

Point2f RelativeAngleToUndistortedPoint(const CalibrationInfo& info, PanTilt angle) {
  const float W = static_cast<float>(info.resolution.width), H = static_cast<float>(info.resolution.height);
  // The tangent limits this to angles strictly between -90 and 90 degrees.
  return {W / 2 + std::tan(angle.pan / kDegreesPerRadian) * info.params.fx,
          H / 2 - std::tan(angle.tilt / kDegreesPerRadian) * info.params.fy};
}

OpticalParams InterpolateLinear(float z1, const OpticalParams& p1, float z2, const OpticalParams& p2, float z) {
  // Returning the stored parameters at either end keeps them exact, free of rounding. The third
  // check prevents a division by zero when both zooms coincide.
  if (RelativelyEqual(z, z1)) return p1;
  if (RelativelyEqual(z, z2)) return p2;
  if (RelativelyEqual(z1, z2)) return p1;
  // For zooms 1 and 3, a request for 4 gives t = 1.5, so focal lengths 1000 and 3000 extrapolate
  // to 4000.
  const float t = (z - z1) / (z2 - z1);
  auto mix = [t](float a, float b) { return a + (b - a) * t; };
  return {mix(p1.fx, p2.fx), mix(p1.fy, p2.fy), mix(p1.k1, p2.k1), mix(p1.k2, p2.k2), mix(p1.k3, p2.k3),
          mix(p1.p1, p2.p1), mix(p1.p2, p2.p2), mix(p1.cx, p2.cx), mix(p1.cy, p2.cy)};
}

}  // namespace hvx::rad_tan_transform

namespace hvx::calibration {
namespace rt = rad_tan_transform;

OpenCVCameraCalibration::OpenCVCameraCalibration(const rt::CalibrationInfo& info, float digital_zoom)
    : info_(info), scale_(1.0f / digital_zoom) {
  // Scaling about the frame centre: at digital zoom 2 on 1920x1080 the scale is 0.5 and the offset
  // (480, 270), which is the full-frame point shown at the zoomed frame's (0, 0).
  offset_ = {(1 - scale_) * (static_cast<float>(info.resolution.width) / 2),
             (1 - scale_) * (static_cast<float>(info.resolution.height) / 2)};
}
OpenCVCameraCalibration::~OpenCVCameraCalibration() = default;

PanTilt OpenCVCameraCalibration::PixelToPanTilt(Point2f pixel) const {
  Point2f q{offset_.x + scale_ * pixel.x, offset_.y + scale_ * pixel.y};
  return rt::UndistortedPointToRelativeAngle(info_, rt::UndistortNormalized(info_.params, q));
}

Point2f OpenCVCameraCalibration::PanTiltToPixel(PanTilt pantilt) const {
  Point2f d = rt::DistortNormalized(info_.params, rt::RelativeAngleToUndistortedPoint(info_, pantilt));
  // Undoes the offset and scale last, because the lens model works in full-frame pixels.
  return {(d.x - offset_.x) / scale_, (d.y - offset_.y) / scale_};
}

Size OpenCVCameraCalibration::resolution() const { return info_.resolution; }

std::unique_ptr<CameraCalibration> OpenCVCameraCalibration::Clone() const {
  // The constructor expects a zoom, so the stored scale is inverted again.
  return std::make_unique<OpenCVCameraCalibration>(info_, 1.0f / scale_);
}

// cached_ has no default constructor, so it starts with zero focal lengths; CalibrationFor, its
// only reader, assigns it before handing it out.
MultizoomOpenCVCameraCalibration::MultizoomOpenCVCameraCalibration(Size resolution, Calibrations&& calibrations,
                                                                   float digital_first_zoom,
                                                                   std::optional<float> max_optical_zoom)
    : resolution_(resolution),
      calibrations_(std::move(calibrations)),
      digital_first_zoom_(digital_first_zoom),
      cached_(rt::CalibrationInfo{{}, resolution}, 1.0f) {
  // A move alone may leave moved-from elements in the source, so it is emptied explicitly.
  calibrations.clear();
  if (calibrations_.empty()) {
    throw RuntimeErrorWithStackTrace("MultizoomOpenCVCameraCalibration: required at least one calibration, got none");
  }
  // The sorted order is relied on by the duplicate check on neighbours, by back() as the largest
  // zoom and by the interval search.
  std::stable_sort(calibrations_.begin(), calibrations_.end(),
                   [](const ZoomCalibration& a, const ZoomCalibration& b) { return a.zoom < b.zoom; });
  for (std::size_t i = 0; i + 1 < calibrations_.size(); ++i) {
    if (RelativelyEqual(calibrations_[i].zoom, calibrations_[i + 1].zoom)) {
      throw RuntimeErrorWithStackTrace(
          "OpenCvCameraCalibration: failed to load calibration: multiple calibrations for zoom " +
          FloatToStringImpl(calibrations_[i].zoom, 2));
    }
  }
  max_optical_zoom_ = max_optical_zoom.value_or(calibrations_.back().zoom);
}

MultizoomOpenCVCameraCalibration::~MultizoomOpenCVCameraCalibration() = default;

rt::CalibrationInfo MultizoomOpenCVCameraCalibration::CreateCalibrationInfoFor(float z) const {
  if (z <= 0) {
    throw RuntimeErrorWithStackTrace("MultizoomOpenCVCameraCalibration: cannot estimate calibration non-positive zoom " +
                                     FloatToStringImpl(z, 2));
  }
  const std::size_t n = calibrations_.size();
  if (n == 1) {
    // One calibration gives no slope to interpolate along, so only its own zoom can be served.
    if (!RelativelyEqual(z, calibrations_[0].zoom)) {
      throw RuntimeErrorWithStackTrace("MultizoomOpenCVCameraCalibration: requested calibration for zoom " +
                                       FloatToStringImpl(z, 2) + " but available only for " +
                                       FloatToStringImpl(calibrations_[0].zoom, 2));
    }
    return {calibrations_[0].params, resolution_};
  }
  // i is the upper end of the interval. The loop tries the inner zooms only, so values beyond
  // either end use the nearest pair and are extrapolated: with 1, 2 and 4, zoom 1.5 takes the pair
  // 1 and 2, and zoom 6 the pair 2 and 4.
  std::size_t i = n - 1;
  for (std::size_t k = 1; k + 1 < n; ++k) {
    if (z <= calibrations_[k].zoom) {
      i = k;
      break;
    }
  }
  return {rt::InterpolateLinear(calibrations_[i - 1].zoom, calibrations_[i - 1].params, calibrations_[i].zoom,
                                calibrations_[i].params, z),
          resolution_};
}

OpenCVCameraCalibration MultizoomOpenCVCameraCalibration::CreateCalibrationFor(float total_zoom) const {
  auto [digital, optical] = utils::CalculateZoomComponents(digital_first_zoom_, max_optical_zoom_, total_zoom);
  return OpenCVCameraCalibration(CreateCalibrationInfoFor(optical), digital);
}

PanTilt MultizoomOpenCVCameraCalibration::PixelToPanTilt(Point2f pixel, float zoom) const {
  // Uses a temporary, not cached_, so references obtained from CalibrationFor keep their contents.
  return CreateCalibrationFor(zoom).PixelToPanTilt(pixel);
}

Point2f MultizoomOpenCVCameraCalibration::PanTiltToPixel(PanTilt pantilt, float zoom) const {
  return CreateCalibrationFor(zoom).PanTiltToPixel(pantilt);
}

const CameraCalibration& MultizoomOpenCVCameraCalibration::CalibrationFor(float zoom) const {
  cached_ = CreateCalibrationFor(zoom);
  return cached_;
}

Size MultizoomOpenCVCameraCalibration::resolution() const { return resolution_; }

std::unique_ptr<MultizoomCameraCalibration> MultizoomOpenCVCameraCalibration::Clone() const {
  // The constructor empties the list it is given, so it gets a copy and this object keeps its own.
  Calibrations copy = calibrations_;
  return std::make_unique<MultizoomOpenCVCameraCalibration>(resolution_, std::move(copy), digital_first_zoom_);
}

std::vector<float> MultizoomOpenCVCameraCalibration::AvailableCalibrationZoomValues() const {
  std::vector<float> zooms;
  for (const ZoomCalibration& c : calibrations_) zooms.push_back(c.zoom);
  return zooms;
}

}  // namespace hvx::calibration
