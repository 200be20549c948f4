// The video on-demand frame getter: a capture surface with one request slot.
#include "hvx/video/on_demand_frame_getter.hpp"

#include <atomic>
#include <condition_variable>
#include <stdexcept>

#include "hvx/core/logger.hpp"

namespace hvx::video {

// Turns a capture that pushes frames into one that can be asked for the next frame: the caller
// parks a pointer to its own frame in pending_, and the next Present copies into it and wakes the
// caller. StartCapture brings up the session and relies on the capture calling Start on this
// surface, which stores the format that really arrives. mutex_ guards the hand-over of a request
// and started_format_, while turn_mutex_ holds back a second caller. The public class forwards to
// this one and registers it with the capture source for as long as the getter lives.
class OnDemandFrameGetter::Impl : public CaptureSurface {
 public:
  // The cast yields null when the configuration has no stream settings; DoSetFPSHint then does
  // nothing.
  explicit Impl(Capture& capture)
      : capture_(capture), stream_config_(dynamic_cast<CaptureStreamConfig*>(&capture.config())) {}

  // Needs the shared pointer that owns this object, so it runs after make_shared has returned and
  // not in the constructor.
  void AddCaptureSurface(const std::shared_ptr<Impl>& self) { capture_.capture_source().AddSurface(self); }

  bool StartCapture(image::ColorFormat format, const Size& size) {
    CaptureFormat current = capture_.config().DoGetCurrentFormat();
    // The session is stopped before its format changes. If the format already matches, a running
    // session is not interrupted.
    if (current.color_format != format || current.size != size) {
      capture_.session().Stop();
      capture_.config().DoSetRequestedFormat(format, size);
    }
    capture_.session().Start();
    // started_ is set by Start, so the capture must have called it by the time session().Start()
    // returns.
    if (!started_) throw std::logic_error("Capture didn't start its Geter Surface");
    image::FrameFormat delivered;
    {
      std::lock_guard lock(mutex_);
      delivered = started_format_;
    }
    // The capture may deliver something other than what was asked, for example 320x240 for
    // 640x480. The result is then false, and the session is left running.
    if (delivered.color_format == format && delivered.size == size) return true;
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT)
        << "OnDemandFrameGetter: failed to capture frames as" << format << size << "from camera, actual format is:"
        << delivered.color_format << delivered.size;
    return false;
  }

  bool GetCurrentFrame(image::AllocatableFrame& frame) {
    if (!started_) throw std::logic_error("Cannot get current frame, when there is no Active stream");
    if (about_to_stop_) return false;
    // One request slot: a second caller waits until the first is done.
    std::lock_guard turn(turn_mutex_);
    // Checked again because the stream may have begun to end while this call waited for its turn.
    if (about_to_stop_) return false;
    std::unique_lock lock(mutex_);
    // Set with mutex_ held, so Present cannot fill the frame and notify before the wait below has
    // begun.
    pending_ = &frame;
    auto deadline = std::chrono::steady_clock::now() + timeout_.load();
    bool completed = condition_.wait_until(lock, deadline, [&] { return pending_.load() == nullptr; });
    // The request is withdrawn before the lock is released; otherwise a late frame would be
    // written into an object the caller may already have destroyed.
    if (!completed) pending_ = nullptr;
    return completed;
  }

  void Start(const image::FrameFormat& format) override {
    {
      std::lock_guard lock(mutex_);
      started_format_ = format;
    }
    about_to_stop_ = false;
    started_ = true;
  }

  void Present(const image::Frame& frame) override {
    // A check without the lock, so frames nobody asked for cost almost nothing.
    if (pending_.load() == nullptr) return;
    std::lock_guard lock(mutex_);
    // Read again under the lock, since the request may have timed out after the first check.
    image::AllocatableFrame* request = pending_.load();
    if (!request) return;
    try {
      request->AssignFrom(frame);
    } catch (const std::exception& e) {
      logger::MessageLogger::Get().error.GetStream(HVX_LOG_CONTEXT) << "OnDemandFrameGetter: cannot copy presented frame:"
                                                                   << e.what();
    } catch (...) {
      logger::MessageLogger::Get().error.GetStream(HVX_LOG_CONTEXT)
          << "OnDemandFrameGetter: cannot copy presented frame: UNKNOWN ERROR";
    }
    // Cleared after a failed copy too: the waiting caller then gets true, and the failure shows in
    // the log.
    pending_ = nullptr;
    condition_.notify_all();
  }

  void AboutToStop() override { about_to_stop_ = true; }

  void Stop() override {
    started_ = false;
    about_to_stop_ = false;
  }

  Capture& capture_;
  CaptureStreamConfig* const stream_config_;
  std::atomic<std::chrono::milliseconds> timeout_{DefaultFrameTimeout};

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::mutex turn_mutex_;
  std::atomic<image::AllocatableFrame*> pending_{nullptr};
  image::FrameFormat started_format_;
  std::atomic<bool> started_{false};
  std::atomic<bool> about_to_stop_{false};
};

namespace {

struct FrameGetterWithSharedCapture {
  // The capture is declared before the getter, so it exists when the getter is built from it and
  // outlives the getter's destructor, which still uses it.
  explicit FrameGetterWithSharedCapture(std::shared_ptr<Capture> shared) : capture(std::move(shared)), getter(*capture) {}
  std::shared_ptr<Capture> capture;
  OnDemandFrameGetter getter;
};

}  // namespace

OnDemandFrameGetter::OnDemandFrameGetter(Capture& capture) : impl_(std::make_shared<Impl>(capture)) {
  impl_->AddCaptureSurface(impl_);
}

std::shared_ptr<OnDemandFrameGetter> OnDemandFrameGetter::SharedFor(std::shared_ptr<Capture> capture) {
  auto block = std::make_shared<FrameGetterWithSharedCapture>(std::move(capture));
  // The returned pointer addresses the getter but owns the whole block, so the capture lives as
  // long as the last copy of it.
  return std::shared_ptr<OnDemandFrameGetter>(block, &block->getter);
}

OnDemandFrameGetter::~OnDemandFrameGetter() {
  Stop();
  impl_->capture_.capture_source().RemoveSurface(impl_);
}

Capture& OnDemandFrameGetter::capture() { return impl_->capture_; }
const Capture& OnDemandFrameGetter::capture() const { return impl_->capture_; }

void OnDemandFrameGetter::SetFrameTimeout(std::chrono::milliseconds timeout) { impl_->timeout_ = timeout; }

void OnDemandFrameGetter::DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const {
  impl_->capture_.config().DoGetSupportedColorFormats(formats);
}

void OnDemandFrameGetter::DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const {
  impl_->capture_.config().DoGetSupportedResolutions(sizes, format);
}

void OnDemandFrameGetter::DoSetFPSHint(float fps) {
  if (impl_->stream_config_) impl_->stream_config_->DoSetRequestedFPS(fps);
}

bool OnDemandFrameGetter::DoStart(image::ColorFormat format, const Size& size) { return impl_->StartCapture(format, size); }

CaptureFormat OnDemandFrameGetter::DoGetActiveConfig() const { return impl_->capture_.config().DoGetCurrentFormat(); }

bool OnDemandFrameGetter::DoGetCurrentFrame(image::AllocatableFrame& frame) { return impl_->GetCurrentFrame(frame); }

void OnDemandFrameGetter::DoStop() { impl_->capture_.session().Stop(); }

}  // namespace hvx::video
