// The camera control interfaces' anchors and the standard pan/tilt/zoom control.
#include "hvx/camera/ptz_control.hpp"

namespace hvx {

// Anchors the control interfaces and combines a pan/tilt control and a zoom control into one
// PTZControl. Each call is split between the two parts and their answers are joined into one PTZ,
// with no state kept besides the two shared pointers. Both must be non-null whenever a value is
// read or set.
PTZControl::~PTZControl() = default;
void PTZControl::VTableAncor() {}
PanTiltControl::~PanTiltControl() = default;
void PanTiltControl::VTableAncor() {}
ZoomControl::~ZoomControl() = default;
void ZoomControl::VTableAncor() {}
SpeedControl::~SpeedControl() = default;
void SpeedControl::VTableAncor() {}
FocusControl::~FocusControl() = default;
void FocusControl::VTableAncor() {}

StandardPTZControl::StandardPTZControl(std::shared_ptr<PanTiltControl> pan_tilt, std::shared_ptr<ZoomControl> zoom)
    : pan_tilt_(std::move(pan_tilt)), zoom_(std::move(zoom)) {}

// Zoom is released before pan/tilt, whatever order the members are declared in.
StandardPTZControl::~StandardPTZControl() {
  zoom_.reset();
  pan_tilt_.reset();
}

PTZ StandardPTZControl::Get() const {
  PanTilt pan_tilt = pan_tilt_->Get();
  return {pan_tilt.pan, pan_tilt.tilt, zoom_->Get()};
}

PTZ StandardPTZControl::Set(PTZ value) {
  // A separate statement makes pan/tilt finish before zoom starts; if it throws, zoom stays
  // untouched. The result carries what the parts returned, not the request.
  PanTilt pan_tilt = pan_tilt_->Set({value.pan, value.tilt});
  return {pan_tilt.pan, pan_tilt.tilt, zoom_->Set(value.zoom)};
}

PTZ StandardPTZControl::Min() const {
  PanTilt pan_tilt = pan_tilt_->Min();
  return {pan_tilt.pan, pan_tilt.tilt, zoom_->Min()};
}

PTZ StandardPTZControl::Max() const {
  PanTilt pan_tilt = pan_tilt_->Max();
  return {pan_tilt.pan, pan_tilt.tilt, zoom_->Max()};
}

PTZ StandardPTZControl::Default() const {
  PanTilt pan_tilt = pan_tilt_->Default();
  return {pan_tilt.pan, pan_tilt.tilt, zoom_->Default()};
}

void StandardPTZControl::SetPanTiltControl(std::shared_ptr<PanTiltControl> pan_tilt) { pan_tilt_ = std::move(pan_tilt); }

void StandardPTZControl::SetZoomControl(std::shared_ptr<ZoomControl> zoom) { zoom_ = std::move(zoom); }

}  // namespace hvx
