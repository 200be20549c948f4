// The daemon object in this process against the emulated auto-framing camera over the device bus,
// for a user run: the login session from the platform's fake session source, the main loop run
// by the test itself. Some tests build the real controller service, others a scripted one that
// plays the service's callbacks from a thread of its own, as the service's event loop does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "camera_bus.hpp"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "emulator_process.hpp"
#include "hvx/keen_frame/web_cam/controller_service.hpp"
#include "hvx/keen_frame/web_cam/controller_service_builder.hpp"
#include "hvx/keen_frame/web_cam/kf_rerazu_daemon.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/keen_frame/web_cam/notification_center.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/uvc/device.hpp"
#include "platform/session/fake_session_events.h"

namespace hvx::keen_frame::web_cam {
namespace {

namespace emu = hvx::devices::emulation;
namespace session = hvx::platform::session;
using logger::LogLevel;

const std::vector<std::uint32_t> auto_framing_ids = {0x0150, 0x0151, 0x0152, 0x0153, 0x0154, 0x0155};

// The steps of a script that plays each step once the test asks for it; shared with the script,
// which may still wait for a step after a failed check ended the test's body.
struct ScriptSteps {
  std::atomic<int> step{0};
  std::atomic<int> done{0};
  // Until the test asks for step `s`; false once the service stops first.
  bool wait_for(int s, const std::atomic<bool>& stop) const {
    while (step.load() < s && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !stop;
  }
};

// A service that plays its callbacks from a thread of its own until it is destroyed; the
// destructor waits for that thread, as the real service's destructor waits for its event loop.
class ScriptedService : public ControllerService {
 public:
  using Script = std::function<void(const ControllerResultNotifier&, const std::atomic<bool>& stop)>;
  ScriptedService(ControllerResultNotifier notifier, Script script)
      : notifier_(std::move(notifier)), thread_([this, script] { script(notifier_, stop_); }) {}
  ~ScriptedService() override {
    stop_ = true;
    thread_.join();
  }
  void Start() override {}
  void Stop() override {}
  void FeedFrame(const image::Frame&, const std::optional<Rect>&) override {}
  Rect ProcessFrame(const image::Frame&, const std::optional<Rect>&) override { return {}; }
  Rect GetCrop(Timecode) const override { return {}; }
  // The daemon never asks for the controller's configuration.
  const ControllerConfig& GetControllerConfig() const override { throw std::logic_error("not scripted"); }
  ControllerConfig& GetControllerConfig() override { throw std::logic_error("not scripted"); }
  std::shared_ptr<FrameWithContextConsumer> GetFrameConsumer() override { return nullptr; }
  GrelmProtocolEventHandler* GetGrelmProtocolEventHandler() override { return nullptr; }
  void GetSnapshot() override { ++snapshots; }
  void CleanupGrelmProtocol() override {}

  std::atomic<int> snapshots{0};

 private:
  ControllerResultNotifier notifier_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DaemonOnTheBus : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    emulator_ = testing::ServeCameraBus(nlohmann::json{{"devices", Devices()}});
    ASSERT_TRUE(emulator_->ready());
  }
  void TearDown() override {
    daemon_.reset();
    emulator_.reset();
    cadro_root_test::TearDown();
  }

  // A Juniper at port 2, and with `second_camera_` another at port 3.
  nlohmann::json Devices() const {
    emu::keenframe_options options;
    options.stream = false;
    const auto row = emu::row_by_codename(devices::camera_catalog(), "Juniper");
    auto devices = emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options);
    if (second_camera_) {
      for (auto& entry : emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam2", {3}, "SN0002"), options)) {
        devices.push_back(entry);
      }
    }
    if (camera_absent_) {
      for (auto& entry : devices) entry["present"] = false;
    }
    return devices;
  }
  // Plugs in every device of the (absent) first camera, in the scenario's order.
  void PlugCamera() {
    for (const auto& entry : Devices()) {
      ASSERT_EQ(emulator_->command({{"cmd", "plug"}, {"device", entry["id"]}})["ok"], true) << entry["id"];
    }
  }
  // Whether the UVC library lists the camera.
  static bool Listed(const std::string& uid) {
    uvc::DeviceEnumerator enumerator;
    while (const uvc::DeviceInfo* info = enumerator.Next()) {
      if (info->unique_id == uid) return true;
    }
    return false;
  }
  KfRerAzuDaemon::Options UserRun() {
    KfRerAzuDaemon::Options options;
    options.run_as_root = false;
    options.product_ids = auto_framing_ids;
    options.restart_delay = std::chrono::milliseconds(300);
    return options;
  }
  // The service of every build is a scripted one playing `script`.
  KfRerAzuDaemon::Options Scripted(ScriptedService::Script script) {
    auto options = UserRun();
    options.build_service = [this, script](ControllerServiceBuilder&, const ControllerResultNotifier& notifier) {
      ++builds_;
      std::lock_guard lock(notifier_mutex_);
      notifier_ = notifier;
      return std::make_unique<ScriptedService>(notifier, script);
    };
    return options;
  }
  void Start(KfRerAzuDaemon::Options options) {
    daemon_ = std::make_unique<KfRerAzuDaemon>(main_loop_, std::move(options));
    daemon_->Run();
  }
  // Runs the main loop's ready handlers until the condition holds.
  bool RunUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return hvx::testing::eventually(
        [&] {
          main_loop_.restart();
          main_loop_.poll();
          return condition();
        },
        limit);
  }
  // Runs the main loop until a timer of that length has fired: every handler due before it has
  // run by then.
  void RunFor(std::chrono::milliseconds time) {
    boost::asio::steady_timer probe(main_loop_, time);
    bool fired = false;
    probe.async_wait([&](const boost::system::error_code&) { fired = true; });
    main_loop_.restart();
    while (!fired) main_loop_.run_one();
  }
  ControllerResultNotifier Notifier() {
    std::lock_guard lock(notifier_mutex_);
    return notifier_;
  }

  int Count(LogLevel level, const std::string& line) {
    auto texts = log_.texts(level);
    return static_cast<int>(std::count(texts.begin(), texts.end(), line));
  }
  // An extension-unit selector as a SET_CUR request names it: value = selector << 8, index =
  // unit << 8.
  struct Selector {
    int value;
    int index;
  };
  static constexpr Selector app_settings{256, 13 << 8}, zoom{6 << 8, 11 << 8}, pan_tilt{12 << 8, 12 << 8};
  // The data of the SET_CUR requests of the given selectors, in the order the camera received them.
  std::vector<std::string> Writes(std::initializer_list<Selector> selectors) {
    std::vector<std::string> writes;
    for (const auto& r : emulator_->requests("usb_control")) {
      if (r["request_type"] != 33 || r["request"] != 1) continue;
      for (const Selector& s : selectors) {
        if (r["value"] == s.value && r["index"] == s.index) writes.push_back(r.value("data", ""));
      }
    }
    return writes;
  }
  std::vector<std::string> AppSettingsWrites() { return Writes({app_settings}); }
  std::vector<std::string> ZoomWrites() { return Writes({zoom}); }
  std::vector<std::string> PanTiltWrites() { return Writes({pan_tilt}); }
  // The zoom and pan/tilt writes in the order the camera received them.
  std::vector<std::string> PositionWrites() { return Writes({zoom, pan_tilt}); }
  const std::string zero_settings = std::string(60, '0');

  bool second_camera_ = false;
  bool camera_absent_ = false;  // the first camera's devices are not present at the start
  hvx::testing::LogCapture log_;
  session::fake_session_events session_;
  std::unique_ptr<hvx::testing::emulator_process> emulator_;
  boost::asio::io_context main_loop_;
  std::unique_ptr<KfRerAzuDaemon> daemon_;
  std::atomic<int> builds_{0};
  std::mutex notifier_mutex_;
  ControllerResultNotifier notifier_;
};

TEST_F(DaemonOnTheBus, AnInactiveSessionClearsTheCamerasAppSettingsAndStopsAndAnActiveOneBuildsAgain) {
  Start(UserRun());
  EXPECT_EQ(Count(LogLevel::Debug, "KF started:  1"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"), 1);
  EXPECT_EQ(Count(LogLevel::Info, "Vendor ID: 11162 , Device ID: 336"), 1);
  // The service's own settlement wrote the daemon's payload into the zeroed unit.
  ASSERT_TRUE(RunUntil([&] { return AppSettingsWrites().size() == 1; }));

  session_.fire(session::event::session_inactive);
  ASSERT_TRUE(RunUntil([&] { return AppSettingsWrites().size() == 2; }));
  EXPECT_EQ(AppSettingsWrites().back(), zero_settings);
  EXPECT_EQ(Count(LogLevel::Debug, "Session stop, stop PTZ service"), 1);
  EXPECT_EQ(Count(LogLevel::Info, "Destroying PTZ Service"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "ControllerServiceImpl destroyed"), 1);

  // A second stop while stopped writes nothing to the camera.
  session_.fire(session::event::session_end);
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Debug, "Session stop, stop PTZ service") == 2; }));
  EXPECT_EQ(AppSettingsWrites().size(), 2u);

  session_.fire(session::event::session_active);
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Debug, "PTZ service processing started") == 2; }));
  EXPECT_EQ(Count(LogLevel::Debug, "Session start, start PTZ service"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Starting Service."), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"), 2);
  // The new service found the zeroed unit and wrote the daemon's payload again.
  ASSERT_TRUE(RunUntil([&] { return AppSettingsWrites().size() == 3; }));
  EXPECT_EQ(AppSettingsWrites().back(), "010001010a04" + std::string(48, '0'));
}

TEST_F(DaemonOnTheBus, ASessionNotOnTheConsoleAtRunStartsNothingUntilItBecomesActive) {
  session_.set_on_console(false);
  Start(UserRun());
  EXPECT_EQ(Count(LogLevel::Debug, "KF started:  0"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 0);
  EXPECT_TRUE(emulator_->requests("usb_control").empty());

  session_.fire(session::event::session_active);
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Debug, "PTZ service processing started") == 1; }));
  EXPECT_EQ(Count(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"), 1);
}

// The camera monitor's notifications, posted as it posts them (from a thread of its own).
void Announce(const char* name, const std::optional<std::string>& uid) {
  std::thread([name, uid] { NotificationCenter::Default().Post(name, uid); }).join();
}

const std::string first_camera = "0x012000002b9a0150";   // port 2
const std::string second_camera = "0x013000002b9a0150";  // port 3

class TwoCamerasOnTheBus : public DaemonOnTheBus {
 protected:
  void SetUp() override {
    second_camera_ = true;
    DaemonOnTheBus::SetUp();
  }
};

TEST_F(TwoCamerasOnTheBus, OneCameraIsDrivenAtATimeAndTheOtherIsTakenWhenItGoes) {
  Start(UserRun());
  EXPECT_EQ(Count(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"), 1);
  EXPECT_EQ(Count(LogLevel::Info, "Vendor ID: 11162 , Device ID: 336"), 1);  // the first in the enumerator's order

  Announce(kWasConnectedNotification, second_camera);
  ASSERT_TRUE(RunUntil([&] {
    return Count(LogLevel::Debug, "Currently controller service is handling video device " + first_camera +
                                      " . Ignoring arrived video device.") == 1;
  }));
  Announce(kWasDisconnectedNotification, "0x014000002b9a0150");
  ASSERT_TRUE(RunUntil(
      [&] { return Count(LogLevel::Debug, "Ignore removing video device uid name: 0x014000002b9a0150") == 1; }));
  EXPECT_EQ(Count(LogLevel::Debug, "Video device uid name: 0x014000002b9a0150 removed"), 1);
  Announce(kWasDisconnectedNotification, std::nullopt);
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Error, "Failed to get device uuid from parameter.") == 1; }));
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 1);

  // The first camera goes; its removal (from the monitor or from here) hands over to the second.
  // The removal announced here waits until the UVC library no longer lists the camera, as the
  // monitor's own removal does; else its rebuild could still find the first camera.
  ASSERT_EQ(emulator_->command({{"cmd", "unplug"}, {"device", "cam-video"}})["ok"], true);
  ASSERT_TRUE(RunUntil([&] {
    uvc::DeviceEnumerator enumerator;
    while (const uvc::DeviceInfo* info = enumerator.Next()) {
      if (info->unique_id == first_camera) return false;
    }
    return true;
  }));
  Announce(kWasDisconnectedNotification, first_camera);
  ASSERT_TRUE(RunUntil(
      [&] { return Count(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0002") == 1; }));
  EXPECT_GE(Count(LogLevel::Debug, "Video device uid name: " + first_camera + " removed"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 2);
}

// The camera flapped three times and is attached again, all while the main loop was busy: its
// arrivals whose removal waits behind them are passed over, and so is the camera while the
// removal's rebuild finds it listed, so that only its last return is set up.
TEST_F(DaemonOnTheBus, ArrivalsWhoseRemovalWaitsArePassedOverAndTheLastReturnIsTakenUp) {
  Start(Scripted([](const ControllerResultNotifier&, const std::atomic<bool>&) {}));
  ASSERT_EQ(builds_.load(), 1);
  for (int flap = 0; flap < 3; ++flap) {
    Announce(kWasDisconnectedNotification, first_camera);
    Announce(kWasConnectedNotification, first_camera);
  }
  const std::string removed = "Video device uid name: " + first_camera + " removed";
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Debug, removed) == 3 && builds_.load() >= 2; }));
  RunFor(std::chrono::milliseconds(200));  // the last arrival's turn, and any after it
  EXPECT_EQ(builds_.load(), 2);
  EXPECT_EQ(Count(LogLevel::Debug, "Passing over arrived video device uid: " + first_camera + " , its removal waits"), 2);
  EXPECT_EQ(Count(LogLevel::Debug, "Passing over video device uid: " + first_camera + " , its removal waits"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Begin processing video device uid: " + first_camera), 1);
}

// The stop is posted on the main loop (as the signal's handler is) behind forty arrivals and
// removals: it comes after the first of them, and the others are dropped.
TEST_F(DaemonOnTheBus, AStopPostedBehindWaitingArrivalsAndRemovalsComesBeforeThem) {
  Start(Scripted([](const ControllerResultNotifier&, const std::atomic<bool>&) {}));
  ASSERT_EQ(builds_.load(), 1);
  for (int flap = 0; flap < 20; ++flap) {
    Announce(kWasDisconnectedNotification, first_camera);
    Announce(kWasConnectedNotification, first_camera);
  }
  boost::asio::post(main_loop_, [this] { daemon_.reset(); });
  ASSERT_TRUE(RunUntil([&] { return daemon_ == nullptr; }));
  EXPECT_EQ(Count(LogLevel::Debug, "Video device uid name: " + first_camera + " removed"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Dropping 39 waiting camera arrivals and removals"), 1);
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(Count(LogLevel::Info, "Destroying PTZ Service"), 1);
}

// The camera came back while its removal was handled, and the build for it took the camera
// device (its HID connection) and then threw, as one does when the camera goes again before the
// configuration reports find its HID interface, or made no service. Nothing keeps that device:
// the next build opens the camera anew instead of taking up the gone connection.
TEST_F(DaemonOnTheBus, ABuildThatMadeNoServiceLeavesNoCameraDeviceForTheNext) {
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "the build threw" : "the build made no service");
    std::weak_ptr<fennrick::FennrickDevice> taken;
    std::atomic<bool> fresh{false};
    const ScriptedService::Script idle = [](const ControllerResultNotifier&, const std::atomic<bool>&) {};
    auto options = UserRun();
    options.build_service = [&](ControllerServiceBuilder& builder,
                                const ControllerResultNotifier& notifier) -> std::unique_ptr<ControllerService> {
      const int build = ++builds_;
      if (build == 1) return std::make_unique<ScriptedService>(notifier, idle);
      auto device = builder.GetFennrickDevice();
      if (build == 2) {
        taken = device;
        if (throws) throw std::runtime_error("the camera went during the build");
        return nullptr;
      }
      fresh = device != nullptr && device != taken.lock();
      return std::make_unique<ScriptedService>(notifier, idle);
    };
    builds_ = 0;
    Start(std::move(options));
    ASSERT_EQ(builds_.load(), 1);
    Announce(kWasDisconnectedNotification, first_camera);
    ASSERT_TRUE(RunUntil([&] { return builds_.load() == 2; }));
    RunFor(std::chrono::milliseconds(100));  // the removal's turn ends
    EXPECT_TRUE(taken.expired()) << "the builder keeps the camera device of a build that made no service";
    Announce(kWasConnectedNotification, first_camera);
    ASSERT_TRUE(RunUntil([&] { return builds_.load() == 3; }));
    EXPECT_TRUE(fresh);
    daemon_.reset();
  }
}

TEST_F(DaemonOnTheBus, ArrivalsWhileIdleAreCheckedAndACameraThatCannotBeOpenedIsPassedOver) {
  auto options = UserRun();
  options.product_ids = std::vector<std::uint32_t>{0x0151};
  Start(options);
  ASSERT_EQ(Count(LogLevel::Debug, "There are no suitable devices"), 1);

  const std::string vanished = "0x01f000002b9a0151";
  Announce(kWasConnectedNotification, vanished);
  ASSERT_TRUE(RunUntil([&] {
    auto errors = log_.texts(LogLevel::Error);
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
      return line.starts_with("Failed to open arrived video device " + vanished + " : ");
    });
  }));
  Announce(kWasConnectedNotification, std::nullopt);  // ignored
  Announce(kWasConnectedNotification, first_camera);   // attached, but its product id is not listed
  ASSERT_TRUE(RunUntil([&] {
    return Count(LogLevel::Debug,
                 "Video device uid: " + first_camera + " with vendorID: 11162 and productID: 336 arrived") == 1;
  }));
  EXPECT_EQ(Count(LogLevel::Debug, "Begin processing video device uid: " + first_camera), 0);
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 0);
}

TEST_F(DaemonOnTheBus, AFailedClearingOfTheAppSettingsStillStopsTheServiceAndTheDaemonGoesOn) {
  Start(Scripted([](const ControllerResultNotifier&, const std::atomic<bool>&) {}));
  ASSERT_EQ(emulator_->command({{"cmd", "fault"}, {"device", "cam"}, {"fault", "error_next_control"}})["ok"], true);
  session_.fire(session::event::session_inactive);
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Info, "Destroying PTZ Service") == 1; }));
  auto errors = log_.texts(LogLevel::Error);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
    return line.starts_with("Failed to clear the camera's app settings: ");
  })) << ::testing::PrintToString(errors);
  session_.fire(session::event::session_active);
  ASSERT_TRUE(RunUntil([&] { return builds_.load() == 2; }));
}

TEST_F(DaemonOnTheBus, APtzWriteTheCameraFailsIsLoggedAndTheNextCropStillReachesIt) {
  // The test asks for each crop in turn.
  auto steps = std::make_shared<ScriptSteps>();
  std::atomic<int>& step = steps->step;
  std::atomic<int>& done = steps->done;
  Start(Scripted([steps](const ControllerResultNotifier& notifier, const std::atomic<bool>& stop) {
    notifier.on_auto_crop_state(config::AutoCropState::On);
    for (int s = 1; s <= 2; ++s) {
      if (!steps->wait_for(s, stop)) return;
      notifier.on_crop_changed(Rect{10 * s, 0, 640, 360});
      steps->done = s;
    }
  }));
  ASSERT_EQ(builds_.load(), 1);
  const std::size_t writes = PanTiltWrites().size();
  ASSERT_EQ(emulator_->command({{"cmd", "fault"}, {"device", "cam"}, {"fault", "error_next_control"}})["ok"], true);
  step = 1;
  ASSERT_TRUE(RunUntil([&] { return done.load() == 1; }));
  auto errors = log_.texts(LogLevel::Error);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
    return line.find("Failed to perform a control request") != std::string::npos;
  })) << ::testing::PrintToString(errors);
  step = 2;
  ASSERT_TRUE(RunUntil([&] { return done.load() == 2 && PanTiltWrites().size() > writes; }));
}

TEST_F(DaemonOnTheBus, ListedAndSupportedIdsAreComparedAndAnUnlistedCameraIsNotDriven) {
  auto options = UserRun();
  options.product_ids = std::vector<std::uint32_t>{0x0151, 0x0153};
  Start(options);
  for (const char* id : {"336", "338", "340", "341"}) {
    EXPECT_EQ(Count(LogLevel::Warning, std::string("Device ID: ") + id + " supported by Keenframe but not found by daemon"),
              1)
        << id;
  }
  EXPECT_EQ(log_.texts(LogLevel::Warning).size(), 4u);
  EXPECT_EQ(Count(LogLevel::Info, "Vendor ID: 11162 , Device ID: 336"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "There are no suitable devices"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 0);
  // Run still counts as started: the daemon waits for a camera.
  EXPECT_EQ(Count(LogLevel::Debug, "KF started:  1"), 1);
}

// How a pending rebuild after a service error ends: it runs when nothing intervenes, and never
// after the session stopped the service or the daemon went away.
struct RestartCase {
  const char* name;
  enum { nothing, session_stop, destruction, destruction_before_the_error_handler } meanwhile;
  int builds_after;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class RestartAfterServiceError : public DaemonOnTheBus, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartAfterServiceError, RebuildsOnlyWhileTheDaemonStillRuns) {
  const RestartCase& c = GetParam();
  Start(Scripted([](const ControllerResultNotifier&, const std::atomic<bool>&) {}));
  ASSERT_EQ(builds_.load(), 1);
  // The error comes from the service's thread, as the snapshot protocol reports it.
  std::thread([notifier = Notifier()] { notifier.on_service_error(); }).join();
  EXPECT_EQ(Count(LogLevel::Info, "Handling ControllerService error"), 1);
  if (c.meanwhile == RestartCase::destruction_before_the_error_handler) {
    daemon_.reset();  // the posted handler runs after the daemon is gone
  } else {
    ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Info, "Destroying PTZ Service") == 1; }));
  }
  if (c.meanwhile == RestartCase::session_stop) {
    session_.fire(session::event::session_inactive);
    ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Debug, "Stopping Service.") == 1; }));
  } else if (c.meanwhile == RestartCase::destruction) {
    daemon_.reset();
  }
  const int destroyed = Count(LogLevel::Info, "Destroying PTZ Service");
  RunFor(std::chrono::milliseconds(1500));  // five times the restart delay
  EXPECT_EQ(builds_.load(), 1 + c.builds_after);
  EXPECT_EQ(Count(LogLevel::Debug, "PTZ service processing started"), 1 + c.builds_after);
  EXPECT_EQ(Count(LogLevel::Info, "Destroying PTZ Service"), destroyed);
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, RestartAfterServiceError,
                         ::testing::Values(RestartCase{"nothing", RestartCase::nothing, 1},
                                           RestartCase{"session_stop", RestartCase::session_stop, 0},
                                           RestartCase{"destruction", RestartCase::destruction, 0},
                                           RestartCase{"destruction_before_the_error_handler",
                                                       RestartCase::destruction_before_the_error_handler, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaemonOnTheBus, AHundredSessionStopsWithCropsInFlightNeverHang) {
  // Shared with the script, which plays until TearDown destroys the daemon.
  auto crops = std::make_shared<std::atomic<int>>(0);
  Start(Scripted([crops](const ControllerResultNotifier& notifier, const std::atomic<bool>& stop) {
    notifier.on_auto_crop_state(config::AutoCropState::On);
    for (int i = 0; !stop; ++i) {
      notifier.on_crop_changed(Rect{2 * (i % 50), 0, 640, 360});
      ++*crops;
    }
  }));
  for (int round = 1; round <= 100; ++round) {
    const int before = crops->load();
    ASSERT_TRUE(RunUntil([&] { return crops->load() > before + 1; })) << round;
    session_.fire(session::event::session_inactive);
    ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Debug, "Stopping Service.") == round; })) << round;
    session_.fire(session::event::session_active);
    ASSERT_TRUE(RunUntil([&] { return builds_.load() == round + 1; })) << round;
  }
  const auto settings = AppSettingsWrites();
  EXPECT_EQ(settings.size(), 100u);
  EXPECT_EQ(std::count(settings.begin(), settings.end(), zero_settings), 100);
  EXPECT_FALSE(PanTiltWrites().empty());
}

TEST_F(DaemonOnTheBus, CropsReachTheCameraOnlyWhileOnInTheFrameOfTheStreamsAspectRatio) {
  auto steps = std::make_shared<ScriptSteps>();
  std::atomic<int>& step = steps->step;
  std::atomic<int>& done = steps->done;
  // Each step is played once the test asks for it.
  Start(Scripted([steps](const ControllerResultNotifier& notifier, const std::atomic<bool>& stop) {
    std::atomic<int>& done = steps->done;
    auto wait_for = [&](int s) { return steps->wait_for(s, stop); };
    if (!wait_for(1)) return;
    notifier.on_crop_changed(Rect{10, 20, 640, 360});  // Off: discarded
    done = 1;
    if (!wait_for(2)) return;
    notifier.on_auto_crop_state(config::AutoCropState::On);
    notifier.on_crop_changed(Rect{100, 60, 640, 480});  // in 1280x720
    done = 2;
    if (!wait_for(3)) return;
    notifier.on_resolution_changed(Size{640, 480});
    notifier.on_crop_changed(Rect{100, 60, 480, 360});  // in 960x720
    done = 3;
    if (!wait_for(4)) return;
    notifier.on_auto_crop_state(config::AutoCropState::Pause);
    notifier.on_crop_changed(Rect{0, 0, 960, 720});
    done = 4;
  }));
  step = 1;
  ASSERT_TRUE(hvx::testing::eventually([&] { return done.load() == 1; }));
  EXPECT_EQ(Count(LogLevel::Debug, "Discarding crop: (10, 20 640x360) , current AutoCrop state is: Off"), 1);
  EXPECT_TRUE(ZoomWrites().empty());

  step = 2;
  ASSERT_TRUE(hvx::testing::eventually([&] { return done.load() == 2; }));
  // {100, 60, 640, 480} of 1280x720: zoom 173, pan -29327, tilt 14219.
  EXPECT_EQ(ZoomWrites(), std::vector<std::string>{"ad00"});
  EXPECT_EQ(PanTiltWrites(), std::vector<std::string>{"718dffff8b370000"});
  EXPECT_EQ(Count(LogLevel::Info, "Received new AutoCrop state: On"), 1);

  step = 3;
  ASSERT_TRUE(hvx::testing::eventually([&] { return done.load() == 3; }));
  // {100, 60, 480, 360} of 960x720, the 4:3 stream's frame: zoom 200, pan -27000, tilt 24000
  // (of 1280x720 it would be zoom 231, pan -29757, tilt 21160: "e700", "c38bffffa8520000").
  EXPECT_EQ(ZoomWrites(), (std::vector<std::string>{"ad00", "c800"}));
  EXPECT_EQ(PanTiltWrites(), (std::vector<std::string>{"718dffff8b370000", "8896ffffc05d0000"}));

  step = 4;
  ASSERT_TRUE(hvx::testing::eventually([&] { return done.load() == 4; }));
  EXPECT_EQ(Count(LogLevel::Debug, "Discarding crop: (0, 0 960x720) , current AutoCrop state is: Pause"), 1);
  EXPECT_EQ(ZoomWrites().size(), 2u);
}

TEST_F(DaemonOnTheBus, NoZoomOfMinusOneReachesTheCameraFromAnEmptyFrameOrCrop) {
  auto steps = std::make_shared<ScriptSteps>();
  std::atomic<int>& step = steps->step;
  std::atomic<int>& done = steps->done;
  Start(Scripted([steps](const ControllerResultNotifier& notifier, const std::atomic<bool>& stop) {
    std::atomic<int>& done = steps->done;
    auto wait_for = [&](int s) { return steps->wait_for(s, stop); };
    if (!wait_for(1)) return;
    notifier.on_auto_crop_state(config::AutoCropState::On);
    notifier.on_resolution_changed(Size{4000, 1});  // a frame of 1280x0
    notifier.on_crop_changed(Rect{100, 60, 640, 360});
    notifier.on_resolution_changed(Size{1920, 1080});
    notifier.on_crop_changed(Rect{100, 60, 0, 360});
    done = 1;
    if (!wait_for(2)) return;
    notifier.on_crop_changed(Rect{320, 180, 640, 360});
    done = 2;
  }));
  ASSERT_TRUE(RunUntil([&] { return builds_.load() == 1; }));
  step = 1;
  ASSERT_TRUE(hvx::testing::eventually([&] { return done.load() == 1; }));
  EXPECT_TRUE(ZoomWrites().empty()) << ZoomWrites().front();
  EXPECT_TRUE(PanTiltWrites().empty());
  EXPECT_EQ(Count(LogLevel::Debug, "No PTZ conversion for main stream resolution (4000x1) , its frame is (1280x0)"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Not sending PTZ of crop: (100, 60 0x360) , it gives no valid zoom: PTZ(0 0 -1)"), 1);

  step = 2;
  ASSERT_TRUE(hvx::testing::eventually([&] { return done.load() == 2; }));
  // {320, 180, 640, 360} of 1280x720 is zoom 200 at the centre.
  EXPECT_EQ(ZoomWrites(), std::vector<std::string>{"c800"});
  EXPECT_EQ(PanTiltWrites(), std::vector<std::string>{"0000000000000000"});
}

TEST_F(DaemonOnTheBus, DestructionWhileOnSendsTheCameraHomeZoomFirst) {
  std::atomic<bool> on{false};
  Start(Scripted([&on](const ControllerResultNotifier& notifier, const std::atomic<bool>&) {
    notifier.on_auto_crop_state(config::AutoCropState::On);
    on = true;
  }));
  ASSERT_TRUE(hvx::testing::eventually([&] { return on.load(); }));
  daemon_.reset();
  EXPECT_EQ(Count(LogLevel::Info, "Restoring HOME PTZ"), 1);
  EXPECT_EQ(ZoomWrites(), std::vector<std::string>{"0100"});
  EXPECT_EQ(PanTiltWrites(), std::vector<std::string>{"0000000000000000"});
  EXPECT_EQ(PositionWrites(), (std::vector<std::string>{"0100", "0000000000000000"}));
}

// How a framing move meets the daemon's stop, the camera answering each position write 300 ms
// late (its transfers time out after 1 s) so that the order is the test's: the move under way
// when the stop comes, or a move that comes while the home is under way.
struct MoveAtTheStopCase {
  const char* name;
  bool move_first;
};

void PrintTo(const MoveAtTheStopCase& c, std::ostream* os) { *os << c.name; }

class MoveAtTheStop : public DaemonOnTheBus, public ::testing::WithParamInterface<MoveAtTheStopCase> {};

TEST_P(MoveAtTheStop, TheHomeIsTheLastPositionTheCameraReceives) {
  const MoveAtTheStopCase& c = GetParam();
  const Rect move{100, 60, 640, 360};
  auto steps = std::make_shared<ScriptSteps>();
  Start(Scripted([steps, move](const ControllerResultNotifier& notifier, const std::atomic<bool>& stop) {
    notifier.on_auto_crop_state(config::AutoCropState::On);
    steps->done = 1;
    if (!steps->wait_for(1, stop)) return;
    notifier.on_crop_changed(move);
    steps->done = 2;
  }));
  ASSERT_TRUE(hvx::testing::eventually([&] { return steps->done.load() == 1; }));
  ASSERT_EQ(emulator_->command({{"cmd", "hold"}, {"device", "cam"}, {"op", "usb_control"}, {"ms", 300}})["ok"], true);

  std::unique_ptr<KfRerAzuDaemon> daemon = std::move(daemon_);
  std::thread stopper;
  auto stop = [&] { stopper = std::thread([&daemon] { daemon.reset(); }); };
  if (c.move_first) {
    steps->step = 1;
    EXPECT_TRUE(emulator_->wait_held("cam", 1)) << "the move's zoom is under way";
    stop();
  } else {
    stop();
    EXPECT_TRUE(emulator_->wait_held("cam", 1)) << "the home's zoom is under way";
    steps->step = 1;
  }
  stopper.join();
  EXPECT_EQ(Count(LogLevel::Debug, "Ending the framing's moves"), 1);
  EXPECT_EQ(steps->done.load(), 2) << "the move was played before the service went";

  // The move in the 1280 x 720 stream: zoom 200, pan -24750, tilt 24000; then the home.
  std::vector<std::string> expected;
  if (c.move_first) expected = {"c800", "529fffffc05d0000"};
  expected.insert(expected.end(), {"0100", "0000000000000000"});
  EXPECT_EQ(PositionWrites(), expected);
  EXPECT_EQ(Count(LogLevel::Info, "Restoring HOME PTZ"), 1);
  if (!c.move_first) {
    EXPECT_EQ(Count(LogLevel::Debug, "Discarding crop: (100, 60 640x360) , the daemon is stopping"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Stop, MoveAtTheStop,
                         ::testing::Values(MoveAtTheStopCase{"a_move_under_way_ends_first", true},
                                           MoveAtTheStopCase{"a_move_during_the_home_is_passed_over", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaemonOnTheBus, DestructionWhileOffWritesNoPosition) {
  Start(UserRun());
  daemon_.reset();
  EXPECT_EQ(Count(LogLevel::Debug, "Not restoring default PTZ, current AutoCrop state is: Off"), 1);
  EXPECT_TRUE(ZoomWrites().empty());
  EXPECT_TRUE(PanTiltWrites().empty());
}

TEST_F(DaemonOnTheBus, AHidErrorOfTheCameraInUseEndsItsServiceWithoutARebuild) {
  Start(Scripted([](const ControllerResultNotifier&, const std::atomic<bool>&) {}));
  ASSERT_EQ(builds_.load(), 1);
  std::thread([notifier = Notifier()] { notifier.on_hid_error("the device is gone"); }).join();
  EXPECT_EQ(Count(LogLevel::Debug, "Processing interrupted: received HID error: the device is gone"), 1);
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Info, "Destroying PTZ Service") == 1; }));
  RunFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(builds_.load(), 1);
  // Its service went; a second error of it finds another camera object (none) and does nothing.
  std::thread([notifier = Notifier()] { notifier.on_hid_error("again"); }).join();
  RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(LogLevel::Info, "Destroying PTZ Service"), 1);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam

namespace hvx::keen_frame::web_cam {
namespace {

// The camera's devices come while the process may start no thread (a task limit reached).
class ACameraArrivingAtTheTaskLimit : public DaemonOnTheBus {
 protected:
  void SetUp() override {
    camera_absent_ = true;
    DaemonOnTheBus::SetUp();
  }
  int Lines(LogLevel level, const std::string& start) {
    auto texts = log_.texts(level);
    return static_cast<int>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& line) { return line.starts_with(start); }));
  }
};

TEST_F(ACameraArrivingAtTheTaskLimit, GetsItsControllerOnceAThreadCanBeHad) {
  Start(UserRun());
  ASSERT_EQ(Count(LogLevel::Debug, "There are no suitable devices"), 1);
  hvx::testing::ThreadGate gate;
  gate.Close();
  PlugCamera();
  ASSERT_TRUE(RunUntil([&] { return Listed(first_camera); }));
  // As the monitor posts it; from this thread, since no other can be had.
  NotificationCenter::Default().Post(kWasConnectedNotification, first_camera);
  // Refused, and tried again at every restart delay: the refusal is logged once.
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Info, "Handling ControllerService error") >= 3; }));
  EXPECT_GT(gate.Refused(), 0);
  EXPECT_EQ(Lines(LogLevel::Error, "No thread for "), 1) << ::testing::PrintToString(log_.texts(LogLevel::Error));
  EXPECT_EQ(Count(LogLevel::Info, "ControllerService created"), 0);
  EXPECT_TRUE(AppSettingsWrites().empty());

  gate.Open();
  // The camera's own controller service wrote the daemon's payload into its zeroed unit.
  ASSERT_TRUE(RunUntil([&] { return AppSettingsWrites().size() == 1; }));
  EXPECT_EQ(AppSettingsWrites().back(), "010001010a04" + std::string(48, '0'));
  EXPECT_EQ(Count(LogLevel::Info, "ControllerService created"), 1);
  EXPECT_EQ(Count(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"), 1);
  EXPECT_EQ(Lines(LogLevel::Info, "Threads can be had again: "), 1);
  EXPECT_EQ(Lines(LogLevel::Error, "No thread for "), 1);
}

// The camera is there and the UVC library reaches it, but the daemon's own HID and USB layers
// have no connection to the device bus while the process may start no thread (its reader
// refused): their empty listings say nothing of the camera, and the service is built again at
// each restart delay until they can be had, instead of the camera being taken for one without
// its HID and bulk interfaces (six "Cannot find matching BULK interface", then pass-through for
// good).
TEST_F(ACameraArrivingAtTheTaskLimit, WhoseHidAndUsbLayersCannotReachTheBusYetIsBuiltOnceTheyCan) {
  PlugCamera();
  ASSERT_TRUE(Listed(first_camera));  // the UVC library's own connection is made
  hvx::testing::ThreadGate gate;
  gate.Close();
  Start(UserRun());
  ASSERT_TRUE(RunUntil([&] { return Count(LogLevel::Info, "Handling ControllerService error") >= 3; }));
  EXPECT_EQ(Lines(LogLevel::Error, "FennrickDeviceHidBulkUvc: USB devices cannot be listed now (no connection to "
                                   "the device bus) for device with serial number SN0001: the camera's service is "
                                   "built again until they can be listed"),
            1)
      << ::testing::PrintToString(log_.texts(LogLevel::Error));
  EXPECT_EQ(Lines(LogLevel::Error, "ErrorWithStackTrace caught: FennrickDeviceHidBulkUvc: Cannot find matching"), 0);
  EXPECT_EQ(Lines(LogLevel::Error, "Failed to initialize FennrickDevice"), 0);
  EXPECT_EQ(Lines(LogLevel::Info, "Current mode is"), 0) << "taken for a camera without its interfaces";
  EXPECT_TRUE(AppSettingsWrites().empty());

  gate.Open();
  ASSERT_TRUE(RunUntil([&] { return AppSettingsWrites().size() == 1; }));
  EXPECT_EQ(AppSettingsWrites().back(), "010001010a04" + std::string(48, '0'));
  EXPECT_EQ(Count(LogLevel::Info, "ControllerService created"), 1);
  EXPECT_EQ(Count(LogLevel::Info, "The camera's devices can be listed again"), 1);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
