// The camera controls the auto-framing stack moves and adjusts a camera through, whatever its
// transport, and one pan/tilt/zoom control made of a pan/tilt and a zoom control. Set returns
// the value applied, which may differ from the one asked for.
#pragma once

#include <cstdint>
#include <memory>

#include "hvx/camera/camera_types.hpp"
#include "hvx/core/export.hpp"

namespace hvx {

// Every control has an out-of-line VTableAncor here, so that its virtual table and type
// information exist once, in this library, for all implementations.
class HVX_API PTZControl {
 public:
  virtual PTZ Get() const = 0;
  virtual PTZ Set(PTZ value) = 0;
  virtual PTZ Min() const = 0;
  virtual PTZ Max() const = 0;
  virtual PTZ Default() const = 0;
  virtual ~PTZControl();
  virtual void VTableAncor();
};

class HVX_API PanTiltControl {
 public:
  virtual PanTilt Get() const = 0;
  virtual PanTilt Set(PanTilt value) = 0;
  virtual PanTilt Min() const = 0;
  virtual PanTilt Max() const = 0;
  virtual PanTilt Default() const = 0;
  virtual ~PanTiltControl();
  virtual void VTableAncor();
};

class HVX_API ZoomControl {
 public:
  virtual float Get() const = 0;
  virtual float Set(float value) = 0;
  virtual float Min() const = 0;
  virtual float Max() const = 0;
  virtual float Default() const = 0;
  virtual ~ZoomControl();
  virtual void VTableAncor();
};

class HVX_API SpeedControl {
 public:
  virtual float Get() const = 0;
  virtual float Set(float value) = 0;
  virtual float Min() const = 0;
  virtual float Max() const = 0;
  virtual float Default() const = 0;
  virtual ~SpeedControl();
  virtual void VTableAncor();
};

class HVX_API FocusControl {
 public:
  virtual bool IsAuto() const = 0;
  virtual void SetAuto(bool on) = 0;
  virtual std::int16_t Get() const = 0;
  virtual std::int16_t Set(std::int16_t value) = 0;
  virtual std::int16_t Min() const = 0;
  virtual std::int16_t Max() const = 0;
  virtual std::int16_t Default() const = 0;
  virtual ~FocusControl();
  virtual void VTableAncor();
};

// Pan/tilt first, then zoom; no checks, limits or caching of its own.
class HVX_API StandardPTZControl : public PTZControl {
 public:
  StandardPTZControl(std::shared_ptr<PanTiltControl> pan_tilt, std::shared_ptr<ZoomControl> zoom);
  PTZ Get() const override;
  PTZ Set(PTZ value) override;
  PTZ Min() const override;
  PTZ Max() const override;
  PTZ Default() const override;
  ~StandardPTZControl() override;

  void SetPanTiltControl(std::shared_ptr<PanTiltControl> pan_tilt);
  void SetZoomControl(std::shared_ptr<ZoomControl> zoom);

 private:
  std::shared_ptr<PanTiltControl> pan_tilt_;
  std::shared_ptr<ZoomControl> zoom_;
};

}  // namespace hvx
