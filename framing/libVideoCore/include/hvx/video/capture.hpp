// What every video source offers and how its frames reach their consumers: a capture is a
// session (start, stop), a configuration (formats, sizes, frame rates) and a source that fans
// every capture event out to the surfaces consumers added. Implementations derive from all of
// these at once; the source's lock is held while surfaces run.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/capture_format.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/frame.hpp"

namespace hvx {

// A frame-rate range; equal ends stand for one fixed rate.
struct FPSRange {
  float min = 0;
  float max = 0;
  friend bool operator==(const FPSRange&, const FPSRange&) = default;
};

// "[30]" or "[15-30]", two decimals at most.
HVX_API std::string ToString(const FPSRange& range);

}  // namespace hvx

namespace hvx::video {

struct CaptureStreamFormat {
  CaptureFormat format;
  float fps = 0;
  friend bool operator==(const CaptureStreamFormat&, const CaptureStreamFormat&) = default;
};

// "NV12 (1280x720)" and "NV12 (1280x720) [29.97] FPS".
HVX_API std::string ToString(const CaptureFormat& format);
HVX_API std::string ToString(const CaptureStreamFormat& format);

class CaptureSession;
class CaptureConfig;
class CaptureSource;

class HVX_API Capture {
 public:
  virtual ~Capture();
  virtual CaptureSession& session() = 0;
  virtual const CaptureSession& session() const = 0;
  virtual CaptureConfig& config() = 0;
  virtual const CaptureConfig& config() const = 0;
  virtual CaptureSource& capture_source() = 0;
  virtual const CaptureSource& capture_source() const = 0;
};

// A live capture.
class HVX_API Stream : public Capture {
 public:
  ~Stream() override;
};

// A source that is played rather than streamed; nothing derives from it yet.
class HVX_API Player : public Capture {
 public:
  ~Player() override;
};

class HVX_API CaptureSession {
 public:
  virtual ~CaptureSession();
  // Starting a started session only warns; a failed DoStart leaves it stopped.
  void Start();
  void Stop();
  bool started() const { return started_; }

 protected:
  virtual void DoStart() = 0;
  virtual void DoStop() = 0;

 private:
  bool started_ = false;
};

class HVX_API CaptureConfig {
 public:
  virtual ~CaptureConfig();
  virtual void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const = 0;
  virtual void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const = 0;
  virtual void DoSetRequestedFormat(image::ColorFormat format, const Size& size) = 0;
  virtual CaptureFormat DoGetCurrentFormat() const = 0;
};

class HVX_API CaptureStreamConfig : public CaptureConfig {
 public:
  ~CaptureStreamConfig() override;
  virtual FPSRange DoGetSupportedFPS(image::ColorFormat format, const Size& size) const = 0;
  virtual void DoSetRequestedFPS(float fps) = 0;
  virtual float DoGetCurrentFPS() const = 0;
  // Refuses a negative rate (beyond a tolerance of 1e-5), then sets format and rate.
  virtual void DoSetRequestedStreamFormat(image::ColorFormat format, const Size& size, float fps);
  virtual CaptureStreamFormat DoGetCurrentStreamFormat() const;
};

// The sibling configuration of played sources. The operations it would add have no caller and no
// implementer in the system, so it declares none of its own yet.
class HVX_API CaptureVideoConfig : public CaptureConfig {
 public:
  ~CaptureVideoConfig() override;
};

class HVX_API CaptureSurface {
 public:
  virtual ~CaptureSurface();
  virtual void Start(const image::FrameFormat& format) = 0;
  // The frame is valid only during the call.
  virtual void Present(const image::Frame& frame) = 0;
  virtual void AboutToStop();
  virtual void Stop() = 0;
};

class HVX_API CaptureSource {
 public:
  struct SurfaceInfo {
    std::shared_ptr<CaptureSurface> surface;
    bool started = false;
    void Start(const image::FrameFormat& format);
    void Present(const image::Frame& frame) const;
    void AboutToStop() const;
    void Stop();
    friend bool operator==(const SurfaceInfo& a, const SurfaceInfo& b) { return a.surface == b.surface; }
  };

  virtual ~CaptureSource();

  // Consumer side, any thread. A surface added to a started source starts at once.
  void AddSurface(std::shared_ptr<CaptureSurface> surface);
  bool RemoveSurface(const std::shared_ptr<CaptureSurface>& surface);
  void RemoveAllSurfaces();

  // Producer side, on the capture's delivery thread. A surface that throws from Present,
  // AboutToStop or Stop ends the process.
  void SurfaceStart(const image::FrameFormat& format);
  void SurfacePresent(const image::Frame& frame) noexcept;
  void SurfaceAboutToStop() noexcept;
  void SurfaceStop() noexcept;
  void UpdateStartedFormat(const image::FrameFormat& format);

  bool started() const;
  image::FrameFormat started_format() const;

 private:
  mutable std::mutex mutex_;
  image::FrameFormat started_format_;
  bool started_ = false;
  std::vector<SurfaceInfo> surfaces_;
};

}  // namespace hvx::video
