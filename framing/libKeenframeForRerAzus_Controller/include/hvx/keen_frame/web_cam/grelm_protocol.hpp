// The snapshot protocol between one camera device and its controller service: the camera's
// notifications become calls on an event handler, and while another program streams from the
// camera one polling thread ("KFSnapshots") reads a snapshot about once a second, counts
// consecutive read failures and reports the main stream's resolution when it changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"
#include "hvx/keen_frame/interfaces.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"

namespace hvx::keen_frame::web_cam {

// Called with the protocol's handler lock held: an implementation must not call back into the
// protocol, and queues its work elsewhere.
class GrelmProtocolEventHandler {
 public:
  virtual ~GrelmProtocolEventHandler() = default;
  virtual void OnPtzChange(bool moving) = 0;
  virtual void OnAutoCropStateChange(config::AutoCropState state) = 0;
  virtual void OnStreamStart() = 0;
  virtual void OnStreamStop() = 0;
  // The frame is valid during the call only; the rectangle is always empty.
  virtual void OnSnapshotFrame(const image::Frame& frame, const std::optional<Rect>& rect) = 0;
  virtual void OnResolutionChange(Size resolution) = 0;
  virtual void OnRequestActivation() = 0;
  // From the sixth consecutive failed snapshot read on, once a failure.
  virtual void OnGrelmProtocolError() = 0;
};

class GrelmProtocol : public NotificationReceiver {
 public:
  ~GrelmProtocol() override = default;
  void NotifyMainstreamStart() override {}
  void NotifyMainstreamStop() override {}
  void NotifyMainstreamStopNoResolutionChange() override {}
  void RequestActivation() override {}
  void RequestKeenframeMovementPause() override {}
  void NotifyVideoMute() override {}
  void NotifyVideoUnMute() override {}
  void NotifyPTZMovementStart() override {}
  void NotifyPTZMovementEnd() override {}
  void NotifyCropAssistModeChanged() override {}

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetEventHandler(GrelmProtocolEventHandler* handler) = 0;
  virtual void SetHidErrorCallback(std::function<void(std::string_view)> callback) = 0;
  // Has the next snapshot read at once.
  virtual void GetSnapshot() = 0;
  // Stops polling and gives the device up.
  virtual void DisableFennrickDevice() = 0;

  // Starts the device; throws RuntimeErrorWithStackTrace "Unable to start FennrickDevice".
  static std::unique_ptr<GrelmProtocol> Create(std::shared_ptr<fennrick::FennrickDevice> device);
};

}  // namespace hvx::keen_frame::web_cam
