// The camera-neutral pan/tilt, zoom, focus and motor-speed controls on UVC unit selectors, either
// the standard camera terminal's or a vendor extension unit's named by its GUID. Pan and tilt
// travel as arc-seconds and are exposed in degrees, zoom as a factor of the camera's minimum;
// every Set returns the value it sent after rounding it to the control's resolution.
#pragma once

#include <cstdint>
#include <memory>

#include "hvx/camera/ptz_control.hpp"
#include "hvx/core/export.hpp"
#include "hvx/core/uuid.hpp"
#include "hvx/usb/usb_id.hpp"
#include "hvx/uvc/unit_value.hpp"

namespace hvx::uvc {

class Device;

// Extension units of the maker's cameras.
HVX_API extern const Uuid XUHarvenixTestDebug;
HVX_API extern const Uuid XUHarvenixDeviceInfo;
HVX_API extern const Uuid XUAitCustom;
HVX_API extern const Uuid XUPeripheralControl;
HVX_API extern const Uuid XUVideoPipeControl;

// Standard camera-terminal selectors.
inline constexpr std::uint8_t CT_FOCUS_ABSOLUTE_CONTROL = 6;
inline constexpr std::uint8_t CT_FOCUS_AUTO_CONTROL = 8;
inline constexpr std::uint8_t CT_ZOOM_ABSOLUTE_CONTROL = 11;
inline constexpr std::uint8_t CT_PANTILT_ABSOLUTE_CONTROL = 13;
// The extension-unit selectors the maker's cameras steer with.
inline constexpr std::uint8_t XU_PERIPHERAL_PANTILT_CONTROL = 12;
inline constexpr std::uint8_t XU_VIDEO_PIPE_ZOOM_CONTROL = 6;

// The cameras whose pan/tilt/zoom live on the extension units.
HVX_API bool IsExtensionUnitPTZCamera(UsbId id);

class HVX_API RawPanTiltControl {
 public:
  virtual ~RawPanTiltControl();
  virtual UVCPanTilt Get() const = 0;
  virtual UVCPanTilt Min() const = 0;
  virtual UVCPanTilt Max() const = 0;
  virtual UVCPanTilt Res() const = 0;
  virtual UVCPanTilt Default() const = 0;
  // Rounds each component to the resolution, sends it and returns what was sent.
  UVCPanTilt Set(UVCPanTilt value);

 protected:
  virtual void DoSet(UVCPanTilt value) = 0;
};

class HVX_API StandardUvcPanTiltControl : public RawPanTiltControl {
 public:
  StandardUvcPanTiltControl(UnitControl& control, UnitInfo& info);
  explicit StandardUvcPanTiltControl(Control& control);
  StandardUvcPanTiltControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector);
  StandardUvcPanTiltControl(Control& control, const Uuid& guid, std::uint8_t selector);
  ~StandardUvcPanTiltControl() override;
  UVCPanTilt Get() const override;
  UVCPanTilt Min() const override { return value_.min(); }
  UVCPanTilt Max() const override { return value_.max(); }
  UVCPanTilt Res() const override { return value_.res(); }
  UVCPanTilt Default() const override { return value_.def(); }

 protected:
  void DoSet(UVCPanTilt value) override;

 private:
  UnitValueControl<UVCPanTilt> value_;
};

class HVX_API PanTiltControl : public hvx::PanTiltControl {
 public:
  PanTiltControl(UnitControl& control, UnitInfo& info);
  explicit PanTiltControl(Control& control);
  PanTiltControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector);
  PanTiltControl(Control& control, const Uuid& guid, std::uint8_t selector);
  ~PanTiltControl() override;
  PanTilt Get() const override;
  // Degrees to arc-seconds (saturated at the signed 32-bit limits), rounded, sent, returned.
  PanTilt Set(PanTilt value) override;
  PanTilt Min() const override;
  PanTilt Max() const override;
  PanTilt Default() const override;

 private:
  StandardUvcPanTiltControl raw_;
};

class HVX_API RawZoomControl {
 public:
  virtual ~RawZoomControl();
  virtual std::uint16_t Get() const = 0;
  virtual std::uint16_t Min() const = 0;
  virtual std::uint16_t Max() const = 0;
  virtual std::uint16_t Res() const = 0;
  virtual std::uint16_t Default() const = 0;
  // Rounds to the resolution (saturating at the largest multiple within 65535), sends, returns.
  std::uint16_t Set(std::uint16_t value);

 protected:
  virtual void DoSet(std::uint16_t value) = 0;
};

class HVX_API StandardUvcZoomControl : public RawZoomControl {
 public:
  StandardUvcZoomControl(UnitControl& control, UnitInfo& info);
  explicit StandardUvcZoomControl(Control& control);
  StandardUvcZoomControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector);
  StandardUvcZoomControl(Control& control, const Uuid& guid, std::uint8_t selector);
  ~StandardUvcZoomControl() override;
  std::uint16_t Get() const override;
  std::uint16_t Min() const override { return value_.min(); }
  std::uint16_t Max() const override { return value_.max(); }
  std::uint16_t Res() const override { return value_.res(); }
  std::uint16_t Default() const override { return value_.def(); }

 protected:
  void DoSet(std::uint16_t value) override;

 private:
  UnitValueControl<std::uint16_t> value_;
};

class HVX_API ZoomControl : public hvx::ZoomControl {
 public:
  ZoomControl(UnitControl& control, UnitInfo& info);
  explicit ZoomControl(Control& control);
  ZoomControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector);
  ZoomControl(Control& control, const Uuid& guid, std::uint8_t selector);
  ~ZoomControl() override;
  float Get() const override;
  // factor × minimum, saturated to 0..65535, rounded, sent; returned as a factor.
  float Set(float value) override;
  float Min() const override;
  float Max() const override;
  float Default() const override;

 private:
  float Unit() const;
  StandardUvcZoomControl raw_;
};

class HVX_API FocusControl : public hvx::FocusControl {
 public:
  FocusControl(UnitControl& control, UnitInfo& info);
  explicit FocusControl(Control& control);
  FocusControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector);
  FocusControl(Control& control, const Uuid& guid, std::uint8_t selector);
  ~FocusControl() override;
  bool IsAuto() const override;
  void SetAuto(bool on) override;
  std::int16_t Get() const override;
  // Turns auto-focus off first.
  std::int16_t Set(std::int16_t value) override;
  std::int16_t Min() const override { return value_.min(); }
  std::int16_t Max() const override { return value_.max(); }
  std::int16_t Default() const override { return value_.def(); }

 private:
  UnitValueControl<std::int16_t> value_;
};

class HVX_API SpeedControl : public hvx::SpeedControl {
 public:
  SpeedControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector);
  SpeedControl(Control& control, const Uuid& guid, std::uint8_t selector);
  ~SpeedControl() override;
  float Get() const override;
  // Refuses a value outside the range; sends its low byte, returns it unchanged.
  float Set(float value) override;
  float Min() const override;
  float Max() const override;
  float Default() const override;

 private:
  UnitValueControl<std::uint8_t> value_;
};

// The pan/tilt/zoom control of a camera: on the extension units for the cameras that have them
// there, on the camera terminal otherwise. The device must outlive the control.
HVX_API StandardPTZControl MakePTZControlFor(Device& device);
HVX_API std::shared_ptr<StandardPTZControl> PTZControlFor(Device& device);
// The control keeps the device alive; empty for an empty pointer.
HVX_API std::shared_ptr<StandardPTZControl> PTZControlForShared(std::shared_ptr<Device> device);

}  // namespace hvx::uvc
