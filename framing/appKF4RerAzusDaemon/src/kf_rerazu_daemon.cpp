// The daemon object; see kf_rerazu_daemon.hpp.
//
// Serialization: arrivals, removals, session changes, the delayed restart, HID errors and
// service errors all run on the main loop, one at a time; the notification handlers only post
// onto it. Arrivals and removals wait in the daemon's own queue and take one turn of the main
// loop each, so that a stop (the signal's handler, posted there) comes before the ones still
// waiting, which it drops, and so that an arrival can see its camera's removal waiting behind it. Only the crop and resolution callbacks run elsewhere (the service's event loop); they
// take `state_mutex`, and so does every change of the fields they read (the PTZ output, the crop
// converter, the service pointer). A service is always destroyed with the lock released, since
// its destruction waits for its event loop, which may be waiting for the lock.
#include "hvx/keen_frame/web_cam/kf_rerazu_daemon.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/hid/hid_device.hpp"
#include "hvx/keen_frame/web_cam/camera_capabilities.hpp"
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"
#include "hvx/keen_frame/web_cam/controller_result_notifier.hpp"
#include "hvx/keen_frame/web_cam/controller_service.hpp"
#include "hvx/keen_frame/web_cam/controller_service_builder.hpp"
#include "hvx/keen_frame/web_cam/kf_rerazu_monitor.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/keen_frame/web_cam/notification_center.hpp"
#include "hvx/keen_frame/web_cam/ptz_output.hpp"
#include "hvx/util/fast_user_switching.hpp"
#include "hvx/util/login_session_util.hpp"
#include "hvx/util/reference_counter.hpp"
#include "hvx/uvc/device.hpp"
#include "platform/apps/app_bundle.h"

namespace hvx::keen_frame::web_cam {

namespace {

constexpr float DefaultAspectRatio = 1.7777778f;
// How often the main loop asks a camera monitor that cannot reach the devices, as a thread the
// system refused is asked for again.
constexpr auto MonitorReachPeriod = std::chrono::milliseconds(250);

// "<bundle>/Contents/Info.plist" of the bundle the program's own executable sits in
// ("<bundle>/Contents/MacOS/<program>"); empty for a program outside a bundle.
std::filesystem::path MainBundleInfoPlist() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  auto macos = program.parent_path();
  auto contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return {};
  return contents / "Info.plist";
}

}  // namespace

Size ConverterFrameSize(Size resolution) {
  if (resolution.height == 0) return {0, 720};
  const float aspect = static_cast<float>(resolution.width) / static_cast<float>(resolution.height);
  if (aspect < DefaultAspectRatio) return {static_cast<std::int32_t>(std::lround(aspect * 720.0f)), 720};
  return {1280, static_cast<std::int32_t>(std::lround(1280.0f / aspect))};
}

class KfRerAzuDaemon::Impl : public std::enable_shared_from_this<Impl> {
  // A camera monitor's notification, as it waits in the daemon's queue.
  struct CameraEvent {
    enum Kind { arrival, removal } kind = arrival;
    std::optional<std::string> uid;
  };

 public:
  Impl(boost::asio::io_context& main_loop, Options options)
      : main_loop_(main_loop),
        options_(std::move(options)),
        camera_monitor_(std::make_unique<KfRerAzuMonitorMac>()),
        restart_timer_(main_loop),
        monitor_reach_timer_(main_loop) {
    ReadProductIDs();
    // A camera whose removal waits is not waited for: its opening would only fail again.
    service_builder_.SetRetryCondition([this] { return !(uvc_device_ && RemovalWaits(uvc_device_->info().unique_id)); });
  }

  ~Impl() {
    // What still waits would only set up and tear down cameras for a daemon that is going away.
    DropCameraEvents();
    // A restart still pending must not build a service for a daemon that is going away.
    CancelRestart();
    monitor_reach_timer_.cancel();
    EndMoves();
    SetPtzDefault();
    NotificationCenter::Default().RemoveObserver(this);
    session_listener_.reset();
    callback_references_.wait_for_zero();
    camera_monitor_.reset();
    std::unique_ptr<ControllerService> service;
    {
      std::lock_guard lock(state_mutex_);
      service = std::move(controller_service_);
    }
    service.reset();
    service_builder_.Reset();
    std::lock_guard lock(state_mutex_);
    xu_ptz_control_.reset();
    uvc_device_.reset();
  }

  void Run() {
    bool started = false;
    if (IsRoot()) {
      Start();
      started = true;
    } else {
      RegisterFUSListeners();
      if (util::login_session_util::IsUserLoggedIn()) {
        Start();
        started = true;
      }
    }
    HVX_LOG_DEBUG() << "KF started: " << (started ? 1 : 0);
  }

 private:
  bool IsRoot() const {
    return options_.run_as_root ? *options_.run_as_root : util::login_session_util::IsAppRunningAsRoot();
  }

  bool IsListed(std::uint32_t product_id) const {
    return std::find(product_ids_.begin(), product_ids_.end(), product_id) != product_ids_.end();
  }

  // Runs `work` on the main loop unless the daemon is gone by then. Nothing leaves it: an
  // exception would end the main loop's run.
  template <typename Work>
  static void PostToMainLoop(boost::asio::io_context& main_loop, std::weak_ptr<Impl> weak, Work work) {
    boost::asio::post(main_loop, [weak = std::move(weak), work = std::move(work)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      Guarded([&] { work(*self); });
    });
  }

  template <typename Work>
  static void Guarded(Work&& work) {
    try {
      work();
    } catch (const ErrorWithStackTrace& e) {
      HVX_LOG_ERROR() << e.what() << e.StacktraceString();
    } catch (const std::exception& e) {
      HVX_LOG_ERROR() << e.what();
    } catch (...) {
      HVX_LOG_ERROR() << "Unknown error in a daemon handler";
    }
  }

  void Start() {
    RegisterListeners();
    camera_monitor_->Start();
    RunPtzService();
    AskMonitorUntilItReaches();
  }

  // While the monitor cannot reach the video capture devices (the UVC library's connection to the
  // device bus not made: its reader thread refused, the emulator not reached yet), its watch waits
  // for the connection, which the library tries again on the jobs' timer thread; that thread may
  // have been refused as well, and nothing else in the library asks for it again. The main loop
  // asks the monitor every period: asking makes the connection once it can be had, and the watch
  // then starts on it with an arrival of the camera present.
  void AskMonitorUntilItReaches() {
    const std::string unreachable = camera_monitor_ ? camera_monitor_->Unreachable() : std::string();
    if (unreachable.empty()) {
      if (std::exchange(monitor_waits_, false)) HVX_LOG_INFO() << "Web cam monitor reaches the video capture devices again";
      return;
    }
    if (!std::exchange(monitor_waits_, true)) {
      HVX_LOG_ERROR().SetAutoSpace(false) << "Web cam monitor cannot reach the video capture devices (" << unreachable
                                          << "): it asks again until it can";
    }
    monitor_reach_timer_.expires_after(MonitorReachPeriod);
    monitor_reach_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
      if (error) return;
      if (auto self = weak.lock()) Guarded([&] { self->AskMonitorUntilItReaches(); });
    });
  }

  void RegisterListeners() {
    auto& center = NotificationCenter::Default();
    std::weak_ptr<Impl> weak = weak_from_this();
    center.AddObserver(this, kWasConnectedNotification,
                       [this, weak](const std::string&, const std::optional<std::string>& object) {
                         QueueCameraEvent(weak, CameraEvent{CameraEvent::arrival, object});
                       });
    center.AddObserver(this, kWasDisconnectedNotification,
                       [this, weak](const std::string&, const std::optional<std::string>& object) {
                         QueueCameraEvent(weak, CameraEvent{CameraEvent::removal, object});
                       });
    center.AddObserver(this, kControllerServiceErrorNotification,
                       [this, weak](const std::string&, const std::optional<std::string>&) {
                         PostToMainLoop(main_loop_, weak, [](Impl& self) { self.OnServiceControllerError(); });
                       });
  }

  void RegisterFUSListeners() {
    if (session_listener_) {
      HVX_LOG_DEBUG() << "FUS already registered!";
      return;
    }
    session_listener_ = std::make_unique<util::fast_user_switching>(
        [this](std::function<void()> notification) { boost::asio::post(main_loop_, std::move(notification)); });
    session_listener_->initialize();
    session_listener_->listen_for_events(
        [this, holder = callback_references_.reference_holder()](bool) {
          HVX_LOG_DEBUG() << "Session start, start PTZ service";
          Guarded([this] { StartService(); });
        },
        [this, holder = callback_references_.reference_holder()](bool) {
          HVX_LOG_DEBUG() << "Session stop, stop PTZ service";
          Guarded([this] { StopService(); });
        });
  }

  void StartService() {
    HVX_LOG_DEBUG() << "Starting Service.";
    NotificationCenter::Default().RemoveObserver(this);
    RegisterListeners();
    camera_monitor_ = std::make_unique<KfRerAzuMonitorMac>();
    camera_monitor_->Start();
    RunPtzService();
    AskMonitorUntilItReaches();
  }

  void StopService() {
    HVX_LOG_DEBUG() << "Stopping Service.";
    // A rebuild still pending after a service error must not start the service again, nor an
    // arrival still waiting (dropped below) set up a camera while the service is stopped.
    CancelRestart();
    if (!current_device_uid_.empty() && uvc_device_) {
      // Version 0: the camera holds no valid settings until the next writer.
      try {
        auto* control = &uvc_device_->control();
        auto settings = Kf4RerAzusSettingsControl::Create(std::shared_ptr<uvc::UnitControl>(uvc_device_, control),
                                                          std::shared_ptr<uvc::UnitInfo>(uvc_device_, control));
        settings->Set(XuKf4RerAzusSettingsControl{});
      } catch (const std::exception& e) {
        HVX_LOG_ERROR() << "Failed to clear the camera's app settings:" << e.what();
      }
    }
    NotificationCenter::Default().RemoveObserver(this);
    monitor_reach_timer_.cancel();
    // Once no notification comes in any more.
    DropCameraEvents();
    DestroyPtzService();
    std::unique_ptr<ControllerService> service;
    std::unique_ptr<KfRerAzuMonitor> monitor;
    {
      std::lock_guard lock(state_mutex_);
      service = std::move(controller_service_);
      monitor = std::move(camera_monitor_);
    }
    service.reset();
    monitor.reset();
  }

  std::shared_ptr<uvc::Device> CreateUvcDevice() {
    uvc::DeviceEnumerator enumerator;
    while (const uvc::DeviceInfo* info = enumerator.Next()) {
      HVX_LOG_INFO() << "Vendor ID:" << info->usb_id.vendor_id << ", Device ID:" << info->usb_id.product_id;
      if (info->usb_id.vendor_id == KfRerAzuVendorId && IsListed(info->usb_id.product_id)) {
        // Listed still, but going: its removal waits to be handled.
        if (RemovalWaits(info->unique_id)) {
          HVX_LOG_DEBUG() << "Passing over video device uid:" << info->unique_id << ", its removal waits";
          continue;
        }
        return std::make_shared<uvc::Device>(enumerator.OpenCurrent());
      }
    }
    throw RuntimeErrorWithStackTrace("There are no suitable devices");
  }

  void RunPtzService() {
    try {
      if (!uvc_device_) uvc_device_ = CreateUvcDevice();
      service_builder_.SetUvcDevice(uvc_device_);
      auto control = CreateXuPtzControl(uvc_device_);
      {
        std::lock_guard lock(state_mutex_);
        std::swap(xu_ptz_control_, control);
      }
      control.reset();
      if (!xu_ptz_control_) {
        HVX_LOG_DEBUG() << "Failed to create xu ptz control";
        return;
      }
      {
        std::lock_guard lock(state_mutex_);
        crop_converter_.emplace(config::DefaultSettingsResolution, xu_ptz_control_->GetPTZConfig());
      }
      const ControllerResultNotifier notifier = MakeNotifier();
      service_builder_.SetControllerResultNotifier(notifier);
      std::unique_ptr<ControllerService> previous;
      {
        std::lock_guard lock(state_mutex_);
        previous = std::move(controller_service_);
      }
      previous.reset();
      service_builder_.SetControllerSettings(config::CreateDefaultSettings(
          config::DefaultSettingsResolution, config::DefaultSettingsResolution, DefaultAspectRatio,
          config::OperationMode::Sniff));
      auto built = options_.build_service ? options_.build_service(service_builder_, notifier) : service_builder_.Build();
      const bool have_service = built != nullptr;
      {
        std::lock_guard lock(state_mutex_);
        controller_service_ = std::move(built);
      }
      if (have_service) {
        current_device_uid_ = uvc_device_->info().unique_id;
      } else {
        HVX_LOG_DEBUG() << "Failed to create controller service";
        current_device_uid_.clear();
        ForgetCamera();
      }
      HVX_LOG_DEBUG() << "PTZ service processing started";
    } catch (const std::exception& e) {
      HVX_LOG_DEBUG() << e.what();
      ForgetCamera();
    }
  }

  // After a build that made no service or threw. The builder keeps what it took of the camera
  // until a service uses it: the capabilities it read, with them the camera object, and the
  // camera device with its HID connection, which the next build for the same serial would take
  // up again. A camera that went during the build would answer every later build from its gone
  // handles, and a camera that came back would never be driven again.
  void ForgetCamera() { service_builder_.Reset(); }

  void DestroyPtzService() {
    HVX_LOG_INFO() << "Destroying PTZ Service";
    current_device_uid_.clear();
    // Stopped only; the object goes at the next build or at the service's stop.
    if (controller_service_) controller_service_->Stop();
    service_builder_.Reset();
    std::unique_ptr<PTZControl> control;
    std::shared_ptr<uvc::Device> device;
    {
      std::lock_guard lock(state_mutex_);
      control = std::move(xu_ptz_control_);
      device = std::move(uvc_device_);
    }
  }

  ControllerResultNotifier MakeNotifier() {
    ControllerResultNotifier notifier;
    // The service calls these on its own threads: a camera that fails a request ends no thread.
    notifier.on_crop_changed = [this](Rect crop) { Guarded([&] { OnCropChanged(crop); }); };
    notifier.on_auto_crop_state = [this](config::AutoCropState state) {
      auto_crop_state_.exchange(state);
      HVX_LOG_INFO() << "Received new AutoCrop state:" << state;
    };
    notifier.on_resolution_changed = [this](Size resolution) { Guarded([&] { OnResolutionChanged(resolution); }); };
    notifier.on_hid_error = [this, weak = weak_from_this(),
                             camera = std::weak_ptr<uvc::Device>(uvc_device_)](std::string_view text) {
      HVX_LOG_DEBUG() << "Processing interrupted: received HID error:" << text;
      PostToMainLoop(main_loop_, weak, [camera](Impl& self) {
        // Only the service of the camera in use is ended.
        auto device = camera.lock();
        if (device && device == self.uvc_device_) self.DestroyPtzService();
      });
    };
    notifier.on_service_error = [] {
      HVX_LOG_INFO() << "Handling ControllerService error";
      NotificationCenter::Default().Post(kControllerServiceErrorNotification, std::nullopt);
    };
    return notifier;
  }

  void OnCropChanged(Rect crop) {
    const config::AutoCropState state = auto_crop_state_.load();
    if (state != config::AutoCropState::On) {
      HVX_LOG_DEBUG() << "Discarding crop:" << crop << ", current AutoCrop state is:" << state;
      return;
    }
    std::lock_guard lock(state_mutex_);
    // Also a crop that waited for the lock while the stop began.
    if (moves_ended_) {
      HVX_LOG_DEBUG() << "Discarding crop:" << crop << ", the daemon is stopping";
      return;
    }
    if (crop_converter_ && xu_ptz_control_) {
      const PTZ ptz = crop_converter_->CalcPTZ(crop);
      // An empty crop or frame gives no valid zoom: the camera would take it as its largest.
      if (ptz.zoom < 0) {
        HVX_LOG_DEBUG() << "Not sending PTZ of crop:" << crop << ", it gives no valid zoom:" << ptz;
      } else {
        xu_ptz_control_->SetPTZ(ptz);
      }
    }
    if (controller_service_) controller_service_->GetSnapshot();
  }

  void OnResolutionChanged(Size resolution) {
    std::lock_guard lock(state_mutex_);
    if (!xu_ptz_control_) return;
    const Size frame = ConverterFrameSize(resolution);
    // A stream so narrow that its frame loses a side has no crop to convert until the next one.
    if (frame.width <= 0 || frame.height <= 0) {
      HVX_LOG_DEBUG() << "No PTZ conversion for main stream resolution" << resolution << ", its frame is" << frame;
      crop_converter_.reset();
      return;
    }
    crop_converter_.emplace(frame, xu_ptz_control_->GetPTZConfig());
  }

  // Called on the thread that posts the notification (the camera monitor's).
  void QueueCameraEvent(const std::weak_ptr<Impl>& weak, CameraEvent event) {
    std::lock_guard lock(camera_events_mutex_);
    camera_events_.push_back(std::move(event));
    if (camera_turn_posted_) return;
    camera_turn_posted_ = true;
    PostToMainLoop(main_loop_, weak, [](Impl& self) { self.RunCameraTurn(); });
  }

  // The oldest waiting arrival or removal; the next turn is posted first, so that a handler that
  // fails ends no chain. An arrival whose camera's removal waits behind it is passed over: the
  // camera went again, and its next arrival, if one came, waits behind that removal.
  void RunCameraTurn() {
    CameraEvent event;
    bool gone_again = false;
    {
      std::lock_guard lock(camera_events_mutex_);
      if (camera_events_.empty()) {
        camera_turn_posted_ = false;
        return;
      }
      event = std::move(camera_events_.front());
      camera_events_.pop_front();
      if (event.kind == CameraEvent::arrival && event.uid) gone_again = RemovalWaitsLocked(*event.uid);
      if (camera_events_.empty()) {
        camera_turn_posted_ = false;
      } else {
        PostToMainLoop(main_loop_, weak_from_this(), [](Impl& self) { self.RunCameraTurn(); });
      }
    }
    if (event.kind == CameraEvent::removal) {
      OnRerazuRemoval(event.uid);
    } else if (gone_again) {
      HVX_LOG_DEBUG() << "Passing over arrived video device uid:" << *event.uid << ", its removal waits";
    } else {
      OnRerazuArrival(event.uid);
    }
  }

  bool RemovalWaits(const std::string& uid) {
    std::lock_guard lock(camera_events_mutex_);
    return RemovalWaitsLocked(uid);
  }

  bool RemovalWaitsLocked(const std::string& uid) const {
    return std::any_of(camera_events_.begin(), camera_events_.end(), [&](const CameraEvent& e) {
      return e.kind == CameraEvent::removal && e.uid == uid;
    });
  }

  void DropCameraEvents() {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(camera_events_mutex_);
      dropped = camera_events_.size();
      camera_events_.clear();
    }
    if (dropped != 0) HVX_LOG_DEBUG() << "Dropping" << dropped << "waiting camera arrivals and removals";
  }

  void OnRerazuArrival(const std::optional<std::string>& uid) {
    if (!current_device_uid_.empty()) {
      HVX_LOG_DEBUG() << "Currently controller service is handling video device" << current_device_uid_
                      << ". Ignoring arrived video device.";
      return;
    }
    if (!uid) return;
    std::shared_ptr<uvc::Device> device;
    try {
      device = std::make_shared<uvc::Device>(*uid);
    } catch (const std::exception& e) {
      HVX_LOG_ERROR() << "Failed to open arrived video device" << *uid << ":" << e.what();
      return;
    }
    const uvc::DeviceInfo& info = device->info();
    HVX_LOG_DEBUG() << "Video device uid:" << *uid << "with vendorID:" << info.usb_id.vendor_id
                    << "and productID:" << info.usb_id.product_id << "arrived";
    if (info.usb_id.vendor_id == KfRerAzuVendorId && IsListed(info.usb_id.product_id) && current_device_uid_.empty()) {
      HVX_LOG_DEBUG() << "Begin processing video device uid:" << *uid;
      if (controller_service_) DestroyPtzService();
      uvc_device_ = device;
      current_device_uid_ = info.unique_id;
      RunPtzService();
    }
  }

  void OnRerazuRemoval(const std::optional<std::string>& uid) {
    if (!uid) {
      HVX_LOG_ERROR() << "Failed to get device uuid from parameter.";
      return;
    }
    HVX_LOG_DEBUG() << "Video device uid name:" << *uid << "removed";
    if (!current_device_uid_.empty() && current_device_uid_ == *uid) {
      DestroyPtzService();
      RunPtzService();
    } else {
      HVX_LOG_DEBUG() << "Ignore removing video device uid name:" << *uid;
    }
  }

  void OnServiceControllerError() {
    DestroyPtzService();
    // One rebuild, the delay after the latest error; StopService and destruction cancel it.
    const std::uint64_t generation = ++restart_generation_;
    restart_timer_.expires_after(options_.restart_delay);
    restart_timer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& error) {
      if (error) return;
      auto self = weak.lock();
      if (!self || self->restart_generation_ != generation) return;
      Guarded([&] { self->RunPtzService(); });
    });
  }

  void CancelRestart() {
    ++restart_generation_;
    restart_timer_.cancel();
  }

  // The home must be the last position the camera receives, and the service's event loop still
  // runs until the service goes: from here on its crops are passed over. A move under way holds
  // the lock and ends first.
  void EndMoves() {
    HVX_LOG_DEBUG() << "Ending the framing's moves";
    std::lock_guard lock(state_mutex_);
    moves_ended_ = true;
  }

  void SetPtzDefault() {
    const config::AutoCropState state = auto_crop_state_.load();
    if (state != config::AutoCropState::On) {
      HVX_LOG_DEBUG() << "Not restoring default PTZ, current AutoCrop state is:" << state;
      return;
    }
    try {
      if (!uvc_device_) {
        uvc_device_ = CreateUvcDevice();
        current_device_uid_ = uvc_device_->info().unique_id;
      }
      std::lock_guard lock(state_mutex_);
      if (!xu_ptz_control_) xu_ptz_control_ = CreateXuPtzControl(uvc_device_);
      HVX_LOG_INFO() << "Restoring HOME PTZ";
      xu_ptz_control_->SetPTZ(PTZ{0, 0, 1});
    } catch (const std::exception& e) {
      HVX_LOG_DEBUG() << "Restore PTZ failure:" << e.what();
    }
  }

  void ReadProductIDs() {
    std::vector<long long> listed;
    if (options_.product_ids) {
      listed.assign(options_.product_ids->begin(), options_.product_ids->end());
    } else {
      auto plist = MainBundleInfoPlist();
      if (!plist.empty()) listed = platform::apps::read_property_list_integers(plist, "idProductArray");
    }
    for (long long id : listed) {
      HVX_LOG_TRACE() << "productID:" << id;
      product_ids_.push_back(static_cast<std::uint32_t>(id));
    }
    for (const UsbId& id : CameraCapabilities::SupportedCameraIds()) {
      if (!IsListed(id.product_id)) {
        HVX_LOG_WARNING() << "Device ID:" << id.product_id << "supported by Keenframe but not found by daemon";
      }
    }
  }

  boost::asio::io_context& main_loop_;
  const Options options_;
  std::shared_ptr<uvc::Device> uvc_device_;
  std::unique_ptr<PTZControl> xu_ptz_control_;
  ControllerServiceBuilder service_builder_;
  std::unique_ptr<ControllerService> controller_service_;
  std::optional<PTZCropConverter> crop_converter_;
  std::mutex state_mutex_;
  std::atomic<config::AutoCropState> auto_crop_state_{config::AutoCropState::Off};
  // Set once, by the daemon's stop, before the home is written; under the state lock.
  bool moves_ended_ = false;
  std::unique_ptr<KfRerAzuMonitor> camera_monitor_;
  std::vector<std::uint32_t> product_ids_;
  std::string current_device_uid_;
  util::reference_counter callback_references_;
  std::unique_ptr<util::fast_user_switching> session_listener_;
  hid::DeviceEnumerator hid_enumerator_;
  boost::asio::steady_timer restart_timer_;
  std::uint64_t restart_generation_ = 0;
  // Asks the camera monitor again while it cannot reach the video capture devices; whether it
  // could not at the last ask (said once a spell). Main loop only.
  boost::asio::steady_timer monitor_reach_timer_;
  bool monitor_waits_ = false;
  // Arrivals and removals not yet handled, oldest first; whether a turn to handle the first is
  // posted on the main loop. Both under the mutex.
  std::mutex camera_events_mutex_;
  std::deque<CameraEvent> camera_events_;
  bool camera_turn_posted_ = false;
};

KfRerAzuDaemon::KfRerAzuDaemon(boost::asio::io_context& main_loop) : KfRerAzuDaemon(main_loop, Options{}) {}

KfRerAzuDaemon::KfRerAzuDaemon(boost::asio::io_context& main_loop, Options options)
    : impl_(std::make_shared<Impl>(main_loop, std::move(options))) {}

KfRerAzuDaemon::~KfRerAzuDaemon() = default;

void KfRerAzuDaemon::Run() { impl_->Run(); }

}  // namespace hvx::keen_frame::web_cam
