// The daemon's PTZ output: the camera's own pan, tilt and zoom written to its extension units
// (pan/tilt on the peripheral-control unit, zoom on the video-pipe unit), the ranges of both as a
// PTZ configuration, and the read-only crop-assist property of the peripheral-control unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/uvc/control.hpp"
#include "hvx/uvc/device.hpp"
#include "hvx/uvc/unit_value.hpp"

namespace hvx::keen_frame::web_cam {

// One selector of one extension unit bound to a value type, its minimum, maximum, resolution and
// default read once at construction; a range answer of another length than the type's is refused
// with the type's name as C++ writes it ("unsigned short").
template <typename T>
class UnitValueControl {
 public:
  UnitValueControl(uvc::UnitControl& control, std::uint8_t unit, const std::string& name, std::uint8_t selector);
  uvc::UnitControl& control() const { return *control_; }
  std::uint8_t unit() const { return unit_; }
  std::uint8_t selector() const { return selector_; }
  const T& min() const { return min_; }
  const T& max() const { return max_; }
  const T& res() const { return res_; }
  const T& def() const { return def_; }

 private:
  uvc::UnitControl* control_;
  std::uint8_t unit_;
  std::uint8_t selector_;
  T min_{};
  T max_{};
  T res_{};
  T def_{};
};

class PTZControl {
 public:
  // The camera's unit control must outlive the object.
  PTZControl(UnitValueControl<UVCPanTilt> pan_tilt, UnitValueControl<std::uint16_t> zoom);

  config::PTZConfig GetPTZConfig() const;
  // Zoom first, then pan and tilt; no range check.
  void SetPTZ(const PTZ& ptz);
  // Throws UVCRuntimeError "Short PTZ answer: N bytes" for an answer shorter than the value.
  PTZ GetCurrentPTZ() const;

 private:
  UnitValueControl<UVCPanTilt> pan_tilt_;
  UnitValueControl<std::uint16_t> zoom_;
};

// The PTZ output of an opened camera: pan/tilt on XUPeripheralControl selector 12, zoom on
// XUVideoPipeControl selector 6.
std::unique_ptr<PTZControl> CreateXuPtzControl(const std::shared_ptr<uvc::Device>& camera);
// The same on a camera's unit control and unit information (the camera's control is both).
std::unique_ptr<PTZControl> CreateXuPtzControl(uvc::UnitControl& control, uvc::UnitInfo& info);

class CropAssistProp {
 public:
  CropAssistProp(uvc::UnitControl& control, std::uint8_t unit, std::uint8_t selector)
      : control_(&control), unit_(unit), selector_(selector) {}
  bool IsEnabled() const;

 private:
  uvc::UnitControl* control_;
  std::uint8_t unit_;
  std::uint8_t selector_;
};

std::unique_ptr<CropAssistProp> CreateCropAssistProp(uvc::Control& control);

}  // namespace hvx::keen_frame::web_cam
