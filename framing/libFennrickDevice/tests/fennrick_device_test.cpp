// The camera device on fakes of its three channels: the firmware line of start-up, the camera's
// events and what they do to a pending snapshot request, the main stream's settling on a
// manual clock, and the PTZ controls' extension-unit writes.
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"

#include <gtest/gtest.h>

#include <future>

#include "camera_fakes.hpp"
#include "common/testing/cadro_root_test.h"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::fennrick {
namespace {

using namespace std::chrono_literals;
using hvx::testing::Bytes;
using hvx::testing::ErrorOf;
using hvx::testing::eventually;
using logger::LogLevel;

constexpr UsbId quiet{0x2b9a, 0x0150}, home_h1{0x2b9a, 0x01f0}, home_h2{0x2b9a, 0x01f1}, unknown{0x2b9a, 0x0999};

// The pipeline's clock, standing still until the test moves it.
struct ManualClock {
  keen_frame::ManualClock clock;
  keen_frame::ScopedClock in_place{clock};
  void Advance(std::chrono::milliseconds by) { clock.Advance(by); }
};

struct CameraFixture : ::testing::Test {
  hvx::testing::LogCapture log;
  ManualClock clock;
  std::shared_ptr<hvx::testing::FakeUnits> units = hvx::testing::MakeCameraUnits({0x00, 0x01, 0x39, 0x01});
  std::shared_ptr<hvx::testing::ScriptedHidTransport::State> hid = std::make_shared<hvx::testing::ScriptedHidTransport::State>();
  std::shared_ptr<hvx::testing::ScriptedUsbService> usb;
  std::shared_ptr<hvx::testing::RecordingReceiver> receiver = std::make_shared<hvx::testing::RecordingReceiver>();

  std::shared_ptr<FennrickDevice> Make(UsbId id) {
    usb = std::make_shared<hvx::testing::ScriptedUsbService>(id, "SN0001");
    usb::DeviceEnumerator devices(usb, id, 255);
    usb::Device usb_device(devices.Get(0));
    hid::Device hid_device(std::make_unique<hid::Device::Impl>(std::make_unique<hvx::testing::ScriptedHidTransport>(hid), "SN0001"));
    auto device = FennrickDevice::Create(units, units, std::move(hid_device), std::move(usb_device));
    device->SetNotificationReceiver(receiver);
    return device;
  }
  void Event(std::uint8_t code) { hvx::testing::Push(*hid, {0x40, code}); }
  std::size_t FrameRequests() {
    std::lock_guard lock(hid->mutex);
    return std::count(hid->outputs.begin(), hid->outputs.end(), Bytes{0x41, 0x01, 0x00});
  }
  std::vector<std::string> UsbLog() {
    std::lock_guard lock(usb->script->mutex);
    return usb->script->log;
  }
};

struct VersionCase {
  const char* name;
  UsbId id;
  Bytes reply;
  LogLevel level;
  std::string line;  // empty: no firmware line at all
};

class FirmwareLine : public CameraFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FirmwareLine, FollowsTheModelClass) {
  const auto& c = GetParam();
  units->controls[{10, 1}].cur = c.reply;
  auto device = Make(c.id);
  std::vector<std::string> lines;
  for (const auto& r : log.records())
    if (r.text.find("Fennrick device") != std::string::npos) lines.push_back(r.text);
  if (c.line.empty()) {
    EXPECT_EQ(lines, std::vector<std::string>{});
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_NE(std::find(log.texts(c.level).begin(), log.texts(c.level).end(), c.line), log.texts(c.level).end());
  }
  // Start-up switches snapshots and SACA on.
  std::lock_guard lock(hid->mutex);
  EXPECT_EQ(hid->outputs, (std::vector<Bytes>{{0x41, 0x02, 0x01}, {0x41, 0x03, 0x01}}));
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, FirmwareLine,
    ::testing::Values(
        VersionCase{"home_model", home_h1, {0x00, 0x01, 0x39, 0x01}, LogLevel::Info,
                    "SN0001: Fennrick device Fennrick Cam (2B9A:01F0), FW Version: 1.0.313"},
        VersionCase{"short_reply", home_h1, {0x00, 0x01, 0x39}, LogLevel::Warning,
                    "SN0001: Fennrick device Fennrick Cam (2B9A:01F0), FW Version unknown: Version data size is too "
                    "small to parse"},
        VersionCase{"quiet_model", quiet, {0x00, 0x01, 0x39, 0x01}, LogLevel::Info, ""},
        VersionCase{"unknown_model", unknown, {}, LogLevel::Warning,
                    "SN0001: Fennrick device Fennrick Cam (2B9A:0999), FW Version unknown: Unknown device, version "
                    "read method is unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraFixture, AnnouncedSnapshotWithoutARequestIsNotRead) {
  logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
  auto device = Make(quiet);
  Event(0x01);
  Event(0x18);  // CropAssist: its receiver call comes after the snapshot event was handled
  ASSERT_TRUE(eventually([&] { return receiver->Count("CropAssistModeChanged") == 1; }));
  auto traces = log.texts(LogLevel::Trace);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "SN0001: Shapshot frame ready"), traces.end());
  EXPECT_EQ(UsbLog(), std::vector<std::string>{});
}

TEST_F(CameraFixture, EventsDuringAPendingRequest) {
  auto device = Make(quiet);
  device->Start(image::ColorFormat::YUYV, {320, 180});
  image::MemoryFrame frame;
  PTZ ptz;

  // A PTZ change by UVC control interrupts the request and opens a 15-s movement window.
  auto first = std::async(std::launch::async, [&] { return device->GetCurrentFrame(frame, ptz); });
  ASSERT_TRUE(eventually([&] { return FrameRequests() == 1; }));
  Event(0x11);
  EXPECT_FALSE(first.get());
  auto infos = log.texts(LogLevel::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "SN0001: Active frame request interrupted"), infos.end());
  EXPECT_TRUE(device->is_camera_moving());
  clock.Advance(15000ms);
  EXPECT_TRUE(device->is_camera_moving());
  clock.Advance(1ms);
  EXPECT_FALSE(device->is_camera_moving());

  // The crop position being ready asks for the pending snapshot again and ends the window.
  Event(0x1f);
  ASSERT_TRUE(eventually([&] { return receiver->Count("PTZMovementStart") == 1; }));
  EXPECT_TRUE(device->is_camera_moving());
  auto second = std::async(std::launch::async, [&] { return device->GetCurrentFrame(frame, ptz); });
  ASSERT_TRUE(eventually([&] { return FrameRequests() == 2; }));
  Event(0x20);
  ASSERT_TRUE(eventually([&] { return FrameRequests() == 3; }));
  EXPECT_FALSE(device->is_camera_moving());
  device->Stop();  // ends the wait
  EXPECT_FALSE(second.get());
}

// A request the camera never answers ends at the request's deadline of 20 s (real time), with
// the camera's serial number before the warning.
TEST_F(CameraFixture, AnUnansweredRequestTimesOutWithTheSerialNumber) {
  auto device = Make(quiet);
  device->Start(image::ColorFormat::YUYV, {320, 180});
  image::MemoryFrame frame;
  PTZ ptz;
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(device->GetCurrentFrame(frame, ptz));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 20s);
  EXPECT_EQ(FrameRequests(), 1u);
  auto warnings = log.texts(LogLevel::Warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "SN0001: Cannot get frame from device (timeout)"),
            warnings.end())
      << ::testing::PrintToString(warnings);
}

TEST_F(CameraFixture, UnknownStatusReportIsAnError) {
  logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
  auto device = Make(quiet);
  device->Start(image::ColorFormat::YUYV, {320, 180});
  {
    std::lock_guard lock(hid->mutex);
    hid->status = {0x42, 0x05, 0x01};
  }
  image::MemoryFrame frame;
  PTZ ptz;
  EXPECT_EQ(ErrorOf<hid::HidRuntimeError>([&] { device->GetCurrentFrame(frame, ptz); }),
            "SN0001: Snapshot status report unknown result: 42,05,01");
  EXPECT_FALSE(device->can_frame_be_requested());
  auto debug = log.texts(LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "SN0001: Frame request not possible, status error: SN0001: Snapshot status report unknown "
                      "result: 42,05,01"),
            debug.end());
}

TEST_F(CameraFixture, MainStreamSettlesAfterItsStartItsImageConfigurationAndAnUnmute) {
  auto device = Make(quiet);  // the status says Enabled: the stream counts as started now
  EXPECT_TRUE(device->is_mainstream_running());
  clock.Advance(1400ms);
  EXPECT_FALSE(device->is_frame_decent());
  clock.Advance(200ms);
  EXPECT_TRUE(device->is_frame_decent());

  Event(0x10);  // the camera configures its image after a stream start
  ASSERT_TRUE(eventually([&] { return receiver->Count("MainstreamStart") == 1; }));
  clock.Advance(10000ms);
  EXPECT_FALSE(device->is_frame_decent());
  clock.Advance(6000ms);
  EXPECT_TRUE(device->is_frame_decent());

  Event(0x17);  // unmute: the stream counts as starting 300 ms from now
  ASSERT_TRUE(eventually([&] { return receiver->Count("VideoUnMute") == 1; }));
  clock.Advance(1800ms);
  EXPECT_FALSE(device->is_frame_decent());
  clock.Advance(1ms);
  EXPECT_TRUE(device->is_frame_decent());

  Event(0x14);
  ASSERT_TRUE(eventually([&] { return receiver->Count("MainstreamStopNoResolutionChange") == 1; }));
  EXPECT_FALSE(device->is_mainstream_running());
  EXPECT_EQ(device->mainstream_resolution(), (Size{0, 0}));
}

TEST_F(CameraFixture, MainStreamSizeComesFromTheExtensionUnitBeforeAnySnapshot) {
  auto device = Make(quiet);
  EXPECT_EQ(device->mainstream_resolution(), (Size{1920, 1080}));
  units->controls[{12, 14}].cur = {0x80, 0x07};
  EXPECT_EQ(device->mainstream_resolution(), (Size{0, 0}));
  auto warnings = log.texts(LogLevel::Warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "SN0001: FennrickDeviceHidBulkUvc: to get Main Stream resolution - got only 2 bytes of data"),
            warnings.end());
}

TEST_F(CameraFixture, AbsolutePanTiltWritesArcSecondsAndOpensAMovementWindow) {
  auto device = Make(quiet);
  units->sets.clear();
  auto applied = device->ptz_control().Set({1.5f, -0.25f, 1.0f});
  EXPECT_TRUE(device->is_camera_moving());
  device->ptz_control().Set({0.00013f, 0, 1.0f});
  EXPECT_EQ(units->sets, (std::vector<std::string>{"12 12 181500007cfcffff", "11 6 6400", "12 12 0000000000000000",
                                                   "11 6 6400"}));
  EXPECT_FLOAT_EQ(applied.pan, 1.5f);
  EXPECT_FLOAT_EQ(applied.tilt, -0.25f);
}

TEST_F(CameraFixture, HomeModelTracksItsHomeAndGoesThere) {
  units->controls[{12, 13}].cur = hvx::testing::PanTiltBytes(3600, 0);  // home at (1°, 0°)
  auto device = Make(home_h1);
  std::vector<PanTilt> homes;
  device->SetHomeChangedCallback([&](PanTilt home) { homes.push_back(home); });
  EXPECT_EQ(device->GetCurrentHome(), (PanTilt{1, 0}));
  units->controls[{12, 13}].cur = hvx::testing::PanTiltBytes(-7200, 1800);
  EXPECT_EQ(device->GetCurrentHome(), (PanTilt{-2, 0.5f}));
  EXPECT_EQ(homes, (std::vector<PanTilt>{{1, 0}, {-2, 0.5f}}));

  // The home button: the camera travels home from (0°, 0°) for up to 5 s.
  Event(0x13);
  ASSERT_TRUE(eventually([&] { return device->is_camera_moving(); }));
  clock.Advance(5000ms);
  EXPECT_TRUE(device->is_camera_moving());
  clock.Advance(1ms);
  EXPECT_FALSE(device->is_camera_moving());

  units->sets.clear();
  device->TriggerGoHome();
  EXPECT_EQ(units->sets, std::vector<std::string>{"12 2 02"});
  auto infos = log.texts(LogLevel::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "SN0001: going Home using the XU"), infos.end());
}

TEST_F(CameraFixture, HomeModelH2MovesRelativeToWhereTheCameraIs) {
  units->controls[{12, 12}].cur = hvx::testing::PanTiltBytes(7200, 3600);  // at (2°, 1°)
  auto device = Make(home_h2);
  units->sets.clear();
  auto applied = device->ptz_control().Set({3.0f, 0.0f, 1.0f});
  ASSERT_FALSE(units->sets.empty());
  EXPECT_EQ(units->sets[0], "12 11 100e0000f0f1ffff");
  EXPECT_FLOAT_EQ(applied.pan, 3.0f);
  EXPECT_FLOAT_EQ(applied.tilt, 0.0f);
}

}  // namespace
}  // namespace hvx::keen_frame::fennrick
