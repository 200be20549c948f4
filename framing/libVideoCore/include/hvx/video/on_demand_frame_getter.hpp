// Turns any capture, which pushes frames to its surfaces, into a pull-style frame getter: a
// request receives a copy of the next frame the capture presents after it was made.
#pragma once

#include <chrono>
#include <memory>

#include "hvx/core/export.hpp"
#include "hvx/image/frame_getter.hpp"
#include "hvx/video/capture.hpp"

namespace hvx::video {

class HVX_API OnDemandFrameGetter : public image::OnDemandFrameGetterBase {
 public:
  static constexpr std::chrono::milliseconds DefaultFrameTimeout{5000};

  // Adds itself as a surface of the capture, which it does not own.
  explicit OnDemandFrameGetter(Capture& capture);
  // A getter that also keeps the capture alive (released after the getter).
  static std::shared_ptr<OnDemandFrameGetter> SharedFor(std::shared_ptr<Capture> capture);
  ~OnDemandFrameGetter() override;

  Capture& capture();
  const Capture& capture() const;

  // How long a request waits for a frame (5 s unless set, for tests).
  void SetFrameTimeout(std::chrono::milliseconds timeout);

  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const override;
  void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const override;

 protected:
  void DoSetFPSHint(float fps) override;
  bool DoStart(image::ColorFormat format, const Size& size) override;
  CaptureFormat DoGetActiveConfig() const override;
  // Waits for the next frame; false when none came in time or the stream is ending. Concurrent
  // requests wait their turn.
  bool DoGetCurrentFrame(image::AllocatableFrame& frame) override;
  void DoStop() override;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace hvx::video
