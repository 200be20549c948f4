// The calibration interfaces' key functions, the zoom functions and the linear calibrations.
#include <algorithm>

#include "hvx/calibration/camera_calibration.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/number_text.hpp"
#include "hvx/keen_frame/linear_camera_calibration.hpp"

namespace hvx::calibration {

// Splits a total zoom into digital and optical factors, maps points of a digitally zoomed frame
// back to the full frame, and adapts the linear model to the calibration interfaces. The
// single-frame adapter converts its arguments to the model's own records, calls it and converts
// the result back, throwing the text of a filled error slot. The multi-zoom adapter checks that
// the zoom is 1 and then passes the call to the one single-frame adapter it holds. No method
// changes an object after construction, so calls need no order.
CameraCalibration::~CameraCalibration() = default;
// A pure virtual destructor still needs a body, since the destructors of derived classes call it.
MultizoomCameraCalibration::~MultizoomCameraCalibration() = default;

namespace utils {

// With digital-first 2, maximum optical 4 and total 10, first is 2, optical is min(4, 10 / 2) = 4
// and digital is 10 / 4 = 2.5. The total must not be 0, as it ends up as a divisor.
std::pair<float, float> CalculateZoomComponents(float digital_first_zoom, float max_optical_zoom, float total_zoom) {
  float first = std::min(total_zoom, digital_first_zoom);
  float optical = std::min(max_optical_zoom, total_zoom / first);
  // Dividing the total again, instead of returning first, moves what the optics cannot reach into
  // the digital part and keeps the product equal to the total.
  float digital = total_zoom / optical;
  return {digital, optical};
}

Point2f ZoomedPixelToFullSizeFrame(Point2f p, Size size, float zoom) {
  const float cx = static_cast<float>(size.width) / 2, cy = static_cast<float>(size.height) / 2;
  // Shrinks the distance from the centre by the zoom: at zoom 2 on 1920x1080, (0, 0) gives (-960 /
  // 2 + 960, -540 / 2 + 540) = (480, 270).
  return {(p.x - cx) / zoom + cx, (p.y - cy) / zoom + cy};
}

}  // namespace utils
}  // namespace hvx::calibration

namespace hvx::keen_frame {
namespace lc = linear_calibration;
namespace {

lc::PanTilt ToModel(PanTilt v) { return {v.pan, v.tilt}; }
PanTilt FromModel(lc::PanTilt v) { return {v.pan, v.tilt}; }

// The model's result, or its error thrown.
template <typename T>
T Checked(T result, const lc::Error& error) {
  if (error.error() != nullptr) throw RuntimeErrorWithStackTrace(error.error());
  return result;
}

}  // namespace

LinearCameraCalibration::LinearCameraCalibration(Size resolution, PanTilt min_pantilt, PanTilt max_pantilt)
    : model_({resolution.width, resolution.height}, ToModel(min_pantilt), ToModel(max_pantilt)) {}
LinearCameraCalibration::LinearCameraCalibration(const lc::LinearCalibration& model) : model_(model) {}
LinearCameraCalibration::~LinearCameraCalibration() = default;

PanTilt LinearCameraCalibration::PixelToPanTilt(Point2f pixel) const {
  lc::Error error;
  // Checked takes the slot by reference and reads it in its body, so the model call has filled it
  // by then, whichever argument is evaluated first.
  return FromModel(Checked(model_.PixelToPanTilt({pixel.x, pixel.y}, error), error));
}

Point2f LinearCameraCalibration::PanTiltToPixel(PanTilt pantilt) const {
  lc::Error error;
  // The slot is only there for the signature: the model clamps instead of failing, so Checked is
  // not needed.
  lc::Point2f p = model_.PanTiltToPixel(ToModel(pantilt), error);
  return {p.x, p.y};
}

Size LinearCameraCalibration::resolution() const { return {model_.resolution().width, model_.resolution().height}; }

std::unique_ptr<calibration::CameraCalibration> LinearCameraCalibration::Clone() const {
  return std::make_unique<LinearCameraCalibration>(model_);
}

Rect2f LinearCameraCalibration::PTZ2PixelsRect2f(const PTZ& ptz, float aspect) const {
  lc::Error error;
  lc::Rect2f r = Checked(model_.PTZ2PixelsRect2f({ptz.pan, ptz.tilt, ptz.zoom}, aspect, error), error);
  return {r.x, r.y, r.width, r.height};
}

AngularRect LinearCameraCalibration::PTZ2AngularRect2f(const PTZ& ptz, float aspect) const {
  lc::AngularRect r = model_.PTZ2AngularRect2f({ptz.pan, ptz.tilt, ptz.zoom}, aspect);
  return {FromModel(r.bottom_left), FromModel(r.top_right)};
}

PTZ LinearCameraCalibration::AngularRect2f2PTZ(const AngularRect& rect) const {
  lc::PTZ p = model_.AngularRect2f2PTZ({ToModel(rect.bottom_left), ToModel(rect.top_right)});
  return {p.pan, p.tilt, p.zoom};
}

LinearMultizoomCameraCalibration::LinearMultizoomCameraCalibration(Size resolution, PanTilt min_pantilt,
                                                                   PanTilt max_pantilt)
    : min_pantilt_(min_pantilt), max_pantilt_(max_pantilt), calibration_(resolution, min_pantilt, max_pantilt) {}
LinearMultizoomCameraCalibration::~LinearMultizoomCameraCalibration() = default;

void LinearMultizoomCameraCalibration::ZoomValidCheck(float zoom) {
  // A relative comparison, so rounding noise such as 1.000001 still passes as 1.
  if (!RelativelyEqual(zoom, 1.0f)) {
    throw LogicErrorWithStackTrace("Linear Calibration supports only zoom equal to 1.0, got: " +
                                   FloatToStringImpl(zoom, 2));
  }
}

PanTilt LinearMultizoomCameraCalibration::PixelToPanTilt(Point2f pixel, float zoom) const {
  ZoomValidCheck(zoom);
  return calibration_.PixelToPanTilt(pixel);
}

Point2f LinearMultizoomCameraCalibration::PanTiltToPixel(PanTilt pantilt, float zoom) const {
  ZoomValidCheck(zoom);
  return calibration_.PanTiltToPixel(pantilt);
}

const calibration::CameraCalibration& LinearMultizoomCameraCalibration::CalibrationFor(float zoom) const {
  ZoomValidCheck(zoom);
  return calibration_;
}

Size LinearMultizoomCameraCalibration::resolution() const { return calibration_.resolution(); }

std::unique_ptr<calibration::MultizoomCameraCalibration> LinearMultizoomCameraCalibration::Clone() const {
  // The limits are stored beside the calibration for this rebuild.
  return std::make_unique<LinearMultizoomCameraCalibration>(resolution(), min_pantilt_, max_pantilt_);
}

std::vector<float> LinearMultizoomCameraCalibration::AvailableCalibrationZoomValues() const { return {1.0f}; }

}  // namespace hvx::keen_frame
