// Builds the controller service of one camera: decides the operation mode from the camera's
// capabilities, opens or reuses the camera device by serial number (with retries), and wires the
// service to its snapshot protocol, configuration, app-settings and orientation units and HID
// configuration reports, in that order.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "hvx/keen_frame/web_cam/camera_capabilities.hpp"
#include "hvx/keen_frame/web_cam/controller_service.hpp"
#include "hvx/uvc/device.hpp"

namespace hvx::keen_frame::web_cam {

class ControllerServiceBuilder {
 public:
  using DeviceFactory = std::function<std::shared_ptr<fennrick::FennrickDevice>(
      std::shared_ptr<uvc::UnitControl>, std::shared_ptr<uvc::UnitInfo>, UsbId, std::string)>;

  // Camera devices come from fennrick::CreateFennrickDeviceWithSnapshotDisabled unless a factory
  // is given.
  explicit ControllerServiceBuilder(DeviceFactory factory = nullptr);
  ~ControllerServiceBuilder();
  ControllerServiceBuilder(const ControllerServiceBuilder&) = delete;
  ControllerServiceBuilder& operator=(const ControllerServiceBuilder&) = delete;

  ControllerServiceBuilder& SetUvcDevice(std::shared_ptr<uvc::Device> device);
  ControllerServiceBuilder& SetDeviceInfo(const uvc::DeviceInfo& info);
  ControllerServiceBuilder& SetUvcDeviceControl(std::shared_ptr<uvc::UnitControl> control,
                                                std::shared_ptr<uvc::UnitInfo> info);
  ControllerServiceBuilder& SetControllerSettings(const config::Settings& settings);
  ControllerServiceBuilder& SetControllerResultNotifier(const ControllerResultNotifier& notifier);
  ControllerServiceBuilder& SetCameraCapabilities(std::unique_ptr<CameraCapabilities> capabilities);
  ControllerServiceBuilder& SetGrelmProtocol(std::unique_ptr<GrelmProtocol> protocol);
  ControllerServiceBuilder& SetConfigurationPersistence(std::unique_ptr<ConfigurationPersistence> persistence);
  ControllerServiceBuilder& SetHidDevice(std::unique_ptr<HidDevice> device);
  ControllerServiceBuilder& SetAppSettingsControl(std::unique_ptr<Kf4RerAzusSettingsControl> control);
  ControllerServiceBuilder& SetCameraOrientationControl(std::unique_ptr<VerticalOrientationControl> control);
  // Asked after each failed opening of the camera device, before the pause and the next
  // attempt: false ends the attempts (the camera went, and an attempt would only wait for
  // it). Without one, every attempt is made. Kept by Reset.
  ControllerServiceBuilder& SetRetryCondition(std::function<bool()> retry);

  bool IsUvcDeviceDataInitialized() const;
  config::OperationMode GetOperationMode();
  // Empty when every attempt failed; throws without UVC device data.
  std::shared_ptr<fennrick::FennrickDevice> GetFennrickDevice();
  // Empty for a camera in PassThrought mode, and for one whose service gets no thread or whose
  // devices cannot be listed now (no connection to the device bus): those are reported through
  // the notifier's on_service_error, so that it is built again.
  std::unique_ptr<ControllerService> Build();
  void ResetDeviceInfo();
  void Reset();

 private:
  std::unique_ptr<ControllerService> BuildService();
  void TryGetOrCreateFennrickDevice();
  bool GetOrCreateFennrickDevice();

  std::optional<uvc::DeviceInfo> device_info_;
  std::shared_ptr<uvc::UnitControl> unit_control_;
  std::shared_ptr<uvc::UnitInfo> unit_info_;
  std::optional<config::Settings> settings_;
  ControllerResultNotifier notifier_;
  std::unique_ptr<CameraCapabilities> camera_capabilities_;
  std::unique_ptr<ConfigurationPersistence> configuration_persistence_;
  std::unique_ptr<GrelmProtocol> grelm_protocol_;
  std::unique_ptr<HidDevice> hid_device_;
  std::unique_ptr<Kf4RerAzusSettingsControl> app_settings_control_;
  std::unique_ptr<VerticalOrientationControl> camera_orientation_control_;
  std::shared_ptr<fennrick::FennrickDevice> fennrick_device_;
  DeviceFactory factory_;
  std::function<bool()> retry_condition_;
  // From a build that could not reach the camera's devices until the next build that could.
  bool unreachable_spell_ = false;
};

}  // namespace hvx::keen_frame::web_cam
