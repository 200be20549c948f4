// The camera device against the emulated auto-framing camera over the device bus: one snapshot
// with every request in its order, headers the camera is told to get wrong, a wrong key, and the
// stream's start and stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "camera_fakes.hpp"
#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "hvx/image/memory_frame.hpp"
#include "platform/devices/hex.hpp"
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"
#include "hvx/keen_frame/fennrick/fennrick_models.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::fennrick {
namespace {

namespace emu = hvx::devices::emulation;
using hvx::testing::eventually;
using logger::LogLevel;
using Bytes = std::vector<std::uint8_t>;

const std::string challenge = "f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff";
// The camera of bus 1, port 2: location id, vendor and product id.
const std::string unique_id = "0x012000002b9a0150";

std::string Folder() {
  static const std::string folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("kf4-fennrick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f.string();
  }();
  return folder;
}

// The pictures' folder goes when the program ends.
struct RemoveFolder : ::testing::Environment {
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
  }
};
const auto* const remove_folder = ::testing::AddGlobalTestEnvironment(new RemoveFolder);

std::string Make(const std::string& name, const std::string& arguments) {
  const std::string path = Folder() + "/" + name;
  EXPECT_EQ(hvx::testing::run_command("ffmpeg -v error -y " + arguments + " " + path).status, 0) << arguments;
  return path;
}

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

nlohmann::json Scenario(nlohmann::json snapshots, std::string key = {}) {
  emu::keenframe_options options;
  options.snapshots = std::move(snapshots);
  options.stream = true;
  options.key = std::move(key);
  const auto row = emu::row_by_codename(devices::camera_catalog(), "Juniper");
  return {{"devices", emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options)}};
}

// Each request of the snapshot channel as one line: op, then its numbers and data.
std::vector<std::string> ChannelRequests(hvx::testing::emulator_process& emulator) {
  std::vector<std::string> lines;
  for (const auto& r : emulator.requests()) {
    const std::string op = r.value("op", "");
    if (op == "hid_get_input") {
      lines.push_back(op + " " + std::to_string(r["report_id"].get<int>()));
    } else if (op == "hid_output") {
      lines.push_back(op + " " + std::to_string(r["report_id"].get<int>()) + " " + r["data"].get<std::string>());
    } else if (op == "usb_control" && r["request_type"] == 64) {
      std::string line = op + " 64 129 " + std::to_string(r["value"].get<int>()) + " " +
                         std::to_string(r["index"].get<int>()) + " " + std::to_string(r["length"].get<int>());
      if (r.contains("data") && !r["data"].get<std::string>().empty()) line += " " + r["data"].get<std::string>();
      lines.push_back(line);
    } else if (op == "usb_bulk") {
      lines.push_back(op + " " + std::to_string(r["endpoint"].get<int>()) + " " + std::to_string(r["length"].get<int>()));
    }
  }
  return lines;
}

std::string OpensslAnswer() {
  auto r = hvx::testing::run_command("printf '" + challenge + "' | xxd -r -p | openssl enc -aes-256-ecb -nopad -K " +
                                     emu::keenframe_test_key() + " | xxd -p | tr -d '\\n'");
  EXPECT_EQ(r.status, 0);
  return r.output;
}

struct CameraOnTheBus : ::testing::Test {
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::unique_ptr<hvx::testing::LogCapture> log;
  std::shared_ptr<uvc::Device> uvc_camera;
  std::shared_ptr<FennrickDevice> device;

  void Start(const nlohmann::json& scenario) {
    emulator = std::make_unique<hvx::testing::emulator_process>(scenario);
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    log = std::make_unique<hvx::testing::LogCapture>();
    logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
    uvc_camera = std::make_shared<uvc::Device>(unique_id);
    device = FennrickDevice::Create(uvc_camera);
    device->Start(image::ColorFormat::YUYV, {320, 180});
  }
  void TearDown() override {
    device.reset();
    uvc_camera.reset();
    log.reset();
  }
  nlohmann::json Camera(nlohmann::json command) {
    command["cmd"] = "personality";
    command["device"] = "cam";
    return emulator->command(command);
  }
  // Takes one snapshot; the channel's requests from the status read on.
  bool Snapshot(image::MemoryFrame& frame, PTZ& ptz) {
    emulator->command({{"cmd", "requests"}, {"clear", true}});
    if (!device->can_frame_be_requested()) return false;
    return device->GetCurrentFrame(frame, ptz);
  }
  std::vector<std::string> Errors() { return log->texts(LogLevel::Error); }
};

TEST_F(CameraOnTheBus, SnapshotGoesThroughTheStatusRequestHeaderHandshakeAndPayload) {
  const auto file = Make("small.yuv", "-f lavfi -i testsrc=size=320x180 -frames:v 1 -pix_fmt yuyv422 -f rawvideo");
  Start(Scenario({{"color_code", 1}, {"width", 320}, {"height", 180}, {"files", {file}}}));
  device->ptz_control().Set({-1.0f, 0.0f, 2.0f});
  ASSERT_TRUE(eventually([&] { return !device->is_camera_moving(); }));  // the camera reports the move's end
  ASSERT_EQ(Camera({{"header", {{"challenge", challenge}}}})["ok"], true);

  image::MemoryFrame frame;
  PTZ ptz;
  ASSERT_TRUE(Snapshot(frame, ptz));
  EXPECT_EQ(ChannelRequests(*emulator),
            (std::vector<std::string>{"hid_get_input 66", "hid_get_input 66", "hid_output 65 410100",
                                      "usb_control 64 129 0 1 0", "usb_bulk 129 72",
                                      "usb_control 64 129 0 2 32 " + OpensslAnswer(), "usb_bulk 129 115200"}));
  const Bytes expected = Read(file);
  frame.MapToMemory(image::Frame::MapMode::ReadOnly);
  auto bytes = frame.MappedBuffer();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()));
  frame.Unmap();
  EXPECT_EQ(ptz, (PTZ{-1.0f, 0.0f, 2.0f}));
  auto traces = log->texts(LogLevel::Trace);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "SN0001: BULK info: Frame PTZ: (-1, 0, 2x) | Mainstream PTZ: (-1, 0, 2x)"),
            traces.end());
  EXPECT_EQ(device->mainstream_resolution(), (Size{1920, 1080}));
  EXPECT_EQ(Camera({{"frames", true}})["frames"], 1);
}

struct Override {
  const char* name;
  nlohmann::json header;
  std::string error;
  bool answered;
};

class CameraHeaderOverride : public CameraOnTheBus, public ::testing::WithParamInterface<Override> {};

TEST_P(CameraHeaderOverride, FailsTheReadWithItsReason) {
  const auto& c = GetParam();
  Start(Scenario({{"color_code", 1}, {"width", 320}, {"height", 180}}));
  ASSERT_EQ(Camera({{"header", c.header}})["ok"], true);
  image::MemoryFrame frame;
  PTZ ptz;
  EXPECT_FALSE(Snapshot(frame, ptz));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Frame read error: " + c.error});
  auto requests = ChannelRequests(*emulator);
  const bool answered = std::any_of(requests.begin(), requests.end(),
                                    [](const std::string& r) { return r.rfind("usb_control 64 129 0 2", 0) == 0; });
  EXPECT_EQ(answered, c.answered);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& r) { return r.rfind("usb_bulk", 0) == 0; }),
            c.answered ? 2 : 1);
  // The next snapshot is read as usual.
  EXPECT_TRUE(Snapshot(frame, ptz));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, CameraHeaderOverride,
    ::testing::Values(
        Override{"version_2", {{"version_major", 2}, {"version_minor", 0}}, "Unsupported BULK frame header version: 2.0", false},
        Override{"colour_5", {{"color_code", 5}}, "Unsupported Grelm color color format: 5", false},
        Override{"payload_refused_unread", {{"payload_size", 0x7FFFFFFF}}, "Unsupported BULK payload size: 2147483647",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraOnTheBus, JpegOfAnotherSizeThanTheHeaderSaysIsBroken) {
  const auto file = Make("vga.jpg", "-f lavfi -i testsrc=size=640x480 -frames:v 1");
  Start(Scenario({{"color_code", 4}, {"width", 640}, {"height", 360}, {"files", {file}}}));
  image::MemoryFrame frame;
  PTZ ptz;
  EXPECT_FALSE(Snapshot(frame, ptz));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Frame read error: Got broken Jpeg with unexpected size: (640x480)"});
}

TEST_F(CameraOnTheBus, AWrongKeyStallsThePayload) {
  Start(Scenario({{"color_code", 1}, {"width", 320}, {"height", 180}}, std::string(64, '7')));
  image::MemoryFrame frame;
  PTZ ptz;
  EXPECT_FALSE(Snapshot(frame, ptz));
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "Frame read error: Failed to receive BULK data, err: LIBUSB_ERROR_PIPE - Pipe error"});
  EXPECT_EQ(Camera({{"frames", true}})["answers_wrong"], 1);
}

TEST_F(CameraOnTheBus, StreamStopAndStartAndTheSnapshotSwitch) {
  Start(Scenario({{"color_code", 1}, {"width", 320}, {"height", 180}}));
  EXPECT_TRUE(device->is_mainstream_running());
  ASSERT_EQ(Camera({{"stream_stop", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !device->is_mainstream_running(); }));
  EXPECT_FALSE(device->can_frame_be_requested());
  image::MemoryFrame stopped;
  PTZ at;
  EXPECT_FALSE(device->GetCurrentFrame(stopped, at));
  auto no_stream = log->texts(LogLevel::Warning);
  EXPECT_NE(std::find(no_stream.begin(), no_stream.end(), "SN0001: Frame request not possible, status: NoStream"), no_stream.end());
  ASSERT_EQ(Camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return device->is_mainstream_running(); }));
  device->SetSnapshotEnabled(false);
  EXPECT_EQ(Camera({{"frames", true}})["snapshots_on"], false);
  image::MemoryFrame frame;
  PTZ ptz;
  EXPECT_FALSE(device->GetCurrentFrame(frame, ptz));
  auto warnings = log->texts(LogLevel::Warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "SN0001: Frame request not possible, status: Disabled"), warnings.end());
}

TEST_F(CameraOnTheBus, TheCameraTellsOfMutesTurnsMovesByOthersAndItsSettings) {
  Start(Scenario({{"color_code", 1}, {"width", 320}, {"height", 180}}));
  auto calls = std::make_shared<hvx::testing::RecordingReceiver>();
  device->SetNotificationReceiver(calls);

  ASSERT_EQ(Camera({{"mute", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return calls->Has("VideoMute"); }));
  EXPECT_FALSE(device->can_frame_be_requested());
  ASSERT_EQ(Camera({{"unmute", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return calls->Has("VideoUnMute"); }));

  // Another program on the camera's HID interface sees the orientation and app-settings notices.
  std::mutex mutex;
  std::vector<std::string> notices;
  hid::Device other("bus:hid/cam-hid");
  other.SetInterruptReportCallback(
      [&](std::span<const std::uint8_t> r) {
        std::lock_guard lock(mutex);
        if (r[0] == 0x0a) notices.push_back(platform::to_hex(std::vector<std::uint8_t>(r.begin(), r.end())));
      },
      nullptr);
  ASSERT_EQ(Camera({{"orientation", 1}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return device->physical_orientation() == VerticalOrientation::UpsideDown; }));

  // Another program moves the camera on its camera terminal, and writes the app settings.
  auto& control = uvc_camera->control();
  control.SetUnit({0xc8, 0x00}, 1, 11);
  ASSERT_TRUE(eventually([&] { return calls->Has("RequestKeenframeMovementPause"); }));
  EXPECT_TRUE(device->is_camera_moving());
  std::vector<std::uint8_t> settings(30, 0);
  settings[0] = 1;
  settings[1] = 2;
  control.SetUnit(settings, 13, 1);
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return notices.size() == 2; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(notices[0], "0a03030101");
  EXPECT_EQ(notices[1], "0a010102" + std::string(56, '0'));
}

TEST_F(CameraOnTheBus, FailingPayloadsAndAZoomBelowTheMinimum) {
  Start(Scenario({{"color_code", 1}, {"width", 320}, {"height", 180}}));
  uvc_camera->control().SetUnit({50, 0}, 11, 6);  // below the zoom's minimum of 100
  ASSERT_EQ(Camera({{"fail_payloads", 1}})["ok"], true);
  image::MemoryFrame frame;
  PTZ ptz;
  EXPECT_FALSE(Snapshot(frame, ptz));
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "Frame read error: Failed to receive BULK data, err: LIBUSB_ERROR_PIPE - Pipe error"});
  ASSERT_TRUE(Snapshot(frame, ptz));
  EXPECT_FLOAT_EQ(ptz.zoom, 1.0f);
}

TEST(ModelTable, QuietModelsAreTheCatalogsAppSettingsAutoFramingCameras) {
  std::vector<std::uint16_t> catalog_ids, quiet_ids;
  // The catalog outlives the loop: a range over the rows of a temporary would read freed rows.
  const devices::camera_catalog catalog;
  for (const auto& row : catalog.rows())
    if (row.kind == devices::kinds::camera && devices::is_keenframe_blob_camera(row)) {
      EXPECT_EQ(row.vendor_id, FennrickVendorId) << row.display_name;
      catalog_ids.push_back(row.product_id);
    }
  for (const auto& m : ModelTable())
    if (m.model_class == ModelClass::Quiet) quiet_ids.push_back(m.product_id);
  std::sort(catalog_ids.begin(), catalog_ids.end());
  std::sort(quiet_ids.begin(), quiet_ids.end());
  EXPECT_EQ(quiet_ids, catalog_ids);
  EXPECT_EQ(quiet_ids, (std::vector<std::uint16_t>{0x0150, 0x0151, 0x0152, 0x0153, 0x0154, 0x0155}));
  EXPECT_EQ(FennrickVendorId, 0x2b9a);
  EXPECT_EQ(ClassOf({0x2b9a, 0x01f0}), ModelClass::HomeH1);
  EXPECT_EQ(ClassOf({0x2b9a, 0x01f1}), ModelClass::HomeH2);
  EXPECT_EQ(ClassOf({0x1234, 0x0150}), ModelClass::Unknown);
}

TEST(EmulatedCameraScenario, AKeyOfAnotherLengthEndsTheEmulatorWithTheReason) {
  const auto row = emu::row_by_codename(devices::camera_catalog(), "Juniper");
  emu::keenframe_options options;
  options.key = "00112233";
  const nlohmann::json scenario{
      {"devices", emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options)}};
  auto outcome = hvx::testing::emulator_process::run_to_end(scenario.dump(), std::chrono::seconds(10));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.errors.find("\"key\" must hold 32 bytes"), std::string::npos) << outcome.errors;
}

}  // namespace
}  // namespace hvx::keen_frame::fennrick
