// The interfaces of the auto-framing service. The daemon implements MainstreamControl on its
// camera device and NotificationReceiver on its snapshot protocol; each is held through a
// std::shared_ptr of the interface.
#pragma once

#include "hvx/camera/ptz_control.hpp"
#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/keen_frame/api_types.hpp"

namespace hvx::keen_frame {

class HVX_API MainstreamControl {
 public:
  virtual ~MainstreamControl();
  // Owned by the implementing object; a user needing shared ownership aliases the owner's pointer.
  virtual PTZControl& ptz_control() = 0;
  virtual Size mainstream_resolution() const = 0;
  virtual bool is_camera_moving() const = 0;
  virtual VerticalOrientation physical_orientation() const = 0;
};

// Events the camera reports to the driver of its snapshot protocol.
class HVX_API NotificationReceiver {
 public:
  virtual ~NotificationReceiver();
  virtual void NotifyMainstreamStart() = 0;
  virtual void NotifyMainstreamStop() = 0;
  virtual void NotifyMainstreamStopNoResolutionChange() = 0;
  virtual void RequestActivation() = 0;
  // Forwards to RequestActivation.
  virtual void NotifyActivationRequested();
  virtual void RequestKeenframeMovementPause() = 0;
  // Forwards to RequestKeenframeMovementPause.
  virtual void NotifyPause();
  virtual void NotifyVideoMute() = 0;
  virtual void NotifyVideoUnMute() = 0;
  virtual void NotifyPTZMovementStart() = 0;
  virtual void NotifyPTZMovementEnd() = 0;
  virtual void NotifyCropAssistModeChanged() = 0;
};

// The interfaces below have no implementer and no caller anywhere in the system: only their
// number and order of operations are fixed, so their operations are placeholders until one gets
// a user that gives them names and signatures.

class HVX_API Service {
 public:
  virtual ~Service();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
  virtual void Placeholder3() = 0;
  virtual void Placeholder4() = 0;
  virtual void Placeholder5() = 0;
  virtual void Placeholder6() = 0;
  virtual void Placeholder7() = 0;
  virtual void Placeholder8() = 0;
  virtual void Placeholder9() = 0;
  virtual void Placeholder10() = 0;
  virtual void Placeholder11() = 0;
  virtual void Placeholder12() = 0;
  virtual void Placeholder13() = 0;
  virtual void Placeholder14() = 0;
  virtual void Placeholder15() = 0;
  virtual void Placeholder16() = 0;
  virtual void Placeholder17() = 0;
  virtual void Placeholder18() = 0;
  virtual void Placeholder19() = 0;
  virtual void Placeholder20() = 0;
  virtual void Placeholder21() = 0;
  virtual void Placeholder22() = 0;
  virtual void Placeholder23() = 0;
  virtual void Placeholder24() = 0;
  virtual void Placeholder25() = 0;
  virtual void Placeholder26() = 0;
};

class HVX_API MetricsProvider {
 public:
  virtual ~MetricsProvider();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
  virtual void Placeholder3() = 0;
};

class HVX_API InternalSettingsProvider {
 public:
  virtual ~InternalSettingsProvider();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
  virtual void Placeholder3() = 0;
};

class HVX_API ZoneControl {
 public:
  virtual ~ZoneControl();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
  virtual void Placeholder3() = 0;
  virtual void Placeholder4() = 0;
  virtual void Placeholder5() = 0;
  virtual void Placeholder6() = 0;
  virtual void Placeholder7() = 0;
};

class HVX_API SpeakerTrackingService {
 public:
  virtual ~SpeakerTrackingService();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
  virtual void Placeholder3() = 0;
  virtual void Placeholder4() = 0;
  virtual void Placeholder5() = 0;
  virtual void Placeholder6() = 0;
};

class HVX_API GridViewService {
 public:
  virtual ~GridViewService();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
  virtual void Placeholder3() = 0;
  virtual void Placeholder4() = 0;
  virtual void Placeholder5() = 0;
};

class HVX_API GridViewControl {
 public:
  virtual ~GridViewControl();
  virtual void Placeholder1() = 0;
  virtual void Placeholder2() = 0;
};

class HVX_API MainstreamFramingStateService {
 public:
  virtual ~MainstreamFramingStateService();
  virtual void Placeholder1() = 0;
};

class HVX_API MainstreamProcessorService {
 public:
  virtual ~MainstreamProcessorService();
  virtual void Placeholder1() = 0;
};

class HVX_API ExternalDataConsumer {
 public:
  virtual ~ExternalDataConsumer();
  virtual void Placeholder1() = 0;
};

}  // namespace hvx::keen_frame
