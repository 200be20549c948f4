/*
 * Wraps frame getters in other frame getters, so that a plain frame source can also serve as one
 * that reports a PTZ position. The proxies share ownership of what they wrap and hand each
 * operation on to it, so whether they run is decided by the wrapped getter. The PTZ proxy takes
 * its frames from one getter and asks an optional second one whether a frame can be requested and
 * is decent. The factories at the end build a variant that reports one constant position.
 */
#include "hvx/image/camera_frame_getter.hpp"

#include <utility>

#include "hvx/core/errors.hpp"

namespace hvx::image {

CameraFrameGetter::~CameraFrameGetter() = default;
bool CameraFrameGetter::can_frame_be_requested() const { return true; }
bool CameraFrameGetter::is_frame_decent() const { return can_frame_be_requested(); }

PtzCameraFrameGetter::~PtzCameraFrameGetter() = default;

bool PtzCameraFrameGetter::GetCurrentFrame(AllocatableFrame& frame, PTZ& ptz) {
  // The check comes before the hook, so from here an override of DoGetCurrentFrame is entered only
  // while started. Asking too early throws instead of returning false.
  if (!IsStarted()) throw LogicErrorWithStackTrace("Cannot get Frame, FrameGetter is not running");
  return DoGetCurrentFrame(frame, ptz);
}

// The pointer is stored unchecked and the forwarding methods dereference it, so it must not be
// null.
CameraFrameGetterProxy::CameraFrameGetterProxy(std::shared_ptr<IOnDemandFrameGetter> frame_getter)
    : frame_getter(std::move(frame_getter)) {}
CameraFrameGetterProxy::~CameraFrameGetterProxy() = default;
void CameraFrameGetterProxy::DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const {
  frame_getter->DoGetSupportedColorFormats(formats);
}
void CameraFrameGetterProxy::DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat format) const {
  frame_getter->DoGetSupportedResolutions(sizes, format);
}
void CameraFrameGetterProxy::DoSetFPSHint(float fps) { frame_getter->SetFPSHint(fps); }
bool CameraFrameGetterProxy::DoStart(ColorFormat format, const Size& size) {
  frame_getter->Start(format, size);
  // Success is judged by the state of the wrapped getter after the call, not by anything Start may
  // return.
  return frame_getter->IsStarted();
}
video::CaptureFormat CameraFrameGetterProxy::DoGetActiveConfig() const { return frame_getter->GetActiveConfig(); }
bool CameraFrameGetterProxy::DoGetCurrentFrame(AllocatableFrame& frame) { return frame_getter->GetCurrentFrame(frame); }
void CameraFrameGetterProxy::DoStop() { frame_getter->Stop(); }

PtzCameraProxyFrameGetter::PtzCameraProxyFrameGetter(std::shared_ptr<CameraFrameGetter> camera_getter,
                                                     std::shared_ptr<IOnDemandFrameGetter> frame_getter)
    : camera_getter(std::move(camera_getter)), frame_getter(std::move(frame_getter)) {}
// Resetting by hand fixes the order; left to the language, members go in reverse order of
// declaration. Each reset drops only this object's share, so a getter also held elsewhere lives
// on.
PtzCameraProxyFrameGetter::~PtzCameraProxyFrameGetter() {
  // The frame source goes first, as the camera may be what feeds it.
  frame_getter.reset();
  camera_getter.reset();
}
void PtzCameraProxyFrameGetter::DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const {
  frame_getter->DoGetSupportedColorFormats(formats);
}
void PtzCameraProxyFrameGetter::DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat format) const {
  frame_getter->DoGetSupportedResolutions(sizes, format);
}
bool PtzCameraProxyFrameGetter::can_frame_be_requested() const {
  // camera_getter may be null, and then a frame can always be requested. frame_getter has no such
  // fallback and must be set.
  return camera_getter ? camera_getter->can_frame_be_requested() : true;
}
bool PtzCameraProxyFrameGetter::is_frame_decent() const {
  return camera_getter ? camera_getter->is_frame_decent() : can_frame_be_requested();
}
void PtzCameraProxyFrameGetter::DoSetFPSHint(float fps) { frame_getter->SetFPSHint(fps); }
bool PtzCameraProxyFrameGetter::DoStart(ColorFormat format, const Size& size) {
  frame_getter->Start(format, size);
  return frame_getter->IsStarted();
}
video::CaptureFormat PtzCameraProxyFrameGetter::DoGetActiveConfig() const { return frame_getter->GetActiveConfig(); }
bool PtzCameraProxyFrameGetter::DoGetCurrentFrame(AllocatableFrame& frame) { return frame_getter->GetCurrentFrame(frame); }
void PtzCameraProxyFrameGetter::DoStop() { frame_getter->Stop(); }

namespace {

class FixedPositionCameraFrameGetter : public PtzCameraProxyFrameGetter {
 public:
  FixedPositionCameraFrameGetter(std::shared_ptr<CameraFrameGetter> camera_getter,
                                 std::shared_ptr<IOnDemandFrameGetter> frame_getter, PTZ position)
      : PtzCameraProxyFrameGetter(std::move(camera_getter), std::move(frame_getter)), fixed_ptz(position) {}

 protected:
  using PtzCameraProxyFrameGetter::DoGetCurrentFrame;
  // The using-declaration above keeps the one-argument overload visible, which this two-argument
  // override would otherwise hide.
  bool DoGetCurrentFrame(AllocatableFrame& frame, PTZ& ptz) override {
    // The position holds whether a frame comes or not.
    ptz = fixed_ptz;
    return frame_getter->GetCurrentFrame(frame);
  }

 private:
  PTZ fixed_ptz;
};

}  // namespace

std::shared_ptr<PtzCameraFrameGetter> MakeFixedPositionCameraFrameGetter(std::shared_ptr<IOnDemandFrameGetter> getter,
                                                                         PTZ position) {
  // A null getter gives a null result, which callers must check for. No camera is passed on below,
  // so both frame questions answer true.
  if (!getter) return nullptr;
  return std::make_shared<FixedPositionCameraFrameGetter>(nullptr, std::move(getter), position);
}

std::shared_ptr<PtzCameraFrameGetter> MakeFixedPositionCameraFrameGetter(std::shared_ptr<CameraFrameGetter> getter,
                                                                         PTZ position) {
  if (!getter) return nullptr;
  // One object fills both roles, so this copy has to be taken before getter is moved from in the
  // next statement.
  std::shared_ptr<IOnDemandFrameGetter> frames = getter;
  return std::make_shared<FixedPositionCameraFrameGetter>(std::move(getter), std::move(frames), position);
}

}  // namespace hvx::image
