// Video nodes of the device bus against the emulator's camera stream, run as a separate process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/util/async_job.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/thread_start.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/capture/video_device.hpp"
#include "stream_recorder.hpp"

namespace hvx::platform::capture {
namespace {

using hvx::testing::emulator_process;

// Tests a camera reached over the device bus, with the emulator as a separate process. The fixture
// writes frame files, starts the emulator on a scenario that names them, and connects a video
// service to its bus. A test then opens the device, streams into a recorder shared with the
// callbacks, and compares two views: what the recorder got and which requests the emulator logged.
// Faults and unplugging are sent as commands to the emulator, and a fault meant for the first
// pictures has to be sent before the stream starts.
std::vector<std::uint8_t> pattern(std::size_t n, int seed) {
  std::vector<std::uint8_t> bytes(n);
  // The seed tells the files apart and the value wraps at 256: with seed 1 the bytes run 1, 14,
  // 27, and index 20 gives 261, stored as 5. The tests compare bytes and decode nothing, so the
  // JPEG files need no real JPEG content.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return bytes;
}

std::string write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  return path;
}

// Frame files in a folder of their own, made before the emulator reads its scenario.
struct frame_files {
  // The process id keeps test processes that run at the same time out of each other's folders.
  std::string folder = std::filesystem::temp_directory_path() / ("bus-video-" + std::to_string(::getpid()));
  // 4096 bytes, exactly one 64x32 YUYV picture; a file of another length would not count as a
  // whole picture.
  std::vector<std::uint8_t> yuyv = pattern(64 * 32 * 2, 1);
  std::vector<std::uint8_t> jpeg_a = pattern(3000, 2);
  std::vector<std::uint8_t> jpeg_b = pattern(2000, 3);
  frame_files() { std::filesystem::create_directories(folder); }
  ~frame_files() { std::filesystem::remove_all(folder); }
  // Building the scenario also writes the frame files, so the folder must exist by now; the
  // constructor has made it.
  nlohmann::json scenario() const {
    return {{"devices",
             {{{"id", "cam"}, {"kind", "usb"}, {"vendor_id", 0x2B9A}, {"product_id", 0x0150}, {"ports", {2}},
               {"serial", "0x4a1b2c3d"}, {"interfaces", {{{"class", 14}, {"subclass", 1}}}}},
              {{"id", "cam-video"}, {"kind", "video"}, {"personality", "camera_stream"}, {"ports", {2}},
               {"card", "Harvenix Juniper"}, {"node", folder + "/video0"},
               {"formats",
                {{{"fourcc", "MJPG"}, {"width", 1280}, {"height", 720}, {"intervals", {{1, 30}}}},
                 {{"fourcc", "YUYV"}, {"width", 64}, {"height", 32}, {"intervals", {{1, 30}, {1, 15}}}}}},
               {"frames",
                {{"MJPG", {write_file(folder + "/a.jpg", jpeg_a), write_file(folder + "/b.jpg", jpeg_b)}},
                 {"YUYV", {write_file(folder + "/f.yuv", yuyv)}}}}}}}};
  }
};

using received = hvx::testing::stream_recorder;

// Looks through this process's own descriptors for one whose link is the path. The error code
// overload matters because a descriptor can close during the walk; a failed read gives an empty
// path, which matches nothing.
bool holds_open(const std::string& path) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

struct BusVideo : ::testing::Test {
  // The order of these members counts: the emulator needs the files and the service needs the
  // emulator's bus. Destruction runs the other way, so the folder goes last.
  frame_files files;
  emulator_process emulator{files.scenario()};
  std::shared_ptr<video_service> service = make_bus_video_service(bus::client::connect(emulator.bus_path()));

  // Null when the bus does not list exactly one node or when the open fails. Tests that need the
  // errno call the service themselves.
  std::unique_ptr<video_device> open_camera() {
    auto nodes = service->nodes();
    if (nodes.size() != 1) return nullptr;
    int error = 0;
    return service->open(nodes[0], error);
  }
};

TEST_F(BusVideo, TheNodeCarriesItsUsbParentAndIsHeldOpenWhileTheDeviceIs) {
  auto nodes = service->nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].node.path, "bus:video/cam-video");
  EXPECT_EQ(nodes[0].card, "Harvenix Juniper");
  EXPECT_TRUE(nodes[0].usb);
  // The ids and the serial stand in the scenario's USB entry and not in its video entry, so these
  // values show that the two were joined.
  EXPECT_EQ(nodes[0].vendor_id, 0x2B9A);
  EXPECT_EQ(nodes[0].product_id, 0x0150);
  EXPECT_EQ(nodes[0].location_id, 0x01200000u);
  EXPECT_EQ(nodes[0].serial, "0x4a1b2c3d");
  // Listing nodes must not open the device file; the open does, and destroying the device closes
  // it again.
  EXPECT_FALSE(holds_open(files.folder + "/video0"));
  int error = 0;
  auto device = service->open(nodes[0], error);
  ASSERT_TRUE(device) << error;
  EXPECT_TRUE(holds_open(files.folder + "/video0"));
  std::vector<format_size> formats;
  ASSERT_EQ(device->enumerate(formats), 0);
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(fourcc_text(formats[1].fourcc), "YUYV");
  EXPECT_EQ(formats[1].intervals.size(), 2u);
  device.reset();
  EXPECT_FALSE(holds_open(files.folder + "/video0"));
}

TEST_F(BusVideo, FormatsAndIntervalsAreTakenAsTheCameraOffersThem) {
  auto device = open_camera();
  ASSERT_TRUE(device);
  stream_format format;
  ASSERT_EQ(device->get_format(format), 0);
  EXPECT_EQ(fourcc_text(format.fourcc), "MJPG") << "the first format until another is set";
  format = {fourcc_yuyv, 64, 32, 0, 0};
  ASSERT_EQ(device->set_format(format), 0);
  // Two bytes a pixel: 64 * 2 = 128.
  EXPECT_EQ(format.bytes_per_line, 128u);
  // As durations, 1/20 lies midway between the offered 1/30 and 1/15 (3/60 between 2/60 and 4/60);
  // as rates, 20 is nearer to 15 than to 30. The expected answer is 1/15.
  fraction interval{1, 20};
  ASSERT_EQ(device->set_frame_interval(interval), 0);
  EXPECT_EQ(interval, (fraction{1, 15})) << "the nearest interval offered";
  auto sent = emulator.requests("video_set_format");
  // Setting the interval sends a second format request with the code repeated. It carries the 1/20
  // that was asked for, so the choice of 1/15 comes from the other side of the bus.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["fourcc"], "YUYV");
  EXPECT_EQ(sent[1]["interval"], nlohmann::json::array({1, 20}));
  // A size that is not offered is refused here, whereas the scripted camera of the kernel path
  // answers with its first format.
  format = {fourcc_yuyv, 640, 480, 0, 0};
  EXPECT_EQ(device->set_format(format), EINVAL);
}

TEST_F(BusVideo, FramesComeInTurnAsManyAsBuffersAndTheRestAreDropped) {
  auto device = open_camera();
  ASSERT_TRUE(device);
  auto got = std::make_shared<received>();
  // With two buffers and a recorder that keeps each frame, the stream runs dry after two frames.
  // No third can arrive, so the checks below may read the lists without the mutex.
  ASSERT_EQ(device->start(2, received::on_frame(got), received::on_error(got)), 0);
  ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 2; }));
  EXPECT_EQ(got->bytes[0], files.jpeg_a);
  EXPECT_EQ(got->bytes[1], files.jpeg_b);
  EXPECT_EQ(got->frames[0].buffer->pixel_format_type(), 0x646d6231u);
  EXPECT_TRUE(got->frames[0].timestamp_valid);
  EXPECT_EQ(got->frames[0].sequence, 0u);
  EXPECT_EQ(got->frames[1].sequence, 1u);
  // No buffer is free for a few frame times: the camera counts what it cannot send, and nothing
  // comes meanwhile.
  auto held = std::chrono::steady_clock::now();
  // At 1/30 s a frame, 150 ms spans four whole frame times. The lock is taken anew in each round,
  // so a callback with an unexpected frame could get in and be noticed.
  while (std::chrono::steady_clock::now() - held < std::chrono::milliseconds(150)) {
    std::unique_lock lock(got->mutex);
    ASSERT_EQ(got->frames.size(), 2u);
  }
  EXPECT_TRUE(emulator.requests("video_queue").empty());
  got->release_all();
  // Releasing the frames is what sends the buffers back, one request for each.
  ASSERT_EQ(emulator.wait_requests("video_queue", 2).size(), 2u);
  ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 3; }));
  // Stopped before the third frame is read, so that no callback changes the lists meanwhile.
  device->stop();
  // The camera takes its images in turn at every frame time, also at those it drops: which one
  // comes next depends on how many frame times passed without a free buffer.
  EXPECT_EQ(got->bytes[2], got->frames[2].sequence % 2 == 0 ? files.jpeg_a : files.jpeg_b)
      << "frames of a code are sent in turn";
  EXPECT_GE(got->frames[2].sequence, 5u) << "the frames dropped while no buffer was free leave a gap";
}

TEST_F(BusVideo, ShortRawPicturesGoBackUnseenAndTheFirstWholeOneCountsThem) {
  auto device = open_camera();
  ASSERT_TRUE(device);
  stream_format format{fourcc_yuyv, 64, 32, 0, 0};
  ASSERT_EQ(device->set_format(format), 0);
  ASSERT_TRUE(emulator.command({{"cmd", "fault"}, {"device", "cam-video"}, {"fault", "video_short_frame"}, {"code", 16}})["ok"]);
  // 4095 is one byte short of the 4096 of a whole picture, the tightest case; 16 is a plainly
  // short one.
  ASSERT_TRUE(emulator.command({{"cmd", "fault"}, {"device", "cam-video"}, {"fault", "video_short_frame"}, {"code", 4095}})["ok"]);
  auto got = std::make_shared<received>();
  ASSERT_EQ(device->start(2, received::on_frame(got), received::on_error(got)), 0);
  ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 1; }));
  EXPECT_EQ(got->bytes[0], files.yuyv) << "a whole picture of 64x32 YUYV";
  EXPECT_EQ(got->frames[0].sequence, 2u) << "the two short pictures leave a gap";
  auto given_back = emulator.wait_requests("video_queue", 2);
  ASSERT_EQ(given_back.size(), 2u) << "both short pictures' buffers went back while the test held the whole one";
  EXPECT_EQ(given_back[0]["seq"], 1);
  EXPECT_EQ(given_back[1]["seq"], 2);
  device->stop();
  got->release_all();
}

TEST_F(BusVideo, TheStreamEndsWhenTheDeviceFailsOrGoesAway) {
  // The device is opened anew for each case. Unplugging comes second, because it takes the camera
  // away for good.
  for (const bool unplug : {false, true}) {
    auto device = open_camera();
    ASSERT_TRUE(device);
    auto got = std::make_shared<received>();
    ASSERT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), 0);
    // Waiting for a frame first makes sure the failure hits a stream that is running.
    ASSERT_TRUE(got->wait([&] { return !got->frames.empty(); }));
    if (unplug) {
      ASSERT_TRUE(emulator.command({{"cmd", "unplug"}, {"device", "cam-video"}})["ok"]);
    } else {
      ASSERT_TRUE(emulator.command({{"cmd", "fault"}, {"device", "cam-video"}, {"fault", "video_enodev"}})["ok"]);
    }
    ASSERT_TRUE(got->wait([&] { return !got->errors.empty(); }));
    EXPECT_EQ(got->errors, std::vector<int>{ENODEV});
    device->stop();
  }
}

TEST_F(BusVideo, ARefusedOpenAndABusyDeviceGiveTheirErrno) {
  // The fault covers a single open: the two opens below succeed without it being lifted.
  ASSERT_TRUE(emulator.command({{"cmd", "fault"}, {"device", "cam-video"}, {"fault", "video_deny_open"}})["ok"]);
  int error = 0;
  EXPECT_EQ(service->open(service->nodes().at(0), error), nullptr);
  EXPECT_EQ(error, EACCES);

  auto first = open_camera();
  auto second = open_camera();
  // Two handles on one node are allowed. It is the running stream of the first that makes the
  // second's format change fail, and stopping it lifts the refusal.
  ASSERT_TRUE(first && second);
  auto got = std::make_shared<received>();
  ASSERT_EQ(first->start(4, received::on_frame(got), received::on_error(got)), 0);
  stream_format format{fourcc_yuyv, 64, 32, 0, 0};
  EXPECT_EQ(second->set_format(format), EBUSY);
  first->stop();
  EXPECT_EQ(second->set_format(format), 0);
}

// A capture thread the system refuses (a task limit reached): the start answers as made with its
// stream stopped again on the device, and the whole start is made again once a thread can be
// had. A camera that goes meanwhile ends the stream with an error; a stop meanwhile ends the
// tries.
TEST_F(BusVideo, AStartWhoseCaptureThreadIsRefusedIsTakenBackAndMadeWholeOnceAThreadCanBeHad) {
  enum class meanwhile { nothing, camera_goes, stopped };
  // The timers' thread runs before the limit, as it does in a program.
  hvx::util::timer_retry const timers_running(std::chrono::milliseconds(1), [] { return true; });
  hvx::testing::ThreadGate gate;
  // The unplugged case has to be last, since the later cases would find no camera to open.
  for (const meanwhile what : {meanwhile::nothing, meanwhile::stopped, meanwhile::camera_goes}) {
    SCOPED_TRACE(static_cast<int>(what));
    auto device = open_camera();
    ASSERT_TRUE(device);
    auto got = std::make_shared<received>();
    // The emulator's log runs on through all three cases, so new starts are told by comparing with
    // this count.
    const std::size_t starts_before = emulator.requests("video_start").size();
    gate.Close();
    const int started = device->start(2, received::on_frame(got), received::on_error(got));
    if (what == meanwhile::stopped) device->stop();
    if (what == meanwhile::camera_goes) {
      ASSERT_TRUE(emulator.command({{"cmd", "unplug"}, {"device", "cam-video"}})["ok"]);
    }
    // Copied while the gate is still closed, so no start that got its thread can be in the list.
    const auto sent = emulator.requests();
    gate.Open();
    ASSERT_EQ(started, 0);
    // Every start made so far is followed by a stop.
    long streaming = 0;
    // Replays the log as a balance: start, stop, start, stop ends at 0, while start, stop, start
    // would end at 1. A stop with nothing streaming is not counted, or it would hide a later start
    // left open.
    for (const auto& request : sent) {
      const std::string op = request.value("op", "");
      if (op == "video_start") ++streaming;
      if (op == "video_stop" && streaming > 0) --streaming;
    }
    EXPECT_EQ(streaming, 0) << "the device was left streaming";
    EXPECT_GT(emulator.requests("video_start").size(), starts_before);

    if (what == meanwhile::nothing) {
      // Frames prove that the repeated start ran whole, since the first one was taken back without
      // a thread.
      ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 2; }));
      EXPECT_EQ(got->threads[0], "hvx.uvc.capture");
      EXPECT_TRUE(got->errors.empty());
    } else if (what == meanwhile::camera_goes) {
      ASSERT_TRUE(got->wait([&] { return !got->errors.empty(); }));
      EXPECT_EQ(got->errors.size(), 1u);
      EXPECT_TRUE(got->frames.empty());
    } else {
      // The timers have run past a few of the tries' periods: none was made.
      const std::size_t starts = emulator.requests("video_start").size();
      // Declared outside the block, so that it outlives the timer whose callback counts in it.
      std::atomic<int> periods{0};
      {
        // A second timer with the period of the tries serves as the clock: after three of its
        // turns a start that was still pending would have shown in the log.
        hvx::util::timer_retry const counter(hvx::util::thread_retry_period, [&] { return ++periods >= 3; });
        ASSERT_TRUE(hvx::testing::eventually([&] { return periods.load() >= 3; }));
      }
      EXPECT_EQ(emulator.requests("video_start").size(), starts);
      EXPECT_TRUE(got->frames.empty());
    }
    // Also reached after an earlier stop and after a stream that ended with an error; stop has to
    // accept both.
    device->stop();
    got->release_all();
  }
}

}  // namespace
}  // namespace hvx::platform::capture
