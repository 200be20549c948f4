#include "hvx/keen_frame/web_cam/controller_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;
using namespace std::chrono_literals;

// A snapshot protocol that records what the service asks of it.
class RecordingProtocol final : public GrelmProtocol {
 public:
  struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> list;
    GrelmProtocolEventHandler* handler = nullptr;
    // Run on the caller's thread after a stop or a disable is recorded.
    std::function<void()> on_stop;
    std::function<void()> on_disable;
    void Add(const std::string& call) {
      std::lock_guard lock(mutex);
      list.push_back(call);
      changed.notify_all();
    }
    std::size_t Count(const std::string& call) {
      std::lock_guard lock(mutex);
      return static_cast<std::size_t>(std::count(list.begin(), list.end(), call));
    }
    bool WaitFor(const std::string& call, std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 30s, [&] { return std::count(list.begin(), list.end(), call) >= static_cast<long>(n); });
    }
  };
  explicit RecordingProtocol(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void Start() override { calls_->Add("start"); }
  void Stop() override {
    calls_->Add("stop");
    if (calls_->on_stop) calls_->on_stop();
  }
  void SetEventHandler(GrelmProtocolEventHandler* handler) override { calls_->handler = handler; }
  void SetHidErrorCallback(std::function<void(std::string_view)>) override {}
  void GetSnapshot() override { calls_->Add("snapshot"); }
  void DisableFennrickDevice() override {
    calls_->Add("disable");
    if (calls_->on_disable) calls_->on_disable();
  }

 private:
  std::shared_ptr<Calls> calls_;
};

class ServiceTest : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
    settings_ = config::CreateDefaultSettings(config::DefaultSettingsResolution, config::DefaultSettingsResolution,
                                              1.7777778f, config::OperationMode::Sniff);
    notifier_.on_auto_crop_state = [this](config::AutoCropState s) { Report("state " + config::ToString(s)); };
    notifier_.on_resolution_changed = [this](Size s) {
      Report("resolution " + std::to_string(s.width) + "x" + std::to_string(s.height));
    };
    notifier_.on_service_error = [this] { Report("service error"); };
  }
  void Report(const std::string& r) {
    std::lock_guard lock(mutex_);
    reports_.push_back(r);
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // A service with the recording protocol and the configuration of one camera.
  std::unique_ptr<ControllerServiceImpl> Make(const std::string& serial) {
    auto service = std::make_unique<ControllerServiceImpl>(settings_, notifier_);
    service->InitGrelmProtocol(std::make_unique<RecordingProtocol>(calls_));
    service->InitConfigurationManager(
        ConfigurationPersistence::Create(DataStorage::Create("Harvenix", "KeenframeForRerAzus"), serial));
    return service;
  }
  // Every task queued before has run once this returns.
  static void Drain(ControllerService& service) { service.GetCrop(Timecode{}); }
  // A service of a camera whose stored enable flag is on, once its start has run.
  std::unique_ptr<ControllerServiceImpl> MakeStartedWithTheFlagOn(const std::string& serial) {
    hvx::testing::write_file(user() / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json",
                             R"({")" + serial + R"(":{"enable_flag":true}})");
    auto service = Make(serial);
    EXPECT_TRUE(calls_->WaitFor("start", 1)) << "the stored flag starts the service";
    Drain(*service);
    return service;
  }
  // Holds the service's event loop inside a task of its own (the protocol's disable, which
  // CleanupGrelmProtocol queues) until ReleaseLoop, so that every event arriving meanwhile is
  // queued before any of them runs.
  void HoldLoop(ControllerService& service) {
    {
      std::lock_guard lock(hold_mutex_);
      held_ = true;
    }
    if (!calls_->on_disable) {
      calls_->on_disable = [this] {
        std::unique_lock lock(hold_mutex_);
        hold_changed_.wait(lock, [this] { return !held_; });
      };
    }
    const std::size_t disables = calls_->Count("disable");
    service.CleanupGrelmProtocol();
    ASSERT_TRUE(calls_->WaitFor("disable", disables + 1)) << "the loop is held";
  }
  void ReleaseLoop() {
    {
      std::lock_guard lock(hold_mutex_);
      held_ = false;
    }
    hold_changed_.notify_all();
  }
  std::vector<std::string> ServiceLines(const hvx::testing::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& t : log.texts(LogLevel::Info))
      if (t.rfind("ControllerService ", 0) == 0) lines.push_back(t);
    return lines;
  }

  config::Settings settings_;
  ControllerResultNotifier notifier_;
  std::shared_ptr<RecordingProtocol::Calls> calls_ = std::make_shared<RecordingProtocol::Calls>();
  std::mutex mutex_;
  std::vector<std::string> reports_;
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool held_ = false;
};

TEST_F(ServiceTest, AStoredEnableFlagStartsAndASecondStartOnlyRestartsTheProtocol) {
  hvx::testing::write_file(user() / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json",
                           R"({"SN0001":{"enable_flag":true}})");
  hvx::testing::LogCapture log;
  auto service = Make("SN0001");
  ASSERT_TRUE(calls_->WaitFor("start", 1));
  service->OnStreamStart();
  ASSERT_TRUE(calls_->WaitFor("start", 2));
  Drain(*service);
  EXPECT_EQ(ServiceLines(log), (std::vector<std::string>{"ControllerService created", "ControllerService started",
                                                          "ControllerService already started"}));
  EXPECT_EQ(Reports(), std::vector<std::string>{"state On"});
  EXPECT_EQ(calls_->handler, service.get());
  // An upside-down camera pauses; back to normal with the flag on starts again.
  service->HandleCameraOrientation(VerticalOrientation::UpsideDown);
  ASSERT_TRUE(calls_->WaitFor("stop", 1));
  service->HandleCameraOrientation(VerticalOrientation::Normal);
  ASSERT_TRUE(calls_->WaitFor("start", 3));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"state On", "state Pause", "state On"}));
  service.reset();
  EXPECT_EQ(calls_->Count("stop"), 2u);
  EXPECT_EQ(ServiceLines(log).back(), "ControllerService stopped");
}

// The camera's stream start arrives while the teardown's stop task runs: the start it queues comes
// after that stop and must neither run the service again nor keep the teardown waiting.
TEST_F(ServiceTest, AStartQueuedBehindTheTeardownsStopIsDiscardedAndTheTeardownEnds) {
  hvx::testing::LogCapture log;
  auto service = MakeStartedWithTheFlagOn("SN0001");
  ASSERT_FALSE(HasFailure());
  calls_->on_stop = [calls = calls_] { calls->handler->OnStreamStart(); };
  std::atomic<bool> destroyed{false};
  std::thread teardown([&] {
    service.reset();
    destroyed = true;
  });
  if (!hvx::testing::eventually([&] { return destroyed.load(); }, 30s)) {
    teardown.detach();  // stuck for good: the process ends with the test run
    FAIL() << "the teardown did not end";
  }
  teardown.join();
  {
    std::lock_guard lock(calls_->mutex);
    EXPECT_EQ(calls_->list, (std::vector<std::string>{"start", "stop"}));
  }
  EXPECT_EQ(ServiceLines(log).back(), "ControllerService stopped");
  auto debug = log.texts(LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "ControllerService is being destroyed, discarding start"), debug.end());
}

// Events take effect in their order: a stream start, then a pause the camera asks for, leave the
// service stopped, and so do an activation request and then a pause. The loop is held while both
// events arrive, so that both tasks are queued before either runs.
TEST_F(ServiceTest, AStreamStartOrActivationFollowedByAPauseLeavesTheServiceStopped) {
  hvx::testing::LogCapture log;
  auto service = MakeStartedWithTheFlagOn("SN0001");
  ASSERT_FALSE(HasFailure());
  for (const char* first : {"stream start", "activation"}) {
    ASSERT_NO_FATAL_FAILURE(HoldLoop(*service));
    if (std::string(first) == "stream start")
      service->OnStreamStart();
    else
      service->OnRequestActivation();
    service->OnAutoCropStateChange(config::AutoCropState::Pause);
    ReleaseLoop();
    Drain(*service);
    Drain(*service);
    EXPECT_EQ(ServiceLines(log).back(), "ControllerService stopped") << first;
    std::lock_guard lock(calls_->mutex);
    EXPECT_EQ(calls_->list.back(), "stop") << first;
  }
}

// The camera's orientation reported upside down, then its stream started: the stream start comes
// last, so the service runs again and On is the last state reported.
TEST_F(ServiceTest, AnUpsideDownOrientationFollowedByAStreamStartLeavesTheServiceRunning) {
  struct UpsideDown final : VerticalOrientationControl {
    VerticalOrientation Get() const override { return VerticalOrientation::UpsideDown; }
  };
  hvx::testing::LogCapture log;
  auto service = MakeStartedWithTheFlagOn("SN0001");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(HoldLoop(*service));
  service->SyncXuCameraOrientation(std::make_unique<UpsideDown>());
  service->OnStreamStart();
  ReleaseLoop();
  Drain(*service);
  Drain(*service);
  EXPECT_EQ(ServiceLines(log).back(), "ControllerService started");
  {
    std::lock_guard lock(calls_->mutex);
    EXPECT_EQ(calls_->list.back(), "start");
  }
  EXPECT_EQ(Reports(), (std::vector<std::string>{"state On", "state Pause", "state On"}));
}

TEST_F(ServiceTest, AStreamStartWithTheFlagOffIsDiscarded) {
  hvx::testing::LogCapture log;
  auto service = Make("SN0001");
  // The stop that the loaded enable flag (false) queues has run after the second barrier.
  Drain(*service);
  Drain(*service);
  service->OnStreamStart();
  service->OnStreamStop();
  Drain(*service);
  EXPECT_EQ(calls_->Count("start"), 0u);
  EXPECT_EQ(calls_->Count("stop"), 0u);
  auto debug = log.texts(LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Controller is disabled , discarding OnStreamStart"), debug.end());
  EXPECT_EQ(ServiceLines(log), (std::vector<std::string>{"ControllerService created", "ControllerService already stopped",
                                                          "ControllerService already stopped"}));
  EXPECT_EQ(Reports(), std::vector<std::string>{"state Off"});
}

TEST_F(ServiceTest, WithoutAConfigurationManagerTheTasksDoNothing) {
  hvx::testing::LogCapture log;
  auto service = Make("");  // an empty serial makes every store access throw
  service->SyncXuCameraOrientation(nullptr);
  service->OnStreamStart();
  service->OnRequestActivation();
  Drain(*service);
  service->HandleCameraOrientation(VerticalOrientation::Normal);
  Drain(*service);
  EXPECT_EQ(calls_->Count("start"), 0u);
  auto errors = log.texts(LogLevel::Error);
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0].rfind("Uncaught exception: MacUserDefaultsDataStorage: key_name cannot be empty", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(errors.begin() + 1, errors.end()),
            std::vector<std::string>(4, "ConfigurationManager not initialized"));
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(ServiceTest, ResolutionAndProtocolErrors) {
  hvx::testing::LogCapture log;
  auto service = Make("SN0001");
  Drain(*service);
  service->OnResolutionChange({1920, 1080});
  Drain(*service);
  EXPECT_EQ(service->GetControllerConfig().GetCropAspectRatio(), std::optional<float>(1.7777778f));
  auto info = log.texts(LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Mainstream resolution changed to: (1920x1080)"), info.end());
  service->OnResolutionChange({640, 0});
  Drain(*service);
  EXPECT_EQ(service->GetControllerConfig().GetCropAspectRatio(), std::optional<float>(0.0f));

  {
    std::lock_guard lock(FennrickDeviceGuard());
    FennrickDevices()["SN0001"] = std::weak_ptr<fennrick::FennrickDevice>();
  }
  service->OnGrelmProtocolError();
  {
    std::lock_guard lock(FennrickDeviceGuard());
    EXPECT_TRUE(FennrickDevices().empty());
  }
  EXPECT_EQ(Reports(), (std::vector<std::string>{"state Off", "resolution 1920x1080", "resolution 640x0", "service error"}));
  service->GetSnapshot();
  service->CleanupGrelmProtocol();
  Drain(*service);
  EXPECT_EQ(calls_->Count("snapshot"), 1u);
  EXPECT_EQ(calls_->Count("disable"), 1u);
  // A service whose callbacks are empty skips them.
  notifier_ = {};
  auto quiet = Make("SN0002");
  quiet->OnGrelmProtocolError();
  quiet->OnResolutionChange({1280, 720});
  Drain(*quiet);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
