// The controller service: frames one camera. It owns its event loop, the framing controller, the
// snapshot protocol and the configuration objects, turns camera events and configuration changes
// into starts, stops and settings of the controller, and reports back through its notifier.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hvx/keen_frame/fennrick/fennrick_device.hpp"
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"
#include "hvx/keen_frame/web_cam/configuration.hpp"
#include "hvx/keen_frame/web_cam/controller.hpp"
#include "hvx/keen_frame/web_cam/grelm_protocol.hpp"
#include "hvx/keen_frame/web_cam/hid_config_reports.hpp"

namespace hvx::keen_frame::web_cam {

// The process-wide cache of camera devices by USB serial number; it keeps no device alive. Taken
// under FennrickDeviceGuard() only.
std::map<std::string, std::weak_ptr<fennrick::FennrickDevice>>& FennrickDevices();
std::mutex& FennrickDeviceGuard();

class ControllerService {
 public:
  virtual ~ControllerService() = default;
  // Both queue their task and return at once.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) = 0;
  virtual Rect ProcessFrame(const image::Frame& frame, const std::optional<Rect>& roi) = 0;
  // Waits for the event loop: never called on it.
  virtual Rect GetCrop(Timecode time) const = 0;
  virtual const ControllerConfig& GetControllerConfig() const = 0;
  virtual ControllerConfig& GetControllerConfig() = 0;
  virtual std::shared_ptr<FrameWithContextConsumer> GetFrameConsumer() = 0;
  virtual GrelmProtocolEventHandler* GetGrelmProtocolEventHandler() = 0;
  // Does nothing before a snapshot protocol is attached.
  virtual void GetSnapshot() = 0;
  virtual void CleanupGrelmProtocol() = 0;
};

class ControllerServiceImpl final : public ControllerService, public GrelmProtocolEventHandler {
 public:
  ControllerServiceImpl(const config::Settings& settings, const ControllerResultNotifier& notifier);
  ~ControllerServiceImpl() override;
  ControllerServiceImpl(const ControllerServiceImpl&) = delete;
  ControllerServiceImpl& operator=(const ControllerServiceImpl&) = delete;

  void Start() override;
  void Stop() override;
  void FeedFrame(const image::Frame& frame, const std::optional<Rect>& roi) override;
  Rect ProcessFrame(const image::Frame& frame, const std::optional<Rect>& roi) override;
  Rect GetCrop(Timecode time) const override;
  const ControllerConfig& GetControllerConfig() const override;
  ControllerConfig& GetControllerConfig() override;
  std::shared_ptr<FrameWithContextConsumer> GetFrameConsumer() override;
  GrelmProtocolEventHandler* GetGrelmProtocolEventHandler() override;
  void GetSnapshot() override;
  void CleanupGrelmProtocol() override;

  void OnPtzChange(bool moving) override;
  void OnAutoCropStateChange(config::AutoCropState state) override;
  void OnStreamStart() override;
  void OnStreamStop() override;
  void OnSnapshotFrame(const image::Frame& frame, const std::optional<Rect>& rect) override;
  void OnResolutionChange(Size resolution) override;
  void OnRequestActivation() override;
  void OnGrelmProtocolError() override;

  // Each queues its task; the tasks run in the order of the calls.
  void InitGrelmProtocol(std::unique_ptr<GrelmProtocol> protocol);
  void InitConfigurationManager(std::unique_ptr<ConfigurationPersistence> persistence);
  void SyncConfigurationWithAppSettingsControl(std::unique_ptr<Kf4RerAzusSettingsControl> control);
  void SyncXuCameraOrientation(std::unique_ptr<VerticalOrientationControl> control);
  void InitHidReportConfigHandler(std::unique_ptr<HidDevice> device);

  void HandleCameraOrientation(VerticalOrientation orientation);

 private:
  void StartTask();
  void StopTask();
  // On the loop thread the start or stop runs at once, in the order of the events that led to it;
  // on any other thread it is queued.
  void StartInOrder();
  void StopInOrder();
  void StreamStartTask();
  void ActivationTask();
  void ReportAutoCropState(config::AutoCropState state);
  // A part of the service that got no thread leaves it unable to frame: it is reported as a
  // service error, after which the daemon builds the service anew (once a thread can be had).
  void ReportThreadRefusal();
  // The enable flag; empty, with an Error line, while there is no configuration manager.
  std::optional<bool> EnableFlag();

  EventLoop event_loop_;
  bool use_grelm_protocol_;
  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_paused_{false};
  // Set by the destructor before its stop task: no start task runs the service any more.
  std::atomic<bool> closing_{false};
  ControllerResultNotifier notifier_;
  std::shared_ptr<Controller> controller_;
  std::shared_ptr<ConfigurationManager> configuration_manager_;
  std::unique_ptr<GrelmProtocol> grelm_protocol_;
  std::unique_ptr<HidConfigReportHandler> hid_config_report_handler_;
};

}  // namespace hvx::keen_frame::web_cam
