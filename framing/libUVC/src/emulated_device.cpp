// The emulated camera and its stream thread.
#include "hvx/uvc/emulated_device.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/core/number_text.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/image_processing/frame_operations.hpp"

namespace hvx::uvc {

namespace details {

// Plays a camera without hardware: a stream thread fills one frame with a colour and presents that
// same frame again and again at the requested rate. DoStart settles the format, allocates the
// frame, starts the surfaces and launches RunStream. DoStop clears running_, wakes the thread,
// joins it and only then stops the surfaces. lock_ guards the requested settings and the colour,
// while pacing_mutex_ guards running_.
std::int64_t EmulatedStreamPeriod(float fps) {
  // A rate of about zero means unset and is paced as 30 fps: in single precision the formula below
  // gives this same 33333336 for 30, and DoGetCurrentFPS reports 30 for it.
  if (std::fabs(fps) <= 0.00001f) return 33333336;
  const float seconds = 1.0f / fps;
  return static_cast<std::int64_t>(seconds * 1000000000.0f);
}

}  // namespace details

EmulatedDeviceImpl::EmulatedDeviceImpl(const std::string& unique_id) { info_.unique_id = unique_id; }

EmulatedDeviceImpl::~EmulatedDeviceImpl() {
  // Stopped here and not left to a base class: once this destructor is done, the frame and the
  // mutexes that the stream thread uses are gone.
  try {
    CaptureSession::Stop();
  } catch (...) {
    // The stop itself does not throw; a surface that did already ended the process.
  }
}

void EmulatedDeviceImpl::UpdateInfo(DeviceInfo info) { info_ = std::move(info); }

void EmulatedDeviceImpl::SetSupportedFormats(std::vector<image::ColorFormat> formats, std::vector<Size> resolutions) {
  // The order also sets the defaults, because DoGetCurrentFormat falls back to the front entries:
  // 1280x720, 640x480 and 640x360 make 640x360 the default size.
  std::sort(formats.begin(), formats.end());
  formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
  std::sort(resolutions.begin(), resolutions.end(), [](const Size& a, const Size& b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
  resolutions.erase(std::unique(resolutions.begin(), resolutions.end()), resolutions.end());
  // Checked before the members are assigned, so a refused list leaves the previous ones in place.
  for (image::ColorFormat f : formats)
    if (f == image::ColorFormat::Invalid)
      throw UVCRuntimeError("Unsupported/invalid ColorFormat for emulated UVC Capture device");
  for (const Size& s : resolutions)
    if (s.width < 1 || s.height < 1) throw UVCRuntimeError("Unsupported/invalid Resolution for emulated UVC Capture device");
  formats_ = std::move(formats);
  resolutions_ = std::move(resolutions);
}

void EmulatedDeviceImpl::SetFillColor(const Color& color) {
  std::unique_lock lock(lock_);
  fill_ = color;
}

void EmulatedDeviceImpl::DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const { formats = formats_; }

void EmulatedDeviceImpl::DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const {
  sizes.clear();
  if (std::find(formats_.begin(), formats_.end(), format) != formats_.end()) sizes = resolutions_;
}

void EmulatedDeviceImpl::DoSetRequestedFormat(image::ColorFormat format, const Size& size) {
  if (format == image::ColorFormat::Invalid) throw UVCRuntimeError("Invaid requested ColorFormat");
  if (size.width < 1 || size.height < 1) throw UVCRuntimeError("Invaid requested Resolution: " + ToString(size));
  std::unique_lock lock(lock_);
  requested_format_ = format;
  requested_size_ = size;
}

video::CaptureFormat EmulatedDeviceImpl::DoGetCurrentFormat() const {
  std::shared_lock lock(lock_);
  video::CaptureFormat current;
  if (requested_format_ != image::ColorFormat::Invalid) {
    current.color_format = requested_format_;
  } else if (!formats_.empty()) {
    current.color_format = formats_.front();
  } else {
    throw UVCRuntimeError("Emulated UVC Capture device is not configured");
  }
  if (requested_size_.width >= 1 && requested_size_.height >= 1) {
    current.size = requested_size_;
  } else if (!resolutions_.empty()) {
    current.size = resolutions_.front();
  } else {
    throw UVCRuntimeError("Emulated UVC Capture device is not configured");
  }
  return current;
}

FPSRange EmulatedDeviceImpl::DoGetSupportedFPS(image::ColorFormat, const Size&) const { return {1, 30}; }

void EmulatedDeviceImpl::DoSetRequestedFPS(float fps) {
  std::unique_lock lock(lock_);
  // A tiny negative such as -0.000005 passes and counts as zero, the unset rate.
  if (fps < 0 && std::fabs(fps) > 0.00001f) throw UVCRuntimeError("Invalid FPS: " + FloatToStringImpl(fps, 2));
  requested_fps_ = fps;
}

float EmulatedDeviceImpl::DoGetCurrentFPS() const {
  std::shared_lock lock(lock_);
  return std::fabs(requested_fps_) <= 0.00001f ? 30.0f : requested_fps_;
}

std::uint16_t EmulatedDeviceImpl::GetData(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*, std::uint16_t) const {
  throw UVCRuntimeError("GetData: Emulated UVC device doesn't support any Controls");
}

std::uint16_t EmulatedDeviceImpl::SetData(std::uint8_t, std::uint8_t, std::uint8_t, const std::uint8_t*, std::uint16_t) {
  throw UVCRuntimeError("SetData: Emulated UVC device doesn't support any Controls");
}

void EmulatedDeviceImpl::DoStart() {
  video::CaptureFormat current = DoGetCurrentFormat();
  // Pins the chosen defaults as the request, so a later change of the lists does not alter the
  // format reported for this stream.
  DoSetRequestedFormat(current.color_format, current.size);
  frame_.Allocate(current.color_format, current.size);
  SurfaceStart({frame_.color_format(), frame_.size(), frame_.bytes_per_line()});
  {
    // Set before the thread exists; RunStream could otherwise find it false and leave before its
    // first frame.
    std::lock_guard lock(pacing_mutex_);
    running_ = true;
  }
  try {
    thread_ = StartThread("the stream of an emulated camera", [this] { RunStream(); });
  } catch (...) {
    {
      std::lock_guard lock(pacing_mutex_);
      running_ = false;
    }
    SurfaceStop();
    throw;
  }
}

void EmulatedDeviceImpl::DoStop() {
  {
    std::lock_guard lock(pacing_mutex_);
    running_ = false;
  }
  pacing_.notify_all();
  // Joined before SurfaceStop, so that the stream thread cannot present a frame to a stopped
  // surface.
  if (thread_.joinable()) thread_.join();
  SurfaceStop();
}

void EmulatedDeviceImpl::RunStream() {
  pthread_setname_np(pthread_self(), "hvx.uvc.emulate");
  float fps = 0;
  Color fill;
  {
    // Read once per start: a colour or rate set while streaming shows at the next start.
    std::shared_lock lock(lock_);
    fps = requested_fps_;
    fill = fill_;
  }
  const auto t0 = std::chrono::steady_clock::now();
  bool filled = true;
  try {
    image::Frame::ReadWriteDataView view(frame_);
    image::FillFrame(view, fill);
  } catch (const std::exception& e) {
    // A format the fill does not know (Jpeg, the float formats): the stream cannot run.
    HVX_LOG_ERROR() << "Emulated UVC Capture device cannot fill frames of" << frame_.color_format() << ":" << e.what();
    filled = false;
  }
  const std::int64_t period = details::EmulatedStreamPeriod(fps);
  for (std::int64_t k = 0; filled; ++k) {
    // Counted from t0 and not from the previous frame, so delays do not add up: at 25 fps the
    // period is 40000000 ns and frame 3 is due at t0 + 120 ms. After a slow surface, overdue
    // frames follow without a wait until the schedule is met again.
    const auto deadline = t0 + std::chrono::nanoseconds(k * period);
    {
      std::unique_lock lock(pacing_mutex_);
      // The lock ends with this block, so DoStop can clear running_ while a surface is still busy
      // with a frame.
      pacing_.wait_until(lock, deadline, [&] { return !running_; });
      if (!running_) break;
    }
    const auto now = std::chrono::steady_clock::now();
    frame_.SetCaptureTime(now);
    frame_.SetTimeCode(Timecode::FromSteadyClock(now));
    SurfacePresent(frame_);
  }
  SurfaceAboutToStop();
}

}  // namespace hvx::uvc
