// Cameras of the device bus: the emulated camera's USB device and video node, found by the
// enumerator, opened by unique id and captured; the emulator runs as a separate process that
// this program's devices come from (CADRO_DEVICE_BUS), each test adding cameras of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/device.hpp"
#include "hvx/uvc/fallback_device.hpp"
#include "recording_surface.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using image::ColorFormat;
using testing::RecordingSurface;
using Bytes = std::vector<std::uint8_t>;

// Pictures made by ffmpeg's test source, and the emulator serving them (each test starts its own).
class Bus : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process id keeps two runs of this program on one machine from sharing, and deleting,
    // each other's pictures.
    folder = std::filesystem::temp_directory_path() / ("kf4-bus-camera-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // ffmpeg replaces %d by the picture number, so the two frames become hd1.jpg and hd2.jpg.
    Make("-f lavfi -i testsrc=size=1280x720:rate=30 -frames:v 2 " + folder + "/hd%d.jpg");
    Make("-f lavfi -i testsrc=size=640x360:rate=30 -frames:v 1 " + folder + "/sd1.jpg");
    // Raw YUYV takes two bytes a pixel, so this file holds 640 x 360 x 2 = 460800 bytes, which a
    // captured frame can be compared with byte for byte.
    Make("-f lavfi -i testsrc=size=640x360:rate=30 -frames:v 1 -pix_fmt yuyv422 -f rawvideo " + folder + "/sd.yuv");
  }
  void TearDown() override {
    // The emulator ends before the folder goes, because its cameras are given paths to files in
    // there.
    emulator.reset();
    std::filesystem::remove_all(folder);
  }
  static void Make(const std::string& arguments) {
    // A failed ASSERT leaves only the function it stands in, so SetUp goes on to the next picture
    // while the failure is still recorded.
    ASSERT_EQ(hvx::testing::run_command("ffmpeg -v error -y " + arguments).status, 0) << arguments;
  }
  static Bytes Read(const std::string& name) {
    // A file that cannot be opened reads as empty bytes, which then fails the comparison in the
    // test.
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }

  static inline std::string folder;
  static inline std::unique_ptr<hvx::testing::emulator_process> emulator;
};

// The initializer registers the environment before main runs the tests, as GoogleTest requires.
// GoogleTest owns and deletes the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Bus);

// Every test on an emulator of its own, which starts with no camera: the cameras a test adds
// stay on the bus they were added to (also when the program runs its tests again), and the
// library follows the bus to the new socket.
class BusCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // The new emulator is constructed before the assignment destroys the old one. The variable is
    // set after ready() has succeeded, so it names a bus that is being served.
    Bus::emulator = std::make_unique<hvx::testing::emulator_process>(nlohmann::json{{"devices", nlohmann::json::array()}});
    ASSERT_TRUE(Bus::emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", Bus::emulator->bus_path().c_str(), 1);
  }
};

nlohmann::json Format(const char* fourcc, int width, int height) {
  // Intervals are seconds per frame as fractions: 1/30 and 1/15 give the fixed rates 30 and 15,
  // which the rate tests depend on.
  return {{"fourcc", fourcc}, {"width", width}, {"height", height}, {"intervals", {{1, 30}, {1, 15}}}};
}

// A camera's USB device (ids, serial, a video-control interface) and its video node at one port.
std::string AddCamera(const std::string& id, int port, nlohmann::json formats, nlohmann::json frames,
                      nlohmann::json more = nlohmann::json::object()) {
  nlohmann::json usb{{"id", id},
                     {"kind", "usb"},
                     {"vendor_id", 0x2B9A},
                     {"product_id", 0x0150},
                     {"ports", {port}},
                     {"serial", "0x4a1b2c3d"},
                     {"product", "Harvenix Juniper"},
                     {"interfaces", {{{"class", 14}, {"subclass", 1}}, {{"class", 14}, {"subclass", 2}}}}};
  nlohmann::json video{{"id", id + "-video"},   {"kind", "video"}, {"personality", "camera_stream"},
                       {"ports", {port}},       {"card", "Harvenix Juniper"},
                       {"formats", formats},    {"frames", frames}};
  // Entries in more are added to the video node or replace its defaults, which is how a test sets
  // a timestamp offset.
  for (const auto& [key, value] : more.items()) video[key] = value;
  EXPECT_EQ(Bus::emulator->command({{"cmd", "add"}, {"device", usb}})["ok"], true);
  EXPECT_EQ(Bus::emulator->command({{"cmd", "add"}, {"device", video}})["ok"], true);
  // "0x" and 8 + 4 + 4 hex digits make 18 characters, plus the terminating null.
  char unique_id[19];
  // The port goes into the bits from 20 up: port 2 gives 0x01200000, and with vendor and product
  // the id is 0x012000002b9a0150. Tests use different ports, so their ids differ.
  std::snprintf(unique_id, sizeof unique_id, "0x%08x%04x%04x", 0x01000000u | static_cast<unsigned>(port) << 20, 0x2B9A,
                0x0150);
  // The process sees the camera once its arrival was read.
  EXPECT_TRUE(hvx::testing::eventually([&] {
    // Opening throws while the library does not know the camera yet, so a successful probe is the
    // sign that its arrival was handled. The probe is closed again at once.
    try {
      Device probe(unique_id);
      return true;
    } catch (...) {
      return false;
    }
  }));
  return unique_id;
}

std::string File(const std::string& name) { return Bus::folder + "/" + name; }

Bytes BytesOf(const image::Frame& frame) {
  // The bytes are copied out while the view is alive, so the result does not depend on the frame
  // afterwards.
  image::Frame::ReadOnlyDataView view(frame);
  return Bytes(view.buffer().begin(), view.buffer().end());
}

// The emulator's own account of the node's open streams, with counts such as sent and dropped. It
// is independent of what the library under test reports.
nlohmann::json Streams(const std::string& video_id) {
  return Bus::emulator->command({{"cmd", "personality"}, {"device", video_id}, {"streams", true}})["streams"];
}

TEST_F(BusCamera, TheEnumeratorJoinsEachNodeToItsUsbDevice) {
  const std::string id = AddCamera("enum", 2, {Format("YUYV", 640, 360)}, nlohmann::json::object());
  // Fixes the id as a literal, so that a mistake shared by AddCamera and the library would still
  // show.
  EXPECT_EQ(id, "0x012000002b9a0150");
  DeviceEnumerator enumerator;
  const DeviceInfo* info = enumerator.Next();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->unique_id, id);
  EXPECT_EQ(info->name, "Harvenix Juniper");
  EXPECT_EQ(info->serial_number, "0x4a1b2c3d");
  EXPECT_EQ(info->usb_id, (UsbId{0x2B9A, 0x0150}));
  EXPECT_EQ(enumerator.Next(), nullptr);
  Device device = enumerator.OpenCurrent();
  EXPECT_EQ(device.info().unique_id, id) << "after the last Next, the last camera it gave";
  // The first OpenCurrent used up the current device, so a second one without another Next is
  // refused.
  EXPECT_EQ(ErrorOf([&] { enumerator.OpenCurrent(); }), "uvc::DeviceEnumerator: No valid current device to open");
  EXPECT_EQ(ErrorOf([] { Device("0x012000002b9a0999"); }), "uvc::Device: not device found with ID: 0x012000002b9a0999");
}

TEST_F(BusCamera, FramesAreThePicturesTheCameraSends) {
  const std::string id =
      AddCamera("frames", 3, {Format("MJPG", 1280, 720), Format("YUYV", 640, 360)},
                {{"MJPG", {File("hd1.jpg"), File("hd2.jpg")}}, {"YUYV", {File("sd.yuv")}}});
  auto getter = OnDemandFrameGetter::CreateSharedFromCamera(Device(id));
  getter->Start(ColorFormat::Jpeg, {1280, 720});
  ASSERT_TRUE(getter->IsStarted());
  image::MemoryFrame frame;
  ASSERT_TRUE(getter->GetCurrentFrame(frame));
  EXPECT_EQ(frame.color_format(), ColorFormat::Jpeg);
  Bytes jpeg = BytesOf(frame);
  // The camera has two pictures to send, and which of them the getter holds depends on timing, so
  // either is right.
  EXPECT_TRUE(jpeg == Bus::Read("hd1.jpg") || jpeg == Bus::Read("hd2.jpg"));
  getter->Stop();
  // The same getter is started again in the other format, which also shows that stopping releases
  // the stream for a new configuration.
  getter->Start(ColorFormat::YUYV, {640, 360});
  ASSERT_TRUE(getter->GetCurrentFrame(frame));
  // 640 pixels at two bytes each.
  EXPECT_EQ(frame.bytes_per_line(), 1280u);
  EXPECT_EQ(BytesOf(frame), Bus::Read("sd.yuv"));
  getter->Stop();
}

TEST_F(BusCamera, TheFrameRateHintPicksTheNearestIntervalTheCameraOffers) {
  const std::string id = AddCamera("rates", 4, {Format("MJPG", 1280, 720)}, {{"MJPG", {File("hd1.jpg")}}});
  auto getter = OnDemandFrameGetter::CreateSharedFromCamera(Device(id));
  // Against the fixed rates 15 and 30, a hint of 15 matches the first. For 29.97 the first rate
  // reaching it is 30, so 1/30 is sent.
  for (auto [fps, expected] : {std::pair{15.0f, 15}, std::pair{29.97f, 30}}) {
    getter->SetFPSHint(fps);
    // The last request is the one this hint caused; earlier ones may stem from the setup or the
    // round before.
    auto sent = Bus::emulator->requests("video_set_format");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["interval"], nlohmann::json::array({1, expected})) << fps;
  }
}

TEST_F(BusCamera, ThreeHundredFramesAtThirtyFramesASecondComeWithoutADrop) {
  const std::string id = AddCamera("pace", 5, {Format("MJPG", 1280, 720)}, {{"MJPG", {File("hd1.jpg"), File("hd2.jpg")}}});
  Device device(id);
  auto surface = std::make_shared<RecordingSurface>();
  Capture& capture = device.capture();
  capture.AddSurface(surface);
  capture.stream_config().DoSetRequestedStreamFormat(ColorFormat::Jpeg, {1280, 720}, 30);
  capture.session().Start();
  // 300 frames take about 10 seconds at 30 a second; the limit of 60 lets a slow machine finish
  // and leaves the judgement to the checks below. The result is asserted after the stop, so a
  // failure does not leave the stream running.
  const bool all = surface->Wait([](auto& s) { return s.frames.size() >= 300; }, std::chrono::seconds(60));
  // Read before the stop, while the stream is still listed with its drop count.
  nlohmann::json streams = Streams("pace-video");
  capture.session().Stop();
  ASSERT_TRUE(all);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["dropped"], 0);
  // 300 frames have 299 gaps between them, hence the divisor. The mean may differ from 33.33 ms by
  // one percent, about 0.33 ms.
  const auto span = surface->frames[299].capture_time() - surface->frames[0].capture_time();
  const double mean_ms = std::chrono::duration<double, std::milli>(span).count() / 299;
  EXPECT_NEAR(mean_ms, 1000.0 / 30, 1000.0 / 30 / 100);
}

TEST_F(BusCamera, StampsFarBehindTheSteadyClockAreNotUsed) {
  const std::string id =
      AddCamera("late", 6, {Format("MJPG", 1280, 720)}, {{"MJPG", {File("hd1.jpg")}}}, {{"timestamp_offset_ms", -2000}});
  LogCapture log;
  // The choice of clock is logged at debug level, so the mask has to let that level through.
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  Device device(id);
  auto surface = std::make_shared<RecordingSurface>();
  device.capture().AddSurface(surface);
  const auto before = std::chrono::steady_clock::now();
  device.capture().session().Start();
  ASSERT_TRUE(surface->Wait([](auto& s) { return s.frames.size() >= 2; }));
  device.capture().session().Stop();
  auto debug = log.texts(logger::LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "uvc::Capture: Using steady_clock as source for timestamp"), debug.end());
  // A stamp 2000 ms behind would lie before the start and fail this check; the arrival time
  // cannot.
  EXPECT_GE(surface->frames[0].capture_time(), before);
}

TEST_F(BusCamera, ACameraThatGoesAwayEndsTheStreamOnceAndRequestsFailAtOnce) {
  const std::string id = AddCamera("gone", 7, {Format("MJPG", 1280, 720)}, {{"MJPG", {File("hd1.jpg")}}});
  auto device = std::make_shared<Device>(id);
  auto getter = OnDemandFrameGetter::CreateSharedFromCamera(device);
  // Surfaces hear of the end in the order they were added: the getter has when this one has.
  auto surface = std::make_shared<RecordingSurface>();
  device->capture().AddSurface(surface);
  // Far longer than the test may take: a request that waited would not come back in time.
  getter->SetFrameTimeout(std::chrono::hours(1));
  getter->Start(ColorFormat::Jpeg, {1280, 720});
  image::MemoryFrame frame;
  ASSERT_TRUE(getter->GetCurrentFrame(frame));
  ASSERT_EQ(Bus::emulator->command({{"cmd", "fault"}, {"device", "gone-video"}, {"fault", "video_enodev"}})["ok"], true);
  ASSERT_TRUE(surface->Wait([](auto& s) { return s.about_to_stop == 1; }));
  // With a timeout of an hour, a prompt false shows that the getter knows of the ended stream and
  // does not wait for a frame.
  EXPECT_FALSE(getter->GetCurrentFrame(frame));
  getter->Stop();
  // The deliberate stop after the failure must not be announced as a second end.
  EXPECT_EQ(surface->about_to_stop, 1);
}

TEST_F(BusCamera, ARefusedOpenAndPlanarPicturesShowNothing) {
  const std::string denied = AddCamera("denied", 8, {Format("MJPG", 1280, 720)}, {{"MJPG", {File("hd1.jpg")}}});
  ASSERT_EQ(Bus::emulator->command({{"cmd", "fault"}, {"device", "denied-video"}, {"fault", "video_deny_open"}})["ok"], true);
  LogCapture log;
  // A denied camera does not throw on opening; the refusal is seen in the log and in the absence
  // of pictures.
  Device refused(denied);
  auto surface = std::make_shared<RecordingSurface>();
  refused.capture().AddSurface(surface);
  EXPECT_EQ(log.texts(logger::LogLevel::Error), std::vector<std::string>{"uvc::Capture: access to camera is denied"});
  refused.capture().session().Start();
  // The surface is still started, but with no valid format, because there is no open device to ask
  // for one.
  EXPECT_EQ(surface->starts.back().color_format, ColorFormat::Invalid);
  refused.capture().session().Stop();
  EXPECT_TRUE(Streams("denied-video").empty()) << "the camera has no open handle";

  const std::string planar = AddCamera("planar", 9, {Format("NV12", 64, 32)}, nlohmann::json::object());
  Device device(planar);
  device.capture().AddSurface(surface);
  // Two runs, each expected to warn exactly once, show that the warning is limited per start and
  // not for the life of the device.
  for (int start = 0; start < 2; ++start) {
    log.clear();
    device.capture().session().Start();
    // Waiting for at least three sent pictures makes the single warning meaningful, as several had
    // the chance to cause one.
    ASSERT_TRUE(hvx::testing::eventually([] { return Streams("planar-video").at(0)["sent"] >= 3; }));
    device.capture().session().Stop();
    EXPECT_EQ(log.texts(logger::LogLevel::Warning),
              std::vector<std::string>{"UVC Capture: received planar PixelBuffer with 2 planes - it is not yet supported"});
  }
  // The surface was attached to both the denied and the planar camera, so this covers both.
  EXPECT_TRUE(surface->frames.empty());
}

TEST_F(BusCamera, TheFallbackDeviceFollowsACameraPluggedAndUnplugged) {
  const std::string id = AddCamera("plug", 10, {Format("MJPG", 640, 360), Format("YUYV", 640, 360)},
                                   {{"MJPG", {File("sd1.jpg")}}, {"YUYV", {File("sd.yuv")}}});
  const Bytes camera_picture = Bus::Read("sd.yuv");
  DeviceWithEmulatedFallback device("kf4-fallback");
  // The same format and size as the camera's raw one, so the switch between the two sources can
  // keep the consumer's stream as it is.
  device.SetFallbackSupportedFormats({ColorFormat::YUYV}, {{640, 360}});
  // In YUYV this color starts with the bytes 16 and 128, which from_dummy looks for.
  device.SetFallbackFillColor(Color(ColorYUV{16, 128, 128}));
  auto consumer = std::make_shared<RecordingSurface>();
  device.GetCapture().AddSurface(consumer);
  device.GetCapture().session().Start();
  auto next_frame = [&](auto test) {
    // Counting starts at the call, so a frame delivered before the switch cannot satisfy the wait.
    std::size_t seen = consumer->frame_count();
    return consumer->Wait([&](auto& s) {
      for (std::size_t i = seen; i < s.frames.size(); ++i)
        if (test(BytesOf(s.frames[i]))) return true;
      return false;
    });
  };
  auto from_camera = [&](const Bytes& b) { return b == camera_picture; };
  auto from_dummy = [](const Bytes& b) { return !b.empty() && b[0] == 16 && b[1] == 128; };
  ASSERT_TRUE(next_frame(from_dummy));

  // The second round shows that a camera can return after it was unplugged, not just appear once.
  for (int round = 0; round < 2; ++round) {
    device.SetRealDevice(Device::OpenImpl(id));
    EXPECT_TRUE(next_frame(from_camera)) << round;
    EXPECT_EQ(device.GetInfo().serial_number, "0x4a1b2c3d");
    // Taken before the unplug, so that exactly one further notice is expected in this round.
    const int ended = consumer->about_to_stop_count();
    // Only the video node is unplugged; the USB device stays on the bus.
    ASSERT_EQ(Bus::emulator->command({{"cmd", "unplug"}, {"device", "plug-video"}})["ok"], true);
    ASSERT_TRUE(consumer->Wait([&](auto& s) { return s.about_to_stop == ended + 1; })) << "the camera's end is passed on";
    // A null device puts the fallback picture back in place, without the consumer restarting.
    device.SetRealDevice(nullptr);
    EXPECT_TRUE(next_frame(from_dummy)) << round;
    ASSERT_EQ(Bus::emulator->command({{"cmd", "plug"}, {"device", "plug-video"}})["ok"], true);
    ASSERT_TRUE(hvx::testing::eventually([&] {
      try {
        Device probe(id);
        return true;
      } catch (...) {
        return false;
      }
    }));
  }
  device.GetCapture().session().Stop();
  // Across two rounds of switching there and back, the consumer saw a single start and a single
  // stop.
  EXPECT_EQ(consumer->stops, 1);
  EXPECT_EQ(consumer->starts.size(), 1u);
}

}  // namespace
}  // namespace hvx::uvc
