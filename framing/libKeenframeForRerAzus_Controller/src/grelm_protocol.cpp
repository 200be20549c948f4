#include "hvx/keen_frame/web_cam/grelm_protocol.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"

namespace hvx::keen_frame::web_cam {

namespace {

constexpr int max_consecutive_failures = 5;
constexpr auto snapshot_interval = std::chrono::seconds(1);
constexpr const char* snapshot_interval_metric = "SnapshotInterval";

class GrelmProtocolImpl final : public GrelmProtocol {
 public:
  explicit GrelmProtocolImpl(std::shared_ptr<fennrick::FennrickDevice> device) : device_(std::move(device)) {
    device_->AllowSnapshotRequestDuringMovement(true);
    device_->SetClearHaltEndpointAfterFailure(true);
    // The device holds the protocol without owning it; the protocol withdraws itself first.
    device_->SetNotificationReceiver(std::shared_ptr<NotificationReceiver>(this, [](NotificationReceiver*) {}));
    if (!StartFennrickDevice()) {
      device_->SetNotificationReceiver(nullptr);
      throw RuntimeErrorWithStackTrace("Unable to start FennrickDevice");
    }
  }

  ~GrelmProtocolImpl() override {
    HVX_LOG_DEBUG() << "GrelmProtocolImpl destroy start";
    Stop();
    DisableFennrickDevice();
    HVX_LOG_DEBUG() << "GrelmProtocolImpl destroyed";
  }

  void NotifyMainstreamStart() override {
    mainstream_started_ = true;
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_->OnStreamStart();
  }
  void NotifyMainstreamStopNoResolutionChange() override {
    mainstream_started_ = false;
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_->OnStreamStop();
  }
  void RequestActivation() override {
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_->OnRequestActivation();
  }
  void RequestKeenframeMovementPause() override {
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_->OnAutoCropStateChange(config::AutoCropState::Pause);
  }
  void NotifyPTZMovementStart() override {
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_->OnPtzChange(true);
  }
  void NotifyPTZMovementEnd() override {
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_->OnPtzChange(false);
  }
  void NotifyCropAssistModeChanged() override {
    HVX_LOG_WARNING()
        << "CropAssistModeChanged notification discarded. CropAssistModeChange is not used by KF4RerAzus.";
  }

  void Start() override {
    HVX_LOG_DEBUG() << "Starting GrelmProtocol";
    std::lock_guard lock(polling_mutex_);
    failures_ = 0;
    if (thread_.joinable()) {
      HVX_LOG_WARNING() << "GrelmProtocolImpl thread is already running";
      return;
    }
    if (!device_) return;
    if (!mainstream_started_ && device_->is_mainstream_running()) {
      mainstream_started_ = true;
      std::lock_guard handler_lock(handler_mutex_);
      if (handler_) handler_->OnStreamStart();
    }
    if (device_->is_mainstream_running()) {
      device_->SetSnapshotEnabled(true);
      running_ = true;
      try {
        thread_ = StartThread("the snapshot polling of a camera", [this] { SnapshotsPolling(); });
      } catch (const ThreadRefusedError&) {
        // No snapshots are left enabled that nobody polls.
        running_ = false;
        DisableSnapshots();
        throw;
      }
    }
  }

  void Stop() override {
    HVX_LOG_DEBUG() << "Stopping GrelmProtocol";
    std::unique_lock lock(polling_mutex_);
    if (thread_.joinable()) {
      running_ = false;
      lock.unlock();
      wake_.notify_all();
      thread_.join();
      HVX_LOG_INFO() << "SnapshotsPolling thread stopped";
      lock.lock();
    }
    DisableSnapshots();
  }

  void SetEventHandler(GrelmProtocolEventHandler* handler) override {
    std::lock_guard lock(handler_mutex_);
    handler_ = handler;
  }

  void SetHidErrorCallback(std::function<void(std::string_view)> callback) override {
    if (device_) device_->SetHidErrorCallback(std::move(callback));
  }

  void GetSnapshot() override {
    HVX_LOG_DEBUG() << "GetSnapshot triggered";
    {
      std::lock_guard lock(polling_mutex_);
      snapshot_requested_ = true;
    }
    wake_.notify_all();
  }

  void DisableFennrickDevice() override {
    if (!device_) return;
    HVX_LOG_INFO() << "Disabling FennrickDevice";
    // The device is never released under a running read.
    {
      std::unique_lock lock(polling_mutex_);
      if (thread_.joinable()) {
        running_ = false;
        lock.unlock();
        wake_.notify_all();
        thread_.join();
        HVX_LOG_INFO() << "SnapshotsPolling thread stopped";
      }
    }
    device_->SetNotificationReceiver(nullptr);
    device_->Stop();
    device_.reset();
  }

 private:
  bool StartFennrickDevice() {
    try {
      if (device_->IsStarted()) {
        HVX_LOG_WARNING() << "FennrickDevice already started, stopping";
        device_->Stop();
      }
      device_->Start(image::ColorFormat::Invalid, Size{0, 0});
      return device_->IsStarted();
    } catch (const ErrorWithStackTrace& e) {
      HVX_LOG_ERROR() << "Unable to start FennrickDevice:" << StackTraceText(e);
    } catch (const std::exception& e) {
      HVX_LOG_ERROR() << "Unable to start FennrickDevice:" << e.what();
    } catch (...) {
      HVX_LOG_ERROR() << "Unable to start FennrickDevice";
    }
    return false;
  }

  static std::string StackTraceText(const ErrorWithStackTrace& e) {
    const auto* standard = dynamic_cast<const std::exception*>(&e);
    return std::string(standard ? standard->what() : "") + "\nStacktrace:\n" + e.StacktraceString();
  }

  void DisableSnapshots() {
    if (!device_) return;
    try {
      device_->SetSnapshotEnabled(false);
    } catch (const std::exception& e) {
      HVX_LOG_WARNING() << "Unable to disable snapshot feature:" << e.what();
    } catch (...) {
      HVX_LOG_WARNING() << "Unable to disable snapshot feature";
    }
  }

  void SnapshotsPolling() {
    pthread_setname_np(pthread_self(), "KFSnapshots");
    HVX_LOG_INFO() << "SnapshotsPolling thread started";
    image::MemoryFrame frame;
    hvx::PTZ ptz{0, 0, 1};
    auto& metrics = PerformanceMetric::Get();
    bool interval_open = false;
    try {
      bool keep_running = true;
      while (keep_running) {
        metrics.MarkStart(snapshot_interval_metric);
        interval_open = true;
        auto deadline = std::chrono::steady_clock::now() + snapshot_interval;
        GetSnapshotFrameIfPossible(frame, ptz);
        keep_running = DelayBeforeNextSnapshotOrExit(deadline);
        metrics.MarkEnd(snapshot_interval_metric);
        interval_open = false;
      }
    } catch (const std::exception& e) {
      if (interval_open) metrics.MarkEnd(snapshot_interval_metric);
      HVX_LOG_ERROR() << "GrelmSnapshotProvider exception caught:" << e.what();
    } catch (...) {
      if (interval_open) metrics.MarkEnd(snapshot_interval_metric);
      HVX_LOG_ERROR() << "GrelmSnapshotProvider unexpected exception caught";
    }
    HVX_LOG_INFO() << "SnapshotsPolling thread exits";
  }

  bool DelayBeforeNextSnapshotOrExit(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(polling_mutex_);
    snapshot_requested_ = false;
    while (running_ && !snapshot_requested_) {
      if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return running_;
  }

  void GetSnapshotFrameIfPossible(image::MemoryFrame& frame, hvx::PTZ& ptz) {
    if (device_->can_frame_be_requested() && device_->GetCurrentFrame(frame, ptz)) {
      HVX_LOG_TRACE() << "Retrieved Snapshot frame from FennrickDevice, feeding it into controller";
      failures_ = 0;
      std::lock_guard lock(handler_mutex_);
      if (!handler_) return;
      auto resolution = device_->mainstream_resolution();
      if (resolution.width > 0 && resolution.height > 0 && !(resolution == last_resolution_)) {
        last_resolution_ = resolution;
        handler_->OnResolutionChange(resolution);
      }
      handler_->OnSnapshotFrame(frame, std::nullopt);
      return;
    }
    HVX_LOG_TRACE() << "Unable to retrieve snapshot frame from FennrickDevice";
    int before = failures_++;
    if (before >= max_consecutive_failures) {
      HVX_LOG_ERROR() << "Reached max consecutive snapshot frame read error limit";
      std::lock_guard lock(handler_mutex_);
      if (handler_) handler_->OnGrelmProtocolError();
    }
  }

  std::shared_ptr<fennrick::FennrickDevice> device_;
  std::mutex handler_mutex_;
  GrelmProtocolEventHandler* handler_ = nullptr;
  std::mutex polling_mutex_;
  std::thread thread_;
  std::condition_variable wake_;
  std::atomic<bool> running_{false};
  std::atomic<bool> snapshot_requested_{false};
  Size last_resolution_{0, 0};
  std::atomic<int> failures_{0};
  std::atomic<bool> mainstream_started_{false};
};

}  // namespace

std::unique_ptr<GrelmProtocol> GrelmProtocol::Create(std::shared_ptr<fennrick::FennrickDevice> device) {
  return std::make_unique<GrelmProtocolImpl>(std::move(device));
}

}  // namespace hvx::keen_frame::web_cam
