/*
 * Drives a GrelmProtocol against a ScriptedCamera and compares the strings that a Recorder
 * collects from its handler calls. Snapshot reads run on the protocol's own thread, while
 * notifications are made from the test thread through the receiver registered with the camera. The
 * tests keep in step with the reading thread through WaitForReads, WaitInRead and Release. Each
 * one sets the handler before Start and declares the camera and the Recorder before the protocol,
 * so that both outlive it.
 */
#include "hvx/keen_frame/web_cam/grelm_protocol.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <mutex>

#include "hvx/testing/log_capture.hpp"
#include "scripted_camera.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;
using fakes::ScriptedCamera;

// Turns handler calls into strings under a lock, since they may come from the polling thread.
// Events returns a copy that can be compared while calls still arrive.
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
  // The first read follows from Start alone; after that each GetSnapshot asks for the next one.
  // Reads 6 and 7 report an error, read 8 succeeds and resets the count, so read 9 is failure
  // number one again and stays silent.
  for (int n = 1; n <= 9; ++n) {
    ASSERT_TRUE(camera->WaitForReads(n));
    protocol->GetSnapshot();
  }
  protocol->Stop();
  auto events = recorder.Events();
  // The last GetSnapshot may bring a further read before Stop, so only the first five events are
  // compared.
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
  // Stop waits for the polling thread, which is held in its read. Called on the test thread it
  // would block before Release could be reached.
  std::thread stopper([&] { protocol->Stop(); });
  camera->Release();
  stopper.join();
  // The read that was under way still delivers its frame, and no further read follows.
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
  // The two stop notifications give one "stream stop" between them, and the crop assist change
  // gives no event, only the warning checked below.
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"moving", "still", "state Pause", "activation", "stream start",
                                                          "stream stop"}));
  // Still zero after NotifyMainstreamStart, as the camera's mainstream flag stays false.
  EXPECT_EQ(camera->reads, 0);
  EXPECT_EQ(log.texts(LogLevel::Warning),
            std::vector<std::string>{
                "CropAssistModeChanged notification discarded. CropAssistModeChange is not used by KF4RerAzus."});
  // Destroying the protocol must clear the camera's receiver, or the camera could go on notifying
  // an object that is gone.
  protocol.reset();
  EXPECT_EQ(camera->receiver, nullptr);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
