#include "hvx/keen_frame/web_cam/controller_service.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"

namespace hvx::keen_frame::web_cam {

namespace {

// Logs what an initialisation task caught, after its prefix.
template <typename F>
void RunLogged(const char* prefix, F&& task) {
  try {
    task();
  } catch (const ErrorWithStackTrace& e) {
    HVX_LOG_ERROR() << std::string(prefix) + ":" << e.what() << ", stacktrace:" << e.StacktraceString();
  } catch (const std::exception& e) {
    HVX_LOG_ERROR() << std::string(prefix) + ":" << e.what();
  } catch (...) {
    HVX_LOG_ERROR() << prefix;
  }
}

}  // namespace

std::map<std::string, std::weak_ptr<fennrick::FennrickDevice>>& FennrickDevices() {
  static std::map<std::string, std::weak_ptr<fennrick::FennrickDevice>> devices;
  return devices;
}

std::mutex& FennrickDeviceGuard() {
  static std::mutex guard;
  return guard;
}

ControllerServiceImpl::ControllerServiceImpl(const config::Settings& settings, const ControllerResultNotifier& notifier)
    : use_grelm_protocol_(settings.use_grelm_protocol), notifier_(notifier) {
  controller_ = Controller::Create(settings, event_loop_, notifier_);
  event_loop_.Start();
  HVX_LOG_INFO() << "ControllerService created";
}

ControllerServiceImpl::~ControllerServiceImpl() {
  HVX_LOG_DEBUG() << "ControllerServiceImpl destroy start";
  // A start queued behind this stop (a stream start from the camera, an enable flag adopted by an
  // initialisation task still queued) must not run the service again, or the wait below never ends.
  closing_ = true;
  event_loop_.QueueEvent([this] { StopTask(); });
  while (is_running_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  event_loop_.Stop();
  HVX_LOG_DEBUG() << "ControllerServiceImpl destroyed";
  hid_config_report_handler_.reset();
  grelm_protocol_.reset();
  configuration_manager_.reset();
  controller_.reset();
}

void ControllerServiceImpl::Start() {
  event_loop_.QueueEvent([this] { StartTask(); });
}

void ControllerServiceImpl::Stop() {
  event_loop_.QueueEvent([this] { StopTask(); });
}

void ControllerServiceImpl::FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) {
  controller_->FeedFrame(frame, roi);
}

Rect ControllerServiceImpl::ProcessFrame(const image::Frame& frame, const std::optional<Rect>& roi) {
  return controller_->ProcessFrame(frame, roi);
}

Rect ControllerServiceImpl::GetCrop(Timecode time) const { return controller_->GetCrop(time); }

const ControllerConfig& ControllerServiceImpl::GetControllerConfig() const { return controller_->GetControllerConfig(); }

ControllerConfig& ControllerServiceImpl::GetControllerConfig() { return controller_->GetControllerConfig(); }

std::shared_ptr<FrameWithContextConsumer> ControllerServiceImpl::GetFrameConsumer() { return controller_; }

GrelmProtocolEventHandler* ControllerServiceImpl::GetGrelmProtocolEventHandler() { return this; }

void ControllerServiceImpl::GetSnapshot() {
  if (grelm_protocol_) grelm_protocol_->GetSnapshot();
}

void ControllerServiceImpl::CleanupGrelmProtocol() {
  event_loop_.QueueEvent([this] {
    if (use_grelm_protocol_ && grelm_protocol_) grelm_protocol_->DisableFennrickDevice();
  });
}

void ControllerServiceImpl::OnPtzChange(bool moving) { controller_->OnPtzChange(moving); }

void ControllerServiceImpl::OnAutoCropStateChange(config::AutoCropState state) {
  is_paused_ = state == config::AutoCropState::Pause;
  if (state == config::AutoCropState::On) {
    Start();
  } else {
    Stop();
  }
  ReportAutoCropState(state);
}

void ControllerServiceImpl::OnStreamStart() {
  HVX_LOG_INFO() << "OnStreamStart";
  event_loop_.QueueEvent([this] { StreamStartTask(); });
}

void ControllerServiceImpl::OnStreamStop() {
  HVX_LOG_INFO() << "OnStreamStop";
  Stop();
}

void ControllerServiceImpl::OnSnapshotFrame(const image::Frame& frame, const std::optional<Rect>& rect) {
  controller_->FeedSnapshotFrame(frame, rect);
}

void ControllerServiceImpl::OnResolutionChange(Size resolution) {
  HVX_LOG_INFO().Printf("Mainstream resolution changed to: (%dx%d)", resolution.width, resolution.height);
  float ratio = resolution.height != 0 ? static_cast<float>(resolution.width) / static_cast<float>(resolution.height) : 0.0f;
  controller_->GetControllerConfig().SetCropAspectRatio(ratio);
  if (notifier_.on_resolution_changed) notifier_.on_resolution_changed(resolution);
}

void ControllerServiceImpl::OnRequestActivation() {
  event_loop_.QueueEvent([this] { ActivationTask(); });
}

void ControllerServiceImpl::OnGrelmProtocolError() {
  HVX_LOG_INFO() << "GrelmProtocol error detected";
  {
    std::lock_guard lock(FennrickDeviceGuard());
    FennrickDevices().clear();
  }
  if (notifier_.on_service_error) notifier_.on_service_error();
}

void ControllerServiceImpl::InitGrelmProtocol(std::unique_ptr<GrelmProtocol> protocol) {
  auto holder = std::make_shared<std::unique_ptr<GrelmProtocol>>(std::move(protocol));
  event_loop_.QueueEvent([this, holder] {
    if (!use_grelm_protocol_) {
      holder->reset();
      return;
    }
    grelm_protocol_ = std::move(*holder);
    grelm_protocol_->SetEventHandler(this);
    grelm_protocol_->SetHidErrorCallback(notifier_.on_hid_error);
    HVX_LOG_INFO() << "GrelmProtocol initialized";
  });
}

void ControllerServiceImpl::InitConfigurationManager(std::unique_ptr<ConfigurationPersistence> persistence) {
  auto holder = std::make_shared<std::unique_ptr<ConfigurationPersistence>>(std::move(persistence));
  event_loop_.QueueEvent([this, holder] {
    ConfigurationChangeCallbacks callbacks;
    callbacks.enable_flag_changed = [this](bool enabled) {
      is_paused_ = false;
      HVX_LOG_INFO() << "Enable flag changed:" << (enabled ? "true" : "false");
      if (enabled) {
        controller_->GetControllerConfig().ResetCrop();
        controller_->GetControllerConfig().ForceReframing();
        Start();
      } else {
        Stop();
      }
      ReportAutoCropState(enabled ? config::AutoCropState::On : config::AutoCropState::Off);
    };
    callbacks.framing_level_changed = [this](FramingLevel level) {
      HVX_LOG_INFO() << "Framing size changed:" << level;
      controller_->GetControllerConfig().SetFramingLevel(level);
      controller_->GetControllerConfig().ForceReframing();
    };
    callbacks.framing_speed_changed = [this](FramingSpeed speed) {
      HVX_LOG_INFO() << "Framing speed changed:" << speed;
      controller_->GetControllerConfig().SetFramingSpeed(speed);
    };
    callbacks.camera_orientation_changed = [this](VerticalOrientation orientation) {
      HandleCameraOrientation(orientation);
    };
    configuration_manager_ = ConfigurationManager::Create(std::move(*holder), callbacks);
    HVX_LOG_INFO() << "ConfigurationManager initialized";
  });
}

void ControllerServiceImpl::SyncConfigurationWithAppSettingsControl(std::unique_ptr<Kf4RerAzusSettingsControl> control) {
  auto holder = std::make_shared<std::unique_ptr<Kf4RerAzusSettingsControl>>(std::move(control));
  event_loop_.QueueEvent([this, holder] {
    if (!configuration_manager_) {
      HVX_LOG_ERROR() << "ConfigurationManager not initialized";
      holder->reset();
      return;
    }
    RunLogged("Error syncing XU App Settings", [&] {
      XuAppSettingsSynchronizer synchronizer(std::move(*holder));
      synchronizer.SyncSettingsWithXuAppSettings(*configuration_manager_);
    });
  });
}

void ControllerServiceImpl::SyncXuCameraOrientation(std::unique_ptr<VerticalOrientationControl> control) {
  auto holder = std::make_shared<std::unique_ptr<VerticalOrientationControl>>(std::move(control));
  event_loop_.QueueEvent([this, holder] {
    if (!configuration_manager_) {
      HVX_LOG_ERROR() << "ConfigurationManager not initialized";
      holder->reset();
      return;
    }
    RunLogged("Error getting XU camera orientation", [&] {
      HVX_LOG_INFO() << "Reading XU CAMERA ORIENTATION";
      auto orientation = (*holder)->Get();
      holder->reset();
      configuration_manager_->SetCameraOrientation(orientation);
    });
    holder->reset();
  });
}

void ControllerServiceImpl::InitHidReportConfigHandler(std::unique_ptr<HidDevice> device) {
  auto holder = std::make_shared<std::unique_ptr<HidDevice>>(std::move(device));
  event_loop_.QueueEvent([this, holder] {
    RunLogged("Error initializing HID config report handler", [&] {
      try {
        hid_config_report_handler_ =
            std::make_unique<HidConfigReportHandler>(event_loop_, std::move(*holder), configuration_manager_);
      } catch (const ThreadRefusedError&) {
        ReportThreadRefusal();
        return;
      }
      HVX_LOG_INFO() << "HID config report handler initialized";
    });
    holder->reset();
  });
}

void ControllerServiceImpl::HandleCameraOrientation(VerticalOrientation orientation) {
  HVX_LOG_INFO() << "Camera orientation:" << orientation;
  // The state is reported before the start or stop, as when they were only queued.
  if (orientation != VerticalOrientation::Normal) {
    is_paused_ = true;
    ReportAutoCropState(config::AutoCropState::Pause);
    StopInOrder();
    return;
  }
  auto enabled = EnableFlag();
  if (!enabled) return;
  is_paused_ = false;
  if (*enabled) {
    ReportAutoCropState(config::AutoCropState::On);
    StartInOrder();
  } else {
    ReportAutoCropState(config::AutoCropState::Off);
    StopInOrder();
  }
}

void ControllerServiceImpl::StartTask() {
  if (closing_) {
    HVX_LOG_DEBUG() << "ControllerService is being destroyed, discarding start";
    return;
  }
  if (is_running_) {
    HVX_LOG_INFO() << "ControllerService already started";
  } else {
    auto& metrics = PerformanceMetric::Get();
    metrics.Clear();
    for (const char* name :
         {"ConvertFrameToRgb", "ScaleRgbFrame", "HeadDetectionInference", "HeadTracking", "SnapshotInterval"}) {
      metrics.AddMetric<perf::RepeatedEventDuration>(name);
    }
    try {
      controller_->Start();
    } catch (const ThreadRefusedError&) {
      ReportThreadRefusal();
      return;
    }
    is_running_ = true;
    HVX_LOG_INFO() << "ControllerService started";
  }
  if (use_grelm_protocol_ && grelm_protocol_) {
    try {
      grelm_protocol_->Start();
    } catch (const ThreadRefusedError&) {
      ReportThreadRefusal();
    }
  }
}

void ControllerServiceImpl::ReportThreadRefusal() {
  HVX_LOG_DEBUG() << "ControllerService lacks a thread: reported as failed, to be built again";
  if (notifier_.on_service_error) notifier_.on_service_error();
}

void ControllerServiceImpl::StartInOrder() {
  if (event_loop_.IsLoopThread()) {
    StartTask();
  } else {
    Start();
  }
}

void ControllerServiceImpl::StopInOrder() {
  if (event_loop_.IsLoopThread()) {
    StopTask();
  } else {
    Stop();
  }
}

void ControllerServiceImpl::StopTask() {
  if (!is_running_) {
    HVX_LOG_INFO() << "ControllerService already stopped";
    return;
  }
  controller_->Stop();
  if (use_grelm_protocol_ && grelm_protocol_) grelm_protocol_->Stop();
  PerformanceMetric::Get().LogAll();
  is_running_ = false;
  HVX_LOG_INFO() << "ControllerService stopped";
}

// The stream-start and activation tasks start the service themselves rather than queue a start
// task: queued, that start would come after a stop queued meanwhile (a pause the camera asks for
// right after its stream started) and run the service against the later event.
void ControllerServiceImpl::StreamStartTask() {
  if (EnableFlag().value_or(false)) {
    StartTask();
    if (is_paused_) ReportAutoCropState(config::AutoCropState::On);
  } else {
    HVX_LOG_DEBUG() << "Controller is" << "disabled" << ", discarding OnStreamStart";
  }
  is_paused_ = false;
}

void ControllerServiceImpl::ActivationTask() {
  if (!EnableFlag().value_or(false)) return;
  StartTask();
  controller_->GetControllerConfig().ForceReframing();
}

void ControllerServiceImpl::ReportAutoCropState(config::AutoCropState state) {
  if (notifier_.on_auto_crop_state) notifier_.on_auto_crop_state(state);
}

std::optional<bool> ControllerServiceImpl::EnableFlag() {
  if (!configuration_manager_) {
    HVX_LOG_ERROR() << "ConfigurationManager not initialized";
    return std::nullopt;
  }
  return configuration_manager_->GetEnableFlag();
}

}  // namespace hvx::keen_frame::web_cam
