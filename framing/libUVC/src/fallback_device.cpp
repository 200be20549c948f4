// The device with an emulated fallback and its forwarding surface.
#include "hvx/uvc/fallback_device.hpp"

#include <algorithm>
#include <mutex>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"

namespace hvx::uvc {

// Keeps one capture session running for its consumers while the camera behind it changes: a real
// device when one is set and starts, the emulated dummy_ otherwise. Both deliver into the same
// proxy surface, which passes frames on and hides the stop and restart of a change. SetRealDevice
// makes the change under the exclusive lock_, while queries, start and stop hold it shared.
// Requested formats and rates go to both devices, so either can take over with the same settings.
class DeviceWithEmulatedFallback::ProxySurface : public video::CaptureSurface {
 public:
  explicit ProxySurface(DeviceWithEmulatedFallback* owner) : owner_(owner) {}

  void Start(const image::FrameFormat& format) override {
    // Only the first start of a session reaches the consumers as a start. When a real camera later
    // replaces the dummy, its start arrives here as a format update.
    if (started_.exchange(true)) {
      owner_->UpdateStartedFormat(format);
    } else {
      owner_->SurfaceStart(format);
    }
  }
  void Present(const image::Frame& frame) override { owner_->SurfacePresent(frame); }
  void AboutToStop() override {
    // Reads an atomic instead of taking lock_: the dummy's stream thread gets here while
    // SetRealDevice holds lock_ and waits for that thread to end, so locking would deadlock.
    if (owner_->has_real_.load()) owner_->SurfaceAboutToStop();
  }
  // The consumers stay started across device changes.
  void Stop() override {}
  void TrustedStop() {
    // The exchange makes a second call do nothing and readies the proxy for the next session's
    // first start.
    if (started_.exchange(false)) owner_->SurfaceStop();
  }

 private:
  DeviceWithEmulatedFallback* owner_;
  std::atomic<bool> started_{false};
};

namespace {

Capture& CaptureOf(Device::Impl& device) { return device.GetCapture(); }

}  // namespace

DeviceWithEmulatedFallback::DeviceWithEmulatedFallback(const std::string& unique_id)
    : dummy_(unique_id), proxy_(std::make_shared<ProxySurface>(this)) {
  dummy_.GetCapture().AddSurface(proxy_);
}

DeviceWithEmulatedFallback::~DeviceWithEmulatedFallback() {
  try {
    // Comes first so that the session no longer counts as started; SetRealDevice(nullptr) would
    // otherwise start the dummy again.
    CaptureSession::Stop();
    dummy_.GetCapture().RemoveAllSurfaces();
    SetRealDevice(nullptr);
  } catch (const std::exception& e) {
    HVX_LOG_FATAL() << "DeviceWithEmulatedFallback: cannot be destroyed:" << e.what();
  } catch (...) {
    HVX_LOG_FATAL() << "DeviceWithEmulatedFallback: cannot be destroyed";
  }
}

// Call with lock_ held. The dummy may already be running in place of a real device that failed to
// start, hence the second test.
void DeviceWithEmulatedFallback::StartDummyIfWanted() {
  Capture& dummy = dummy_.GetCapture();
  if (CaptureSession::started() && !dummy.session().started()) dummy.session().Start();
}

// Swaps the real device and returns the previous one; null goes back to the dummy. If setting up
// the new device throws, the old and the new one are both destroyed on the way out and the dummy
// carries on.
std::unique_ptr<Device::Impl> DeviceWithEmulatedFallback::SetRealDevice(std::unique_ptr<Device::Impl> device) {
  std::unique_lock lock(lock_);
  const std::string& id = dummy_.GetInfo().unique_id;
  if (device) {
    std::string text = "DeviceWithEmulatedFallback: " + id + ": enabling real device: " + device->GetInfo().name;
    if (real_) text += ", by replacing the old one: " + real_->GetInfo().name;
    HVX_LOG_DEBUG().SetAutoSpace(false) << text;
  } else if (real_) {
    HVX_LOG_DEBUG().SetAutoSpace(false) << "DeviceWithEmulatedFallback: " << id << ": disabling real device";
  }

  std::unique_ptr<Device::Impl> old = std::move(real_);
  if (old) {
    Capture& capture = CaptureOf(*old);
    // The old device is stopped and detached before the dummy starts, so the two do not feed the
    // proxy at once. It may not be running at all if its start had failed.
    if (capture.session().started()) capture.session().Stop();
    capture.RemoveSurface(proxy_);
    StartDummyIfWanted();
  }
  real_start_failed_ = false;

  if (device) {
    try {
      dummy_.UpdateInfo(device->GetInfo());
      video::CaptureStreamConfig& config = CaptureOf(*device).stream_config();
      std::vector<image::ColorFormat> formats;
      config.DoGetSupportedColorFormats(formats);
      auto offered = [&](image::ColorFormat f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
      // Picks the format whose sizes the dummy will list for all its formats: a camera offering
      // YUYV and Jpeg is asked for its Jpeg sizes. NV12 is also the answer when none of the four
      // is offered.
      image::ColorFormat f = offered(image::ColorFormat::Jpeg)     ? image::ColorFormat::Jpeg
                             : offered(image::ColorFormat::YUV420) ? image::ColorFormat::YUV420
                             : offered(image::ColorFormat::YUYV)   ? image::ColorFormat::YUYV
                                                                   : image::ColorFormat::NV12;
      std::vector<Size> sizes;
      config.DoGetSupportedResolutions(sizes, f);
      dummy_.SetSupportedFormats(formats, sizes);
      // The dummy remembers what was requested while no camera was present, so a size chosen then
      // is handed to the real device now.
      video::CaptureStreamFormat current = dummy_.GetCapture().stream_config().DoGetCurrentStreamFormat();
      config.DoSetRequestedStreamFormat(current.format.color_format, current.format.size, current.fps);
      CaptureOf(*device).AddSurface(proxy_);
    } catch (...) {
      // Nothing half set: no real device is held, and the dummy keeps the consumers fed.
      has_real_ = false;
      CaptureOf(*device).RemoveSurface(proxy_);
      StartDummyIfWanted();
      throw;
    }
    if (CaptureSession::started()) {
      Capture& dummy = dummy_.GetCapture();
      if (dummy.session().started()) dummy.session().Stop();
      try {
        CaptureOf(*device).session().Start();
      } catch (...) {
        HVX_LOG_WARNING() << "DeviceWithEmulatedFallback: new device start failed, keeping dummy running";
        CaptureOf(*device).RemoveSurface(proxy_);
        // The device is still held and answers queries, but DoStart and DoStop use the dummy until
        // the next SetRealDevice call clears this flag.
        real_start_failed_ = true;
        dummy.session().Start();
      }
    }
  }
  real_ = std::move(device);
  has_real_ = real_ != nullptr;
  return old;
}

void DeviceWithEmulatedFallback::SetFallbackSupportedFormats(std::vector<image::ColorFormat> formats,
                                                             std::vector<Size> resolutions) {
  std::unique_lock lock(lock_);
  dummy_.SetSupportedFormats(std::move(formats), std::move(resolutions));
}

// Needs no lock_, as the emulated device guards its own colour.
void DeviceWithEmulatedFallback::SetFallbackFillColor(const Color& color) { dummy_.SetFillColor(color); }

Control& DeviceWithEmulatedFallback::GetControl() {
  std::shared_lock lock(lock_);
  return real_ ? real_->GetControl() : dummy_.GetControl();
}

// The caller must hold lock_, which keeps real_ from being swapped while the reference is in use.
const video::CaptureStreamConfig& DeviceWithEmulatedFallback::CurrentConfig() const {
  if (real_) return real_->GetCapture().stream_config();
  return const_cast<EmulatedDeviceImpl&>(dummy_).GetCapture().stream_config();
}

void DeviceWithEmulatedFallback::DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const {
  std::shared_lock lock(lock_);
  CurrentConfig().DoGetSupportedColorFormats(formats);
}

void DeviceWithEmulatedFallback::DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const {
  std::shared_lock lock(lock_);
  CurrentConfig().DoGetSupportedResolutions(sizes, format);
}

video::CaptureFormat DeviceWithEmulatedFallback::DoGetCurrentFormat() const {
  std::shared_lock lock(lock_);
  return CurrentConfig().DoGetCurrentFormat();
}

FPSRange DeviceWithEmulatedFallback::DoGetSupportedFPS(image::ColorFormat format, const Size& size) const {
  std::shared_lock lock(lock_);
  return CurrentConfig().DoGetSupportedFPS(format, size);
}

float DeviceWithEmulatedFallback::DoGetCurrentFPS() const {
  std::shared_lock lock(lock_);
  return CurrentConfig().DoGetCurrentFPS();
}

void DeviceWithEmulatedFallback::DoSetRequestedFormat(image::ColorFormat format, const Size& size) {
  std::shared_lock lock(lock_);
  // The real device goes first: if it throws on the request, the dummy keeps its former settings.
  if (real_) real_->GetCapture().stream_config().DoSetRequestedFormat(format, size);
  dummy_.GetCapture().stream_config().DoSetRequestedFormat(format, size);
}

void DeviceWithEmulatedFallback::DoSetRequestedFPS(float fps) {
  std::shared_lock lock(lock_);
  if (real_) real_->GetCapture().stream_config().DoSetRequestedFPS(fps);
  dummy_.GetCapture().stream_config().DoSetRequestedFPS(fps);
}

void DeviceWithEmulatedFallback::DoStart() {
  std::shared_lock lock(lock_);
  if (real_ && !real_start_failed_) {
    Capture& capture = real_->GetCapture();
    capture.session().Start();
    // Read back after the start and copied to the dummy, so that a later fallback goes on with the
    // format and rate the camera reports.
    video::CaptureStreamFormat current = capture.stream_config().DoGetCurrentStreamFormat();
    dummy_.GetCapture().stream_config().DoSetRequestedStreamFormat(current.format.color_format, current.format.size,
                                                                   current.fps);
  } else {
    dummy_.GetCapture().session().Start();
  }
}

void DeviceWithEmulatedFallback::DoStop() {
  std::shared_lock lock(lock_);
  // After a failed real start the dummy is what runs, so it is what stops.
  if (real_ && !real_start_failed_) {
    real_->GetCapture().session().Stop();
  } else {
    dummy_.GetCapture().session().Stop();
  }
  // The consumers' only stop, since the proxy ignores the one that comes from a device; it follows
  // once the source has been stopped.
  proxy_->TrustedStop();
}

}  // namespace hvx::uvc
