// The state checks of the on-demand frame getters.
#include "hvx/image/frame_getter.hpp"

#include <stdexcept>

namespace hvx::image {

IOnDemandFrameGetter::~IOnDemandFrameGetter() = default;

void IOnDemandFrameGetter::VTableAncor() {}

OnDemandFrameGetterBase::~OnDemandFrameGetterBase() = default;

void OnDemandFrameGetterBase::SetFPSHint(float fps) {
  if (started_) throw std::logic_error("Cannot set FPS while FrameGetter is running");
  DoSetFPSHint(fps);
}

void OnDemandFrameGetterBase::Start(ColorFormat format, const Size& size) {
  if (started_) throw std::logic_error("Cannot start FrameGetter, already running");
  // DoStart runs before any field is written, so an exception from it leaves the getter stopped.
  bool running = DoStart(format, size);
  started_color_format_ = format;
  started_size_ = size;
  // A false from DoStart keeps the getter stopped, and Start may be called again, although the
  // format and size are already recorded.
  started_ = running;
}

bool OnDemandFrameGetterBase::GetCurrentFrame(AllocatableFrame& frame) {
  if (!started_) throw std::logic_error("Cannot get Frame, FrameGetter is not running");
  return DoGetCurrentFrame(frame);
}

void OnDemandFrameGetterBase::Stop() {
  // Stopping twice, or before a successful start, does nothing instead of throwing as the other
  // calls do.
  if (!started_) return;
  DoStop();
  started_ = false;
}

bool OnDemandFrameGetterBase::IsStarted() const { return started_; }

video::CaptureFormat OnDemandFrameGetterBase::GetActiveConfig() const {
  if (!started_) throw std::logic_error("Cannot get active Format, FrameGetter is not running");
  return DoGetActiveConfig();
}

// Answers with the format and size that were passed to Start; nothing is read back from the
// running source.
video::CaptureFormat OnDemandFrameGetterBase::DoGetActiveConfig() const {
  return {started_color_format_, started_size_};
}

}  // namespace hvx::image
