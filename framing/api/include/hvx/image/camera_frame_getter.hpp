// Frame getters of cameras: whether a frame may be asked for now and whether the frames are good
// enough to use, the PTZ position each frame was taken at, proxies that give a plain frame getter
// these capabilities, and a wrapper for a camera that does not move.
#pragma once

#include <memory>
#include <vector>

#include "hvx/camera/camera_types.hpp"
#include "hvx/core/export.hpp"
#include "hvx/image/frame_getter.hpp"

namespace hvx::image {

class HVX_API CameraFrameGetter : public OnDemandFrameGetterBase {
 public:
  ~CameraFrameGetter() override;
  // True unless the camera says otherwise.
  virtual bool can_frame_be_requested() const;
  // Whatever can_frame_be_requested answers, unless the camera says otherwise.
  virtual bool is_frame_decent() const;
};

class HVX_API PtzCameraFrameGetter : public CameraFrameGetter {
 public:
  ~PtzCameraFrameGetter() override;
  using OnDemandFrameGetterBase::GetCurrentFrame;
  // The frame and the position it was taken at; throws hvx::LogicErrorWithStackTrace when the
  // getter is not started, leaving both untouched.
  bool GetCurrentFrame(AllocatableFrame& frame, PTZ& ptz);

 protected:
  using OnDemandFrameGetterBase::DoGetCurrentFrame;
  virtual bool DoGetCurrentFrame(AllocatableFrame& frame, PTZ& ptz) = 0;
};

// Forwards every hook to the public operations of the wrapped getter, which keeps its own state
// and checks.
class HVX_API CameraFrameGetterProxy : public CameraFrameGetter {
 public:
  explicit CameraFrameGetterProxy(std::shared_ptr<IOnDemandFrameGetter> frame_getter);
  ~CameraFrameGetterProxy() override;
  void DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const override;
  void DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat format) const override;

 protected:
  void DoSetFPSHint(float fps) override;
  bool DoStart(ColorFormat format, const Size& size) override;
  video::CaptureFormat DoGetActiveConfig() const override;
  bool DoGetCurrentFrame(AllocatableFrame& frame) override;
  void DoStop() override;

  std::shared_ptr<IOnDemandFrameGetter> frame_getter;
};

// The same forwarding for PTZ cameras; camera_getter, when set, answers the camera questions.
// Both may be one object.
class HVX_API PtzCameraProxyFrameGetter : public PtzCameraFrameGetter {
 public:
  PtzCameraProxyFrameGetter(std::shared_ptr<CameraFrameGetter> camera_getter,
                            std::shared_ptr<IOnDemandFrameGetter> frame_getter);
  ~PtzCameraProxyFrameGetter() override;
  void DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const override;
  void DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat format) const override;
  bool can_frame_be_requested() const override;
  bool is_frame_decent() const override;

 protected:
  using PtzCameraFrameGetter::DoGetCurrentFrame;
  void DoSetFPSHint(float fps) override;
  bool DoStart(ColorFormat format, const Size& size) override;
  video::CaptureFormat DoGetActiveConfig() const override;
  bool DoGetCurrentFrame(AllocatableFrame& frame) override;
  void DoStop() override;

  std::shared_ptr<CameraFrameGetter> camera_getter;
  std::shared_ptr<IOnDemandFrameGetter> frame_getter;
};

// A PTZ camera frame getter over a camera that does not move: every frame reports `position`.
// Empty for an empty getter; not started.
HVX_API std::shared_ptr<PtzCameraFrameGetter> MakeFixedPositionCameraFrameGetter(
    std::shared_ptr<IOnDemandFrameGetter> getter, PTZ position);
// The same, with the camera's own can_frame_be_requested and is_frame_decent.
HVX_API std::shared_ptr<PtzCameraFrameGetter> MakeFixedPositionCameraFrameGetter(
    std::shared_ptr<CameraFrameGetter> getter, PTZ position);

}  // namespace hvx::image
