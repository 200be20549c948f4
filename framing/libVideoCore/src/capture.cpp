// Capture sessions, stream configurations, surfaces and the capture source's fan-out.
#include "hvx/video/capture.hpp"

#include <algorithm>

#include "hvx/camera/camera_types.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx {

// Carries a capture's events to its surfaces and guards the session's start and stop. A producer
// calls SurfaceStart, SurfacePresent for each frame, SurfaceAboutToStop and SurfaceStop, while
// consumers may add or remove surfaces in between. CaptureSource keeps its list, format and
// started flag under one mutex and holds it while surfaces run, so a surface must not call back
// into its source. Each SurfaceInfo has its own started flag, which keeps events from surfaces
// that did not start.
std::string ToString(const FPSRange& range) {
  std::string text = "[" + FloatToStringImpl(range.min, 2);
  if (!RelativelyEqual(range.min, range.max)) text += "-" + FloatToStringImpl(range.max, 2);
  return text + "]";
}

}  // namespace hvx

namespace hvx::video {

std::string ToString(const CaptureFormat& format) {
  return image::ToString(format.color_format) + " " + hvx::ToString(format.size);
}

std::string ToString(const CaptureStreamFormat& format) {
  return ToString(format.format) + " [" + FloatToStringImpl(format.fps, 2) + "] FPS";
}

Capture::~Capture() = default;
Stream::~Stream() = default;
Player::~Player() = default;

CaptureSession::~CaptureSession() = default;

void CaptureSession::Start() {
  if (started_) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "Trying to start Capture Session when already started";
    return;
  }
  DoStart();
  // Set only once DoStart has returned. After an exception Stop does nothing, so DoStart itself
  // has to undo whatever it had begun.
  started_ = true;
}

// If DoStop throws, the session still counts as started and a later Stop calls DoStop again.
void CaptureSession::Stop() {
  if (!started_) return;
  DoStop();
  started_ = false;
}

CaptureConfig::~CaptureConfig() = default;
CaptureStreamConfig::~CaptureStreamConfig() = default;
CaptureVideoConfig::~CaptureVideoConfig() = default;

void CaptureStreamConfig::DoSetRequestedStreamFormat(image::ColorFormat format, const Size& size, float fps) {
  // Checked first, so a refused rate leaves the current format untouched. The tolerance lets a
  // rounding error such as -0.000001 pass as zero.
  if (fps < -0.00001f) throw RuntimeErrorWithStackTrace("Invalid requested FPS: " + FloatToStringImpl(fps, 2));
  // The format goes first because the rate is then applied to the current format. If setting the
  // rate throws, the new format stays in place.
  DoSetRequestedFormat(format, size);
  DoSetRequestedFPS(fps);
}

CaptureStreamFormat CaptureStreamConfig::DoGetCurrentStreamFormat() const {
  return {DoGetCurrentFormat(), DoGetCurrentFPS()};
}

CaptureSurface::~CaptureSurface() = default;
void CaptureSurface::AboutToStop() {}

// A surface that throws is logged and stays unstarted, so the others still start and it gets no
// frames; the next SurfaceStart tries it again. One already started is not told of a new format.
void CaptureSource::SurfaceInfo::Start(const image::FrameFormat& format) {
  if (started) return;
  try {
    surface->Start(format);
    started = true;
  } catch (const std::exception& e) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "Failed to start surface:" << e.what();
  } catch (...) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "Failed to start surface: UNKNOWN ERROR";
  }
}

void CaptureSource::SurfaceInfo::Present(const image::Frame& frame) const {
  if (started) surface->Present(frame);
}

void CaptureSource::SurfaceInfo::AboutToStop() const {
  if (started) surface->AboutToStop();
}

void CaptureSource::SurfaceInfo::Stop() {
  if (!started) return;
  surface->Stop();
  started = false;
}

CaptureSource::~CaptureSource() = default;

void CaptureSource::AddSurface(std::shared_ptr<CaptureSurface> surface) {
  if (!surface) {
    logger::MessageLogger::Get().debug.GetStream(HVX_LOG_CONTEXT) << "Trying to add NULL surface, ignoring";
    return;
  }
  std::lock_guard lock(mutex_);
  for (const SurfaceInfo& info : surfaces_) {
    if (info.surface == surface) {
      logger::MessageLogger::Get().debug.GetStream(HVX_LOG_CONTEXT)
          << "Trying to add Capture surface for the second time, ignoring:" << static_cast<const void*>(surface.get());
      return;
    }
  }
  surfaces_.push_back({std::move(surface), false});
  // Goes through the list because the parameter has been moved from. The stored format lets a
  // latecomer start without waiting for the producer.
  if (started_) surfaces_.back().Start(started_format_);
}

bool CaptureSource::RemoveSurface(const std::shared_ptr<CaptureSurface>& surface) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(surfaces_.begin(), surfaces_.end(), [&](const SurfaceInfo& i) { return i.surface == surface; });
  if (it == surfaces_.end()) return false;
  // Stopped while still listed: if its Stop throws, the surface remains in the list.
  it->Stop();
  surfaces_.erase(it);
  return true;
}

void CaptureSource::RemoveAllSurfaces() {
  std::vector<SurfaceInfo> removed;
  {
    std::lock_guard lock(mutex_);
    for (SurfaceInfo& info : surfaces_) info.Stop();
    // Swapped out so that the last references are released after the lock; a surface's destructor
    // may then use this source.
    removed.swap(surfaces_);
  }
}

void CaptureSource::SurfaceStart(const image::FrameFormat& format) {
  std::lock_guard lock(mutex_);
  started_ = true;
  started_format_ = format;
  for (SurfaceInfo& info : surfaces_) info.Start(format);
}

void CaptureSource::SurfacePresent(const image::Frame& frame) noexcept {
  // Held for the whole round, so RemoveSurface waits for a running Present, and the removed
  // surface gets no further calls once it returns.
  std::lock_guard lock(mutex_);
  for (const SurfaceInfo& info : surfaces_) info.Present(frame);
}

void CaptureSource::SurfaceAboutToStop() noexcept {
  std::lock_guard lock(mutex_);
  for (const SurfaceInfo& info : surfaces_) info.AboutToStop();
}

void CaptureSource::SurfaceStop() noexcept {
  std::lock_guard lock(mutex_);
  // Makes a second stop harmless.
  if (!started_) return;
  for (SurfaceInfo& info : surfaces_) info.Stop();
  started_ = false;
}

// Affects only surfaces added from now on; running ones are not notified.
void CaptureSource::UpdateStartedFormat(const image::FrameFormat& format) {
  std::lock_guard lock(mutex_);
  started_format_ = format;
}

bool CaptureSource::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

image::FrameFormat CaptureSource::started_format() const {
  std::lock_guard lock(mutex_);
  return started_format_;
}

}  // namespace hvx::video
