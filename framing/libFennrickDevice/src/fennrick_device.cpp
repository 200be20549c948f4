// The camera device: HID events and commands, the snapshot request and read, the main stream's
// settling, movement windows and home tracking, its PTZ controls and its start-up.
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <typeinfo>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/version.hpp"
#include "hvx/grelm/bulk_frame.hpp"
#include "hvx/keen_frame/fennrick/fennrick_models.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/uvc/ptz_controls.hpp"

namespace hvx::keen_frame::fennrick {
namespace {

using Ms = std::int64_t;
using namespace std::chrono_literals;

constexpr std::uint8_t frame_command = 0x41;
constexpr std::uint8_t status_report = 0x42;
constexpr std::uint8_t event_report = 0x40;
constexpr std::uint8_t pan_tilt_selector = 12;
constexpr std::uint8_t relative_pan_tilt_selector = 11;
constexpr std::uint8_t home_selector = 13;
constexpr std::uint8_t mainstream_size_selector = 14;
constexpr std::uint8_t go_home_selector = 2;
constexpr std::uint8_t zoom_selector = 6;
constexpr std::uint8_t version_selector = 1;
constexpr Ms ptz_move_ms = 15000;
constexpr Ms home_move_ms = 5000;
constexpr Ms unmute_delay_ms = 300;
constexpr Ms settle_ms = 1500;
constexpr Ms iq_settle_ms = 15500;
constexpr auto request_timeout = 20s;
constexpr float arc_seconds = 3600.0f;

// The device's times are those of the framing pipeline's one clock.
Ms NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(keen_frame::Now().time_since_epoch()).count();
}

bool EssentiallyEqual(float a, float b) { return std::fabs(a - b) * 100000.0f <= std::min(std::fabs(a), std::fabs(b)); }
bool EssentiallyEqual(PanTilt a, PanTilt b) { return EssentiallyEqual(a.pan, b.pan) && EssentiallyEqual(a.tilt, b.tilt); }

std::int32_t ToRaw(float degrees) {
  double raw = std::trunc(static_cast<double>(degrees) * arc_seconds);
  if (std::isnan(raw)) return 0;
  return static_cast<std::int32_t>(std::clamp(raw, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

PTZ ToPtz(const grelm::RawPTZ& raw) {
  return {static_cast<float>(raw.pan) / arc_seconds, static_cast<float>(raw.tilt) / arc_seconds,
          static_cast<float>(raw.zoom) / 100.0f};
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += (i ? "," : "") + std::string(b);
  }
  return out;
}


}  // namespace

FennrickDevice::~FennrickDevice() = default;

void FennrickDevice::TriggerGoHome() {
  HVX_LOG_WARNING() << "Current implementation of FennrickDevice doesn't support GoHome implementation:"
                    << typeid(*this).name();
}

class FennrickDeviceHidBulkUvc final : public FennrickDevice {
 public:
  FennrickDeviceHidBulkUvc(std::shared_ptr<uvc::UnitControl> control, std::shared_ptr<uvc::UnitInfo> info,
                           hid::Device hid, usb::Device usb)
      : unit_control_(std::move(control)),
        unit_info_(std::move(info)),
        usb_device_(std::move(usb)),
        hid_device_(std::move(hid)) {
    if (HasHomeControl(usb_device_.info().usb_id()))
      home_control_.emplace(*unit_control_, *unit_info_, uvc::XUPeripheralControl, home_selector);
  }
  FennrickDeviceHidBulkUvc(std::shared_ptr<uvc::UnitControl> control, std::shared_ptr<uvc::UnitInfo> info, UsbId id,
                           const std::string& serial)
      : FennrickDeviceHidBulkUvc(control, info, OpenMatchingHid(id, serial), OpenMatchingUsb(id, serial)) {}

  ~FennrickDeviceHidBulkUvc() override {
    HVX_LOG_DEBUG() << "FennrickDeviceHidBulkUvc destroyed";
    hid_device_.reset();  // ends the interrupt thread before anything its callbacks touch goes
  }

  void InitFennrickDevice(bool snapshot_enabled);

  // MainstreamControl
  PTZControl& ptz_control() override { return *ptz_control_; }
  Size mainstream_resolution() const override;
  bool is_camera_moving() const override {
    Ms started = mainstream_move_started_;
    return started != 0 && expected_move_time_ >= NowMs() - started;
  }
  VerticalOrientation physical_orientation() const override {
    return physical_orientation_ ? VerticalOrientation::UpsideDown : VerticalOrientation::Normal;
  }

  // FennrickDevice
  void SetNotificationReceiver(std::shared_ptr<NotificationReceiver> receiver) override {
    std::lock_guard lock(receiver_mutex_);
    notification_receiver_ = std::move(receiver);
  }
  void SetHidErrorCallback(std::function<void(std::string_view)> callback) override {
    std::lock_guard lock(hid_error_mutex_);
    hid_error_callback_ = std::move(callback);
  }
  void SetHomeChangedCallback(std::function<void(PanTilt)> callback) override {
    std::lock_guard lock(receiver_mutex_);
    home_changed_callback_ = std::move(callback);
    if (home_changed_callback_) {
      current_home_ = DoGetCurrentHome();
      home_changed_callback_(current_home_);
    }
  }
  PanTilt GetCurrentHome() override { return CheckNotifyCurrentHome(); }
  void SetSnapshotEnabled(bool enabled) override;
  bool is_mainstream_running() const override { return mainstream_started_ != 0; }
  const usb::DeviceInfo& info() const override { return usb_device_.info(); }
  const std::shared_ptr<uvc::UnitControl>& uvc_unit_control() const override { return unit_control_; }
  const std::shared_ptr<uvc::UnitInfo>& uvc_unit_control_info() const override { return unit_info_; }
  void TriggerGoHome() override { GrelmGoHome(); }
  void AllowSnapshotRequestDuringMovement(bool allow) override { snapshot_during_movement_allowed_ = allow; }
  void SetClearHaltEndpointAfterFailure(bool clear) override { usb_device_.SetClearHaltEndpointAfterFailure(clear); }

  // Frame getter
  bool can_frame_be_requested() const override { return const_cast<FennrickDeviceHidBulkUvc*>(this)->CanFrameBeRequested(); }
  bool is_frame_decent() const override { return Settled(true); }
  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const override {
    formats.assign({image::ColorFormat::YUYV});
  }
  void DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat) const override { sizes.clear(); }

  bool IsIqReady() const { return Settled(false); }
  std::optional<PTZ> mainstream_ptz() const {
    std::shared_lock lock(mainstream_mutex_);
    return mainstream_ptz_;
  }
  // Opens a movement window of that length; the view is no longer known.
  void OnMovementStarted(Ms length) {
    mainstream_move_started_ = NowMs();
    expected_move_time_ = length;
    std::unique_lock lock(mainstream_mutex_);
    mainstream_ptz_.reset();
  }
  uvc::UnitControl& unit_control() { return *unit_control_; }
  uvc::UnitInfo& unit_info() { return *unit_info_; }

 protected:
  bool DoGetCurrentFrame(image::AllocatableFrame& frame, PTZ& ptz) override;
  bool DoGetCurrentFrame(image::AllocatableFrame& frame) override {
    PTZ scratch{0, 0, 1};
    return DoGetCurrentFrame(frame, scratch);
  }
  void DoSetFPSHint(float) override {}
  bool DoStart(image::ColorFormat, const Size&) override { return true; }
  void DoStop() override { InterruptActiveFrameRequest(); }

 private:
  struct FrameRequest {
    image::AllocatableFrame* frame;
    PTZ* ptz;
  };

  static hid::Device OpenMatchingHid(UsbId id, const std::string& serial);
  static usb::Device OpenMatchingUsb(UsbId id, const std::string& serial);

  // One line that begins with the serial number; `text` follows it directly when it starts with
  // ": ", else after ": ".
  logger::StreamLogger& Prefix(logger::StreamLogger&& line, std::string_view text) const {
    line.SetAutoSpace(false) << info().serial_number() << (text.rfind(": ", 0) == 0 ? "" : ": ");
    // Further items follow the text after one space, as every item of a line does.
    return line.SetAutoSpace(true) << text;
  }
  template <typename F>
  void Notify(F call) {
    std::lock_guard lock(receiver_mutex_);
    if (notification_receiver_) call(*notification_receiver_);
  }

  void OnHidInterruption(std::span<const std::uint8_t> report);
  void OnHidError(std::string_view text) {
    std::lock_guard lock(hid_error_mutex_);
    if (hid_error_callback_) hid_error_callback_(text);
  }
  void HandleFrameRead();
  void InterruptActiveFrameRequest() {
    {
      std::lock_guard lock(frame_request_mutex_);
      request_interrupted_ = true;
    }
    frame_request_cv_.notify_all();
  }
  grelm::SnapshotStatus ReadSnapshotStatus();
  void SetSACAEnabled(bool enabled);
  bool RequestFrame();
  bool TryRequestFrame();
  bool CanFrameBeRequested();
  bool CheckMainStreamRunning();
  void SetStreamEnabled() {
    iq_config_started_ = mainstream_started_ = NowMs();
    stream_restart_pending_ = false;
    CheckMovementOnHomeAction();
  }
  void OnVideoMute() {
    mainstream_muted_ = true;
    Notify([](NotificationReceiver& r) { r.NotifyVideoMute(); });
  }
  void OnVideoUnmute() {
    mainstream_started_ = NowMs() + unmute_delay_ms;
    mainstream_muted_ = false;
    Notify([](NotificationReceiver& r) { r.NotifyVideoUnMute(); });
  }
  void HandleHomeButton() {
    InterruptActiveFrameRequest();
    CheckMovementOnHomeAction();
  }
  PanTilt DoGetCurrentHome() { return home_control_ ? home_control_->Get() : PanTilt{0, 0}; }
  PanTilt CheckNotifyCurrentHome();
  void CheckMovementOnHomeAction();
  bool Settled(bool outside_movement) const;
  void GrelmGoHome();
  Size GetGrelmMainstreamResolution() const;
  void FennrickUvcPrintVersion();

  std::shared_ptr<uvc::UnitControl> unit_control_;
  std::shared_ptr<uvc::UnitInfo> unit_info_;
  std::optional<uvc::PanTiltControl> home_control_;
  std::mutex receiver_mutex_;
  std::shared_ptr<NotificationReceiver> notification_receiver_;
  std::function<void(PanTilt)> home_changed_callback_;
  PanTilt current_home_{0, 0};
  std::mutex hid_error_mutex_;
  std::function<void(std::string_view)> hid_error_callback_;
  usb::Device usb_device_;
  std::optional<hid::Device> hid_device_;
  std::shared_ptr<PTZControl> ptz_control_;
  std::shared_ptr<hvx::PanTiltControl> pan_tilt_control_;
  std::atomic<int> physical_orientation_{0};
  std::atomic<Ms> iq_config_started_{0};
  std::atomic<Ms> mainstream_started_{0};
  std::atomic<bool> stream_restart_pending_{false};
  std::atomic<Ms> mainstream_move_started_{0};
  std::atomic<Ms> expected_move_time_{0};
  std::atomic<bool> mainstream_muted_{false};
  std::atomic<bool> snapshot_during_movement_allowed_{false};
  Ms last_status_log_ = 0;
  std::mutex frame_request_mutex_;
  std::condition_variable frame_request_cv_;
  FrameRequest* pending_request_ = nullptr;
  bool last_read_ok_ = false;
  bool request_interrupted_ = false;
  mutable std::shared_mutex mainstream_mutex_;
  std::optional<Size> mainstream_resolution_;
  std::optional<PTZ> mainstream_ptz_;

  friend std::shared_ptr<PTZControl> CreateFennrickPTZControl(FennrickDeviceHidBulkUvc& device);
  friend class FennrickDeviceHidBulkUvcAbsolutePanTiltControl;
  friend class FennrickDeviceHidBulkUvcZoomControl;
};

// ---- PTZ controls ----

class FennrickDeviceHidBulkUvcAbsolutePanTiltControl : public hvx::PanTiltControl {
 public:
  explicit FennrickDeviceHidBulkUvcAbsolutePanTiltControl(FennrickDeviceHidBulkUvc& device)
      : device_(&device),
        control_(device.unit_control(), device.unit_info(), uvc::XUPeripheralControl, pan_tilt_selector) {}

  PanTilt Get() const override {
    if (auto view = device_->mainstream_ptz()) return {view->pan, view->tilt};
    auto bytes = device_->unit_control().GetUnit(device_->unit_info().xu_id(uvc::XUPeripheralControl), pan_tilt_selector);
    if (bytes.size() < 8) throw uvc::UVCRuntimeError("Short PTZ answer: " + std::to_string(bytes.size()) + " bytes");
    auto at = [&](int i) {
      return static_cast<std::int32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                       static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    };
    return {static_cast<float>(at(0)) / arc_seconds, static_cast<float>(at(4)) / arc_seconds};
  }
  PanTilt Set(PanTilt value) override {
    device_->OnMovementStarted(ptz_move_ms);
    auto applied = control_.Set(UVCPanTilt{ToRaw(value.pan), ToRaw(value.tilt)});
    return {static_cast<float>(applied.pan) / arc_seconds, static_cast<float>(applied.tilt) / arc_seconds};
  }
  PanTilt Min() const override { return Degrees(control_.Min()); }
  PanTilt Max() const override { return Degrees(control_.Max()); }
  PanTilt Default() const override { return Degrees(control_.Default()); }

 protected:
  static PanTilt Degrees(UVCPanTilt raw) {
    return {static_cast<float>(raw.pan) / arc_seconds, static_cast<float>(raw.tilt) / arc_seconds};
  }
  FennrickDeviceHidBulkUvc* device_;
  uvc::StandardUvcPanTiltControl control_;
};

class FennrickDeviceHidBulkUvcRelativePanTiltControl final : public FennrickDeviceHidBulkUvcAbsolutePanTiltControl {
 public:
  explicit FennrickDeviceHidBulkUvcRelativePanTiltControl(FennrickDeviceHidBulkUvc& device)
      : FennrickDeviceHidBulkUvcAbsolutePanTiltControl(device),
        relative_control_(device.unit_control(), device.unit_info(), uvc::XUPeripheralControl,
                          relative_pan_tilt_selector) {}

  PanTilt Set(PanTilt target) override {
    device_->OnMovementStarted(ptz_move_ms);
    PanTilt current = Get();
    auto applied = relative_control_.Set(UVCPanTilt{ToRaw(target.pan - current.pan), ToRaw(target.tilt - current.tilt)});
    return {current.pan + static_cast<float>(applied.pan) / arc_seconds,
            current.tilt + static_cast<float>(applied.tilt) / arc_seconds};
  }

 private:
  uvc::StandardUvcPanTiltControl relative_control_;
};

class FennrickDeviceHidBulkUvcZoomControl final : public hvx::ZoomControl {
 public:
  FennrickDeviceHidBulkUvcZoomControl(FennrickDeviceHidBulkUvc& device, std::shared_ptr<uvc::ZoomControl> zoom)
      : device_(&device), zoom_(std::move(zoom)) {}
  float Get() const override {
    if (auto view = device_->mainstream_ptz()) return view->zoom;
    return zoom_->Get();
  }
  float Set(float value) override {
    device_->OnMovementStarted(ptz_move_ms);
    return zoom_->Set(value);
  }
  float Min() const override { return zoom_->Min(); }
  float Max() const override { return zoom_->Max(); }
  float Default() const override { return zoom_->Default(); }

 private:
  FennrickDeviceHidBulkUvc* device_;
  std::shared_ptr<uvc::ZoomControl> zoom_;
};

std::shared_ptr<PTZControl> CreateFennrickPTZControl(FennrickDeviceHidBulkUvc& device) {
  std::shared_ptr<hvx::PanTiltControl> pan_tilt;
  if (HasRelativePanTilt(device.info().usb_id()))
    pan_tilt = std::make_shared<FennrickDeviceHidBulkUvcRelativePanTiltControl>(device);
  else
    pan_tilt = std::make_shared<FennrickDeviceHidBulkUvcAbsolutePanTiltControl>(device);
  auto zoom = std::make_shared<uvc::ZoomControl>(device.unit_control(), device.unit_info(), uvc::XUVideoPipeControl,
                                                 zoom_selector);
  device.pan_tilt_control_ = pan_tilt;
  return std::make_shared<StandardPTZControl>(pan_tilt, std::make_shared<FennrickDeviceHidBulkUvcZoomControl>(device, zoom));
}

std::shared_ptr<PTZControl> MakeSharedPTZControl(const std::shared_ptr<FennrickDevice>& device) {
  return std::shared_ptr<PTZControl>(device, &device->ptz_control());
}

// ---- events ----

void FennrickDeviceHidBulkUvc::OnHidInterruption(std::span<const std::uint8_t> report) {
  if (report.size() < 2 || report[0] != event_report) return;
  switch (report[1]) {
    case 1:
      Prefix(HVX_LOG_TRACE(), ": Shapshot frame ready");
      HandleFrameRead();
      break;
    case 2:
      Prefix(HVX_LOG_DEBUG(), ": Home PTZ Position Ready");
      iq_config_started_ = 0;
      mainstream_move_started_ = 0;
      Notify([](NotificationReceiver& r) { r.RequestActivation(); });
      break;
    case 4:
      Prefix(HVX_LOG_WARNING(), ": unexpected Snapshot timeout");
      break;
    case 16:
      Prefix(HVX_LOG_DEBUG(), ": Mainstream started");
      iq_config_started_ = mainstream_started_ = NowMs();
      stream_restart_pending_ = false;
      CheckMovementOnHomeAction();
      Notify([](NotificationReceiver& r) { r.NotifyMainstreamStart(); });
      break;
    case 17:
    case 18:
      Prefix(HVX_LOG_DEBUG(), report[1] == 17 ? ": PTZ Changed by UVC Control" : ": PTZ Changed by BT Remote");
      OnMovementStarted(ptz_move_ms);
      InterruptActiveFrameRequest();
      Notify([](NotificationReceiver& r) { r.RequestKeenframeMovementPause(); });
      break;
    case 19:
    case 21:
      Prefix(HVX_LOG_DEBUG(), report[1] == 19 ? ": Home button pressed" : ": Home XU Triggered");
      HandleHomeButton();
      break;
    case 20:
      Prefix(HVX_LOG_DEBUG(), ": Mainstream stopped");
      iq_config_started_ = mainstream_started_ = 0;
      stream_restart_pending_ = false;
      {
        std::unique_lock lock(mainstream_mutex_);
        mainstream_resolution_.reset();
      }
      InterruptActiveFrameRequest();
      Notify([](NotificationReceiver& r) { r.NotifyMainstreamStopNoResolutionChange(); });
      if (mainstream_muted_) OnVideoUnmute();
      break;
    case 22:
      Prefix(HVX_LOG_DEBUG(), ": Video Mute");
      OnVideoMute();
      break;
    case 23:
      Prefix(HVX_LOG_DEBUG(), ": Video Unmute");
      OnVideoUnmute();
      break;
    case 24:
      InterruptActiveFrameRequest();
      Notify([](NotificationReceiver& r) { r.NotifyCropAssistModeChanged(); });
      Prefix(HVX_LOG_DEBUG(), ": CropAssist state changed");
      break;
    case 25:
      Prefix(HVX_LOG_WARNING(), ": unexpected heartbit status changed");
      break;
    case 31:
      Prefix(HVX_LOG_DEBUG(), ": PTZ Movement Started");
      OnMovementStarted(ptz_move_ms);
      Notify([](NotificationReceiver& r) { r.NotifyPTZMovementStart(); });
      break;
    case 32:
      Prefix(HVX_LOG_DEBUG(), ": Crop PTZ Position Ready");
      mainstream_move_started_ = 0;
      {
        std::lock_guard lock(frame_request_mutex_);
        if (pending_request_) TryRequestFrame();
      }
      Notify([](NotificationReceiver& r) { r.NotifyPTZMovementEnd(); });
      break;
    case 33:
      Prefix(HVX_LOG_DEBUG(), ": Camera position Normal");
      physical_orientation_ = 0;
      break;
    case 34:
      Prefix(HVX_LOG_DEBUG(), ": Camera position UpsideDown");
      physical_orientation_ = 1;
      break;
    default:
      break;
  }
}

// ---- snapshots ----

grelm::SnapshotStatus FennrickDeviceHidBulkUvc::ReadSnapshotStatus() {
  auto r = hid_device_->ReadInputReport(status_report);
  if (r.size() > 2 && r[1] == 2) return static_cast<grelm::SnapshotStatus>(r[2]);
  throw hid::HidRuntimeError(info().serial_number() + ": Snapshot status report unknown result: " + Hex(r));
}

void FennrickDeviceHidBulkUvc::SetSnapshotEnabled(bool enabled) {
  HVX_LOG_DEBUG() << "Setting snapshot feature flag to" << (enabled ? "true" : "false");
  const std::uint8_t report[] = {frame_command, 0x02, static_cast<std::uint8_t>(enabled ? 1 : 0)};
  if (hid_device_->WriteOutputReport(report) < 3)
    throw hid::HidRuntimeError(info().serial_number() + ": Cannot set snapshot status output report - couldn't send data");
}

void FennrickDeviceHidBulkUvc::SetSACAEnabled(bool enabled) {
  const std::uint8_t report[] = {frame_command, 0x03, static_cast<std::uint8_t>(enabled ? 1 : 0)};
  if (hid_device_->WriteOutputReport(report) < 3)
    throw hid::HidRuntimeError(info().serial_number() + ": Cannot set SACA status output report - couldn't send data");
}

bool FennrickDeviceHidBulkUvc::RequestFrame() {
  const std::uint8_t report[] = {frame_command, 0x01, 0x00};
  if (hid_device_->WriteOutputReport(report) < 3) {
    Prefix(HVX_LOG_WARNING(), ": Cannot request frame - couldn't send data");
    return false;
  }
  Prefix(HVX_LOG_TRACE(), ": Requesting frame");
  return true;
}

bool FennrickDeviceHidBulkUvc::TryRequestFrame() {
  try {
    return RequestFrame();
  } catch (const std::exception& e) {
    Prefix(HVX_LOG_WARNING(), ": Cannot request frame:") << e.what();
  } catch (...) {
    Prefix(HVX_LOG_WARNING(), ": Cannot request frame: Unknown error");
  }
  return false;
}

bool FennrickDeviceHidBulkUvc::DoGetCurrentFrame(image::AllocatableFrame& frame, PTZ& ptz) {
  std::unique_lock lock(frame_request_mutex_);
  FrameRequest request{&frame, &ptz};
  pending_request_ = &request;
  last_read_ok_ = false;
  struct Clear {
    FrameRequest*& pending;
    ~Clear() { pending = nullptr; }
  } clear{pending_request_};

  const auto status = ReadSnapshotStatus();
  if (status != grelm::SnapshotStatus::Enabled) {
    Prefix(HVX_LOG_WARNING(), "Frame request not possible, status:") << grelm::ToString(status);
    return false;
  }
  if (!RequestFrame()) return false;
  request_interrupted_ = false;
  const auto deadline = std::chrono::steady_clock::now() + request_timeout;
  while (pending_request_) {
    if (request_interrupted_) {
      Prefix(HVX_LOG_INFO(), "Active frame request interrupted");
      return false;
    }
    if (frame_request_cv_.wait_until(lock, deadline) == std::cv_status::timeout && pending_request_) {
      if (request_interrupted_)
        Prefix(HVX_LOG_INFO(), "Active frame request interrupted");
      else
        Prefix(HVX_LOG_WARNING(), "Cannot get frame from device (timeout)");
      return false;
    }
  }
  if (!last_read_ok_) return false;
  CheckNotifyCurrentHome();
  return true;
}

void FennrickDeviceHidBulkUvc::HandleFrameRead() {
  std::unique_lock lock(frame_request_mutex_);
  if (!pending_request_) {
    lock.unlock();
    frame_request_cv_.notify_all();
    return;
  }
  try {
    grelm::RawPTZ frame_raw, mainstream_raw;
    Size mainstream_size{0, 0};
    grelm::ReadBulkFrameHeaderMode(*pending_request_->frame, frame_raw, mainstream_raw, mainstream_size, usb_device_);
    *pending_request_->ptz = ToPtz(frame_raw);
    const PTZ mainstream = ToPtz(mainstream_raw);
    {
      std::unique_lock view(mainstream_mutex_);
      mainstream_ptz_ = mainstream;
      mainstream_resolution_ = mainstream_size;
    }
    Prefix(HVX_LOG_TRACE(), "BULK info: Frame PTZ:") << *pending_request_->ptz << "| Mainstream PTZ:" << mainstream;
    last_read_ok_ = true;
  } catch (const std::exception& e) {
    HVX_LOG_ERROR() << "Frame read error:" << e.what();
    last_read_ok_ = false;
  } catch (...) {
    HVX_LOG_ERROR() << "Frame read error: Unknown";
    last_read_ok_ = false;
  }
  pending_request_ = nullptr;
  lock.unlock();
  frame_request_cv_.notify_all();
}

bool FennrickDeviceHidBulkUvc::CanFrameBeRequested() {
  if (mainstream_started_ == 0) return false;
  if (!snapshot_during_movement_allowed_ && is_camera_moving()) return false;
  if (mainstream_muted_) return false;
  grelm::SnapshotStatus status;
  try {
    status = ReadSnapshotStatus();
  } catch (const std::exception& e) {
    Prefix(HVX_LOG_DEBUG(), "Frame request not possible, status error:") << e.what();
    return false;
  } catch (...) {
    Prefix(HVX_LOG_DEBUG(), "Frame request not possible, status error: UNKNOWN");
    return false;
  }
  if (status == grelm::SnapshotStatus::Enabled) {
    if (stream_restart_pending_.exchange(false)) mainstream_started_ = NowMs();
    return true;
  }
  const Ms now = NowMs();
  if (last_status_log_ == 0 || now - last_status_log_ > 1000) {
    last_status_log_ = now;
    Prefix(HVX_LOG_WARNING(), "Frame request not possible, status:") << grelm::ToString(status);
  }
  if (status == grelm::SnapshotStatus::NoStream && mainstream_started_ != 0) stream_restart_pending_ = true;
  return false;
}

bool FennrickDeviceHidBulkUvc::Settled(bool outside_movement) const {
  const Ms now = NowMs();
  const Ms started = mainstream_started_;
  if (started == 0 || now - started <= settle_ms) return false;
  const Ms iq = iq_config_started_;
  if (iq != 0 && now - iq <= iq_settle_ms) return false;
  if (outside_movement && is_camera_moving()) return false;
  return true;
}

// ---- home, main stream ----

PanTilt FennrickDeviceHidBulkUvc::CheckNotifyCurrentHome() {
  PanTilt home = DoGetCurrentHome();
  std::lock_guard lock(receiver_mutex_);
  if (EssentiallyEqual(home, current_home_)) return current_home_;
  current_home_ = home;
  if (home_changed_callback_) home_changed_callback_(home);
  return home;
}

void FennrickDeviceHidBulkUvc::CheckMovementOnHomeAction() {
  try {
    PanTilt home = CheckNotifyCurrentHome();
    PanTilt current = pan_tilt_control_->Get();
    if (!EssentiallyEqual(home, current)) OnMovementStarted(home_move_ms);
  } catch (const std::exception& e) {
    HVX_LOG_WARNING().SetAutoSpace(false) << info().serial_number() << ": " << "Error checking is camera moving: "
                                          << e.what();
  } catch (...) {
    Prefix(HVX_LOG_WARNING(), ": Error checking is camera moving: UNKNOWN ERROR");
  }
}

void FennrickDeviceHidBulkUvc::GrelmGoHome() {
  Prefix(HVX_LOG_INFO(), "going Home using the XU");
  unit_control_->SetUnit({0x02}, unit_info_->xu_id(uvc::XUPeripheralControl), go_home_selector);
}

Size FennrickDeviceHidBulkUvc::mainstream_resolution() const {
  if (mainstream_started_ == 0) return {0, 0};
  {
    std::shared_lock lock(mainstream_mutex_);
    if (mainstream_resolution_) return *mainstream_resolution_;
  }
  return GetGrelmMainstreamResolution();
}

Size FennrickDeviceHidBulkUvc::GetGrelmMainstreamResolution() const {
  auto bytes = unit_control_->GetUnit(unit_info_->xu_id(uvc::XUPeripheralControl), mainstream_size_selector);
  if (bytes.size() < 4) {
    Prefix(HVX_LOG_WARNING(), "FennrickDeviceHidBulkUvc: to get Main Stream resolution - got only") << bytes.size()
                      << "bytes of data";
    return {0, 0};
  }
  return {bytes[0] | bytes[1] << 8, bytes[2] | bytes[3] << 8};
}

// ---- creation and start-up ----

hid::Device FennrickDeviceHidBulkUvc::OpenMatchingHid(UsbId id, const std::string& serial) {
  hid::DeviceEnumerator devices(id, HidUsagePage(id), HidUsage(id));
  for (const auto& d : devices) {
    auto wide = d.serial_number();
    if (wide.size() != serial.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < wide.size() && same; ++i)
      same = static_cast<std::uint8_t>(wide[i] & 0xff) == static_cast<std::uint8_t>(serial[i]);
    if (!same) continue;
    HVX_LOG_TRACE().SetAutoSpace(false) << serial << ": " << "FennrickDeviceHidBulkUvc: found matching HID interface";
    HVX_LOG_DEBUG().SetAutoSpace(false) << serial << ": "
                                        << "FennrickDeviceHidBulkUvc: found matching HID interface path - " << d.path();
    return hid::Device(d.path());
  }
  if (!devices.Unreachable().empty()) {
    throw DevicesUnreachableError("FennrickDeviceHidBulkUvc: HID interfaces cannot be listed now (" +
                                  devices.Unreachable() + ") for device with serial number " + serial);
  }
  throw hid::HidRuntimeError("FennrickDeviceHidBulkUvc: Cannot find matching HID interface for device with serial number " +
                             serial);
}

usb::Device FennrickDeviceHidBulkUvc::OpenMatchingUsb(UsbId id, const std::string& serial) {
  usb::DeviceEnumerator devices(id, 255);
  for (const auto& d : devices) {
    if (d.serial_number() != serial) continue;
    HVX_LOG_TRACE().SetAutoSpace(false) << serial << ": "
                                        << "FennrickDeviceHidBulkUvc: found matching USB device interface";
    return usb::Device(d);
  }
  if (!devices.Unreachable().empty()) {
    throw DevicesUnreachableError("FennrickDeviceHidBulkUvc: USB devices cannot be listed now (" +
                                  devices.Unreachable() + ") for device with serial number " + serial);
  }
  throw uvc::UVCRuntimeError("FennrickDeviceHidBulkUvc: Cannot find matching BULK interface for device with serial number " +
                             serial);
}

void FennrickDeviceHidBulkUvc::FennrickUvcPrintVersion() {
  const auto& i = info();
  const ModelClass model = ClassOf(i.usb_id());
  if (model == ModelClass::Quiet) return;
  tl::expected<Version, std::string> version = tl::make_unexpected(std::string("Unknown device, version read method is unknown"));
  if (model == ModelClass::HomeH1 || model == ModelClass::HomeH2) {
    try {
      auto reply = unit_control_->GetUnit(unit_info_->xu_id(uvc::XUHarvenixDeviceInfo), version_selector);
      if (reply.size() >= 4)
        version = Version{reply[1], 0, reply[2] | reply[3] << 8};
      else
        version = tl::make_unexpected(std::string("Version data size is too small to parse"));
    } catch (const std::exception& e) {
      version = tl::make_unexpected(std::string(e.what()));
    }
  }
  if (version)
    HVX_LOG_INFO_FMT("{}: Fennrick device {} ({}), FW Version: {}", i.serial_number(), i.product_name(),
                     ToString(i.usb_id()), ToString(*version));
  else
    HVX_LOG_WARNING_FMT("{}: Fennrick device {} ({}), FW Version unknown: {}", i.serial_number(), i.product_name(),
                        ToString(i.usb_id()), version.error());
}

bool FennrickDeviceHidBulkUvc::CheckMainStreamRunning() {
  if (mainstream_started_ != 0) return true;
  std::uint8_t probe[34] = {};
  try {
    usb_device_.ControlTransfer(0xA1, 0x81, 0x0100, 1, std::span<std::uint8_t>(probe));
  } catch (const RuntimeErrorWithStackTrace&) {
    HVX_LOG_WARNING() << "Error received from ControlTransfer.";
    return false;
  }
  return probe[2] != 0;
}

void FennrickDeviceHidBulkUvc::InitFennrickDevice(bool snapshot_enabled) {
  FennrickUvcPrintVersion();
  ptz_control_ = CreateFennrickPTZControl(*this);
  hid_device_->SetInterruptReportCallback([this](std::span<const std::uint8_t> r) { OnHidInterruption(r); },
                                          [this](std::string_view e) { OnHidError(e); });
  SetSnapshotEnabled(snapshot_enabled);
  SetSACAEnabled(true);
  if (snapshot_enabled) {
    if (ReadSnapshotStatus() == grelm::SnapshotStatus::Enabled) mainstream_started_ = NowMs();
  } else if (CheckMainStreamRunning()) {
    SetStreamEnabled();
  }
}

namespace {

std::shared_ptr<FennrickDevice> Started(std::shared_ptr<FennrickDeviceHidBulkUvc> device, bool snapshots) {
  device->InitFennrickDevice(snapshots);
  return device;
}

std::shared_ptr<uvc::UnitControl> ControlOf(const std::shared_ptr<uvc::Device>& d) {
  return std::shared_ptr<uvc::UnitControl>(d, &d->control());
}
std::shared_ptr<uvc::UnitInfo> InfoOf(const std::shared_ptr<uvc::Device>& d) {
  return std::shared_ptr<uvc::UnitInfo>(d, &d->control());
}

}  // namespace

std::shared_ptr<FennrickDevice> FennrickDevice::Create(std::shared_ptr<uvc::Device> device) {
  const auto& i = device->info();
  return Started(std::make_shared<FennrickDeviceHidBulkUvc>(ControlOf(device), InfoOf(device), i.usb_id, i.serial_number),
                 true);
}

std::shared_ptr<FennrickDevice> FennrickDevice::Create(std::shared_ptr<uvc::Device> device, hid::Device hid,
                                                       usb::Device usb) {
  return Started(std::make_shared<FennrickDeviceHidBulkUvc>(ControlOf(device), InfoOf(device), std::move(hid),
                                                            std::move(usb)),
                 true);
}

std::shared_ptr<FennrickDevice> FennrickDevice::Create(std::shared_ptr<uvc::UnitControl> control,
                                                       std::shared_ptr<uvc::UnitInfo> info, UsbId id,
                                                       std::string serial) {
  return Started(std::make_shared<FennrickDeviceHidBulkUvc>(std::move(control), std::move(info), id, serial), true);
}

std::shared_ptr<FennrickDevice> FennrickDevice::Create(std::shared_ptr<uvc::UnitControl> control,
                                                       std::shared_ptr<uvc::UnitInfo> info, hid::Device hid,
                                                       usb::Device usb) {
  return Started(
      std::make_shared<FennrickDeviceHidBulkUvc>(std::move(control), std::move(info), std::move(hid), std::move(usb)),
      true);
}

std::shared_ptr<FennrickDevice> CreateFennrickDeviceWithSnapshotDisabled(std::shared_ptr<uvc::UnitControl> control,
                                                                         std::shared_ptr<uvc::UnitInfo> info, UsbId id,
                                                                         std::string serial) {
  return Started(std::make_shared<FennrickDeviceHidBulkUvc>(std::move(control), std::move(info), id, serial), false);
}

}  // namespace hvx::keen_frame::fennrick
