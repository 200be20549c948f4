#include "hvx/keen_frame/web_cam/grelm_protocol.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <mutex>

#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;

class FixedPtz final : public PTZControl {
 public:
  hvx::PTZ Get() const override { return {}; }
  hvx::PTZ Set(hvx::PTZ value) override { return value; }
  hvx::PTZ Min() const override { return {}; }
  hvx::PTZ Max() const override { return {}; }
  hvx::PTZ Default() const override { return {}; }
};

// A camera device whose snapshot reads answer from a script of results; each read waits until
// the test lets it through when `hold_reads` is set.
class ScriptedCamera final : public fennrick::FennrickDevice {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<bool> results;  // a read with none left fails
  int reads = 0;
  bool hold_reads = false;
  bool in_read = false;
  bool mainstream = true;
  Size resolution{1920, 1080};
  std::string reader_name;
  std::vector<std::string> calls;
  std::shared_ptr<NotificationReceiver> receiver;

  void SetNotificationReceiver(std::shared_ptr<NotificationReceiver> r) override {
    std::lock_guard lock(mutex);
    receiver = std::move(r);
  }
  void SetHidErrorCallback(std::function<void(std::string_view)>) override {}
  void SetHomeChangedCallback(std::function<void(PanTilt)>) override {}
  PanTilt GetCurrentHome() override { return {}; }
  void SetSnapshotEnabled(bool enabled) override {
    std::lock_guard lock(mutex);
    calls.push_back(enabled ? "snapshots on" : "snapshots off");
  }
  bool is_mainstream_running() const override { return mainstream; }
  const usb::DeviceInfo& info() const override { throw std::logic_error("not used"); }
  const std::shared_ptr<uvc::UnitControl>& uvc_unit_control() const override { return control_; }
  const std::shared_ptr<uvc::UnitInfo>& uvc_unit_control_info() const override { return unit_info_; }
  void AllowSnapshotRequestDuringMovement(bool) override {}
  void SetClearHaltEndpointAfterFailure(bool) override {}
  PTZControl& ptz_control() override { return ptz_; }
  Size mainstream_resolution() const override { return resolution; }
  bool is_camera_moving() const override { return false; }
  VerticalOrientation physical_orientation() const override { return VerticalOrientation::Normal; }
  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>&) const override {}
  void DoGetSupportedResolutions(std::vector<Size>&, image::ColorFormat) const override {}

  // Waits until `n` reads have been made.
  bool WaitForReads(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reads >= n; });
  }
  bool WaitInRead() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return in_read; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    hold_reads = false;
    changed.notify_all();
  }

 protected:
  void DoSetFPSHint(float) override {}
  bool DoStart(image::ColorFormat, const Size&) override { return true; }
  bool DoGetCurrentFrame(image::AllocatableFrame&) override { return false; }
  bool DoGetCurrentFrame(image::AllocatableFrame& frame, hvx::PTZ&) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::unique_lock lock(mutex);
    reader_name = name;
    in_read = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold_reads; });
    in_read = false;
    bool ok = !results.empty() && results.front();
    if (!results.empty()) results.pop_front();
    if (ok) frame.Allocate(image::ColorFormat::YUYV, Size{64, 36});
    ++reads;
    changed.notify_all();
    return ok;
  }
  void DoStop() override {}

 private:
  FixedPtz ptz_;
  std::shared_ptr<uvc::UnitControl> control_;
  std::shared_ptr<uvc::UnitInfo> unit_info_;
};

class Recorder final : public GrelmProtocolEventHandler {
 public:
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  void OnPtzChange(bool moving) override { Add(moving ? "moving" : "still"); }
  void OnAutoCropStateChange(config::AutoCropState state) override { Add("state " + config::ToString(state)); }
  void OnStreamStart() override { Add("stream start"); }
  void OnStreamStop() override { Add("stream stop"); }
  void OnSnapshotFrame(const image::Frame& frame, const std::optional<Rect>& rect) override {
    Add("frame " + std::to_string(frame.size().width) + (rect ? " rect" : ""));
  }
  void OnResolutionChange(Size r) override { Add("resolution " + std::to_string(r.width) + "x" + std::to_string(r.height)); }
  void OnRequestActivation() override { Add("activation"); }
  void OnGrelmProtocolError() override { Add("error"); }
};

TEST(GrelmProtocol, CountsConsecutiveFailuresAndReportsFromTheSixth) {
  auto camera = std::make_shared<ScriptedCamera>();
  // Seven failures, a success, then failures again.
  camera->results = {false, false, false, false, false, false, false, true, false};
  Recorder recorder;
  testing::LogCapture log;
  auto protocol = GrelmProtocol::Create(camera);
  protocol->SetEventHandler(&recorder);
  protocol->Start();
  for (int n = 1; n <= 9; ++n) {
    ASSERT_TRUE(camera->WaitForReads(n));
    protocol->GetSnapshot();
  }
  protocol->Stop();
  auto events = recorder.Events();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
            (std::vector<std::string>{"stream start", "error", "error", "resolution 1920x1080", "frame 64"}));
  EXPECT_EQ(camera->reader_name, "KFSnapshots");
  auto errors = log.texts(LogLevel::Error);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Reached max consecutive snapshot frame read error limit"), 2);
  EXPECT_EQ(camera->calls.front(), "snapshots on");
  EXPECT_EQ(camera->calls.back(), "snapshots off");
  EXPECT_NE(std::find(log.texts(LogLevel::Info).begin(), log.texts(LogLevel::Info).end(), "SnapshotsPolling thread stopped"),
            log.texts(LogLevel::Info).end());
}

TEST(GrelmProtocol, StopDuringAReadJoinsAfterItsHandlerCall) {
  auto camera = std::make_shared<ScriptedCamera>();
  camera->results = {true};
  camera->hold_reads = true;
  Recorder recorder;
  auto protocol = GrelmProtocol::Create(camera);
  protocol->SetEventHandler(&recorder);
  protocol->Start();
  ASSERT_TRUE(camera->WaitInRead());
  std::thread stopper([&] { protocol->Stop(); });
  camera->Release();
  stopper.join();
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"stream start", "resolution 1920x1080", "frame 64"}));
  EXPECT_EQ(camera->reads, 1);
}

TEST(GrelmProtocol, NoPollingWithoutTheMainStreamAndNotificationsBecomeHandlerCalls) {
  auto camera = std::make_shared<ScriptedCamera>();
  camera->mainstream = false;
  Recorder recorder;
  testing::LogCapture log;
  auto protocol = GrelmProtocol::Create(camera);
  protocol->SetEventHandler(&recorder);
  protocol->Start();
  auto* receiver = camera->receiver.get();
  ASSERT_EQ(receiver, protocol.get());
  receiver->NotifyPTZMovementStart();
  receiver->NotifyPTZMovementEnd();
  receiver->NotifyPause();
  receiver->NotifyActivationRequested();
  receiver->NotifyMainstreamStart();
  receiver->NotifyMainstreamStopNoResolutionChange();
  receiver->NotifyMainstreamStop();
  receiver->NotifyCropAssistModeChanged();
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"moving", "still", "state Pause", "activation", "stream start",
                                                          "stream stop"}));
  EXPECT_EQ(camera->reads, 0);
  EXPECT_EQ(log.texts(LogLevel::Warning),
            std::vector<std::string>{
                "CropAssistModeChanged notification discarded. CropAssistModeChange is not used by KF4RerAzus."});
  protocol.reset();
  EXPECT_EQ(camera->receiver, nullptr);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
