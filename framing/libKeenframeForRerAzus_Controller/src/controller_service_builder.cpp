#include "hvx/keen_frame/web_cam/controller_service_builder.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/keen_frame/steady_clock.hpp"

namespace hvx::keen_frame::web_cam {

namespace {

constexpr int device_retries = 5;
constexpr auto retry_pause = std::chrono::milliseconds(500);

}  // namespace

ControllerServiceBuilder::ControllerServiceBuilder(DeviceFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = fennrick::CreateFennrickDeviceWithSnapshotDisabled;
}

ControllerServiceBuilder::~ControllerServiceBuilder() { Reset(); }

ControllerServiceBuilder& ControllerServiceBuilder::SetUvcDevice(std::shared_ptr<uvc::Device> device) {
  SetDeviceInfo(device->info());
  auto* control = &device->control();
  unit_control_ = std::shared_ptr<uvc::UnitControl>(device, control);
  unit_info_ = std::shared_ptr<uvc::UnitInfo>(device, control);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetDeviceInfo(const uvc::DeviceInfo& info) {
  device_info_ = info;
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetUvcDeviceControl(std::shared_ptr<uvc::UnitControl> control,
                                                                        std::shared_ptr<uvc::UnitInfo> info) {
  unit_control_ = std::move(control);
  unit_info_ = std::move(info);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetControllerSettings(const config::Settings& settings) {
  settings_ = settings;
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetControllerResultNotifier(const ControllerResultNotifier& notifier) {
  notifier_ = notifier;
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetCameraCapabilities(std::unique_ptr<CameraCapabilities> c) {
  camera_capabilities_ = std::move(c);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetGrelmProtocol(std::unique_ptr<GrelmProtocol> protocol) {
  grelm_protocol_ = std::move(protocol);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetConfigurationPersistence(
    std::unique_ptr<ConfigurationPersistence> persistence) {
  configuration_persistence_ = std::move(persistence);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetHidDevice(std::unique_ptr<HidDevice> device) {
  hid_device_ = std::move(device);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetAppSettingsControl(std::unique_ptr<Kf4RerAzusSettingsControl> c) {
  app_settings_control_ = std::move(c);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetCameraOrientationControl(
    std::unique_ptr<VerticalOrientationControl> c) {
  camera_orientation_control_ = std::move(c);
  return *this;
}

ControllerServiceBuilder& ControllerServiceBuilder::SetRetryCondition(std::function<bool()> retry) {
  retry_condition_ = std::move(retry);
  return *this;
}

bool ControllerServiceBuilder::IsUvcDeviceDataInitialized() const {
  return device_info_.has_value() && unit_control_ && unit_info_;
}

config::OperationMode ControllerServiceBuilder::GetOperationMode() {
  if (!camera_capabilities_) {
    if (!IsUvcDeviceDataInitialized()) {
      HVX_LOG_ERROR() << "Unable to create CameraCapabilities: UVC device info missing";
      return config::OperationMode::PassThrought;
    }
    camera_capabilities_ = CameraCapabilities::Create(device_info_->usb_id, unit_control_, unit_info_);
    auto version = camera_capabilities_->GetFirmwareVersion();
    if (!version) {
      camera_capabilities_.reset();
      return config::OperationMode::PassThrought;
    }
    HVX_LOG_INFO() << "Detected camera FW" << *version;
  }
  auto mode = camera_capabilities_->GetSupportedMode();
  if (mode != config::OperationMode::Sniff) return mode;
  if (grelm_protocol_) return mode;
  if (GetFennrickDevice()) return mode;
  HVX_LOG_ERROR() << "Failed to initialize FennrickDevice";
  HVX_LOG_ERROR() << mode << "mode cannot be engaged w/o FennrickDevice. Falling back to"
                  << config::OperationMode::PassThrought;
  return config::OperationMode::PassThrought;
}

std::shared_ptr<fennrick::FennrickDevice> ControllerServiceBuilder::GetFennrickDevice() {
  if (!IsUvcDeviceDataInitialized()) {
    throw RuntimeErrorWithStackTrace("ControllerServiceBuilder: Unable to create FennrickDevice: UVC device info missing");
  }
  TryGetOrCreateFennrickDevice();
  return fennrick_device_;
}

void ControllerServiceBuilder::TryGetOrCreateFennrickDevice() {
  int attempts_left = device_retries;
  while (true) {
    try {
      GetOrCreateFennrickDevice();
      return;
    } catch (const ThreadRefusedError&) {
      throw;  // not the camera's fault: retried only once a thread can be had
    } catch (const DevicesUnreachableError&) {
      throw;  // no answer about the camera: retried once its devices can be listed
    } catch (const ErrorWithStackTrace& e) {
      HVX_LOG_ERROR() << "ErrorWithStackTrace caught:" << e.what() << "\nstacktrace:\n" << e.StacktraceString();
    } catch (const std::exception& e) {
      HVX_LOG_ERROR() << "Exception caught:" << e.what();
    } catch (...) {
      HVX_LOG_ERROR() << "Unnknown exception caught";
    }
    if (attempts_left != 0 && retry_condition_ && !retry_condition_()) {
      HVX_LOG_WARNING() << "FennrickDevice initialization failed, not retrying: the camera is going";
      return;
    }
    HVX_LOG_WARNING() << "FennrickDevice initialization failed, retrying after" << retry_pause.count()
                      << "ms. Attempts left:" << attempts_left;
    if (attempts_left == 0) return;
    Clock().SleepUntil(Now() + retry_pause);
    --attempts_left;
  }
}

bool ControllerServiceBuilder::GetOrCreateFennrickDevice() {
  std::lock_guard lock(FennrickDeviceGuard());
  const auto& serial = device_info_->serial_number;
  auto& entry = FennrickDevices()[serial];
  fennrick_device_ = entry.lock();
  if (fennrick_device_) {
    HVX_LOG_DEBUG() << "Reusing FennrickDevice for device with serial number:" << serial;
    return true;
  }
  fennrick_device_ = factory_(unit_control_, unit_info_, device_info_->usb_id, serial);
  entry = fennrick_device_;
  HVX_LOG_DEBUG() << "Created new FennrickDevice for device with serial number: " << serial;
  return true;
}

std::unique_ptr<ControllerService> ControllerServiceBuilder::Build() {
  if (!settings_) {
    HVX_LOG_ERROR() << "ControllerService settings not set, not creating ControllerService";
    throw RuntimeErrorWithStackTrace("ControllerServiceBuilder: ControllerService settings not set");
  }
  // The camera is not passed over when its service lacks a thread or its devices cannot be
  // listed: the error has the daemon build again after its delay.
  try {
    auto service = BuildService();
    if (std::exchange(unreachable_spell_, false)) HVX_LOG_INFO() << "The camera's devices can be listed again";
    return service;
  } catch (const ThreadRefusedError&) {
    HVX_LOG_DEBUG() << "ControllerService lacks a thread: reported as failed, to be built again";
  } catch (const DevicesUnreachableError& e) {
    if (!std::exchange(unreachable_spell_, true)) {
      HVX_LOG_ERROR().SetAutoSpace(false) << e.what() << ": the camera's service is built again until they can be listed";
    } else {
      HVX_LOG_DEBUG() << "Still no listing of the camera's devices: reported as failed, to be built again";
    }
  }
  ResetDeviceInfo();
  if (notifier_.on_service_error) notifier_.on_service_error();
  return nullptr;
}

std::unique_ptr<ControllerService> ControllerServiceBuilder::BuildService() {
  auto mode = GetOperationMode();
  if (mode == config::OperationMode::PassThrought) {
    HVX_LOG_INFO() << "Current mode is " << mode << ", not creating ControllerService";
    return nullptr;
  }
  auto service = std::make_unique<ControllerServiceImpl>(*settings_, notifier_);
  if (mode == config::OperationMode::Sniff) {
    auto protocol = grelm_protocol_ ? std::move(grelm_protocol_) : GrelmProtocol::Create(GetFennrickDevice());
    service->InitGrelmProtocol(std::move(protocol));
  }
  auto persistence = configuration_persistence_
                         ? std::move(configuration_persistence_)
                         : ConfigurationPersistence::Create(DataStorage::Create("Harvenix", "KeenframeForRerAzus"),
                                                            device_info_->serial_number);
  service->InitConfigurationManager(std::move(persistence));
  auto app_settings = app_settings_control_ ? std::move(app_settings_control_)
                                            : Kf4RerAzusSettingsControl::Create(unit_control_, unit_info_);
  service->SyncConfigurationWithAppSettingsControl(std::move(app_settings));
  auto orientation = camera_orientation_control_ ? std::move(camera_orientation_control_)
                                                 : VerticalOrientationControl::Create(unit_control_, unit_info_);
  service->SyncXuCameraOrientation(std::move(orientation));
  auto hid = hid_device_ ? std::move(hid_device_) : HidDevice::Create(device_info_->usb_id, device_info_->serial_number);
  service->InitHidReportConfigHandler(std::move(hid));
  ResetDeviceInfo();
  return service;
}

void ControllerServiceBuilder::ResetDeviceInfo() {
  camera_capabilities_.reset();
  device_info_.reset();
  unit_control_.reset();
  unit_info_.reset();
}

void ControllerServiceBuilder::Reset() {
  ResetDeviceInfo();
  settings_.reset();
  notifier_ = {};
  configuration_persistence_.reset();
  grelm_protocol_.reset();
  hid_device_.reset();
  app_settings_control_.reset();
  camera_orientation_control_.reset();
  std::lock_guard lock(FennrickDeviceGuard());
  if (fennrick_device_) {
    fennrick_device_.reset();
    HVX_LOG_INFO() << "FennrickDevice has been destroyed";
  }
}

}  // namespace hvx::keen_frame::web_cam
