// The capture of a video node against the scripted camera behind the capture layer's system-call
// seam: its format cache, the format and interval it asks for, and what reaches the surfaces.
#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/cadro_root_test.h"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/v4l2_capture.hpp"
#include "platform/capture/video_device.hpp"
#include "recording_surface.hpp"
#include "scripted_camera.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using hvx::testing::scripted_camera;
using image::ColorFormat;
using platform::capture::fourcc_mjpg;
using platform::capture::fourcc_nv12;
using platform::capture::fourcc_yuyv;
using platform::capture::frame_interval;
using testing::RecordingSurface;
using kind = frame_interval::kind;

// Runs a V4L2Capture against a scripted_camera and checks both ends: the formats and intervals the
// camera was handed, and the calls a RecordingSurface received. A test fills camera->formats or
// sets an error, calls Open, then drives the configuration calls or the session. Frames enter
// through Produce, which returns once the capture has dealt with them. Camera and surface outlive
// each start, so tests that loop over rows depend on what the previous row left behind. The last
// test uses the machine's real video service instead.
frame_interval Discrete(std::uint32_t n, std::uint32_t d) { return {kind::discrete, {n, d}, {n, d}, {}}; }
// Takes durations in seconds, not rates, with the shortest first: Stepwise(1, 15, 1, 5) therefore
// means 5 to 15 frames per second.
frame_interval Stepwise(std::uint32_t n1, std::uint32_t d1, std::uint32_t n2, std::uint32_t d2) {
  return {kind::stepwise, {n1, d1}, {n2, d2}, {1, 10000000}};
}
// Listed by the first test as a format the device offers but ColorFormat cannot express.
constexpr std::uint32_t fourcc_h264 = platform::capture::make_fourcc('H', '2', '6', '4');

struct ScriptedCapture : ::testing::Test {
  // Shared with the video service that Open creates, so a test can still change errors or produce
  // frames after the capture exists.
  std::shared_ptr<scripted_camera> camera = std::make_shared<scripted_camera>();
  std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
  // Builds a new capture on the same camera and surface at each call. Errors meant for the opening
  // itself have to be set on the camera before this runs.
  std::unique_ptr<V4L2Capture> Open() {
    auto capture = std::make_unique<V4L2Capture>(camera->node(), platform::capture::make_native_video_service(camera));
    capture->AddSurface(surface);
    return capture;
  }
  // Produces a frame and waits until the capture thread has given its buffer back.
  void Produce(std::size_t bytes, std::chrono::steady_clock::time_point stamp) {
    ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(bytes, 0x5a), stamp));
    // Waiting for the buffers rather than for the surface also covers frames the capture drops,
    // for which the surface would see nothing.
    ASSERT_TRUE(hvx::testing::eventually([&] { return camera->queued_buffers() == V4L2Capture::StreamBuffers; }));
  }
};

TEST_F(ScriptedCapture, TheCacheKeepsKnownFormatsSortedByTheDevicesCodeOrderThenSize) {
  // NV12 is listed first and with its larger size first, so the expected order can come neither
  // from sorting by size alone nor from keeping the list as it is.
  camera->formats = {{fourcc_nv12, 1280, 720, {Discrete(1, 30)}}, {fourcc_yuyv, 640, 480, {Discrete(1, 30)}},
                     {fourcc_nv12, 640, 480, {Discrete(1, 30)}},  {fourcc_yuyv, 1920, 1080, {Discrete(1, 30)}},
                     {fourcc_h264, 640, 480, {Discrete(1, 30)}}};
  auto capture = Open();
  std::vector<Size> sizes;
  capture->DoGetSupportedResolutions(sizes, ColorFormat::YUYV);
  EXPECT_EQ(sizes, (std::vector<Size>{{640, 480}, {1920, 1080}})) << "the first query fills the cache";
  std::vector<ColorFormat> formats;
  capture->DoGetSupportedColorFormats(formats);
  EXPECT_EQ(formats, (std::vector<ColorFormat>{ColorFormat::NV12, ColorFormat::YUYV})) << "H264 has no colour format";
  std::vector<std::pair<ColorFormat, Size>> order;
  for (const auto& r : capture->capture_formats()) order.emplace_back(r.color_format, r.size);
  // The device names NV12 before YUYV, so both NV12 sizes come first, and within each format
  // 640x480 precedes the larger size.
  EXPECT_EQ(order, (std::vector<std::pair<ColorFormat, Size>>{{ColorFormat::NV12, {640, 480}},
                                                               {ColorFormat::NV12, {1280, 720}},
                                                               {ColorFormat::YUYV, {640, 480}},
                                                               {ColorFormat::YUYV, {1920, 1080}}}));
}

TEST_F(ScriptedCapture, TheRateChoosesARangeAndItsMinimumDurationGoesToTheDevice) {
  camera->formats = {
      // Ranges (5, 15), (5, 30) and (30, 30) of one format.
      {fourcc_yuyv, 640, 480, {Stepwise(1, 15, 1, 5), Stepwise(333333, 10000000, 2000000, 10000000), Discrete(333333, 10000000)}},
      {fourcc_yuyv, 320, 240, {Stepwise(333333, 10000000, 2000000, 10000000)}},  // (5, 30) alone
      {fourcc_yuyv, 160, 120, {Discrete(1, 30), Discrete(1, 15)}},
  };
  struct row {
    Size size;
    float fps;
    std::uint32_t numerator, denominator;
  };
  // The durations follow from the rate: 10000000 / 29.97 gives 333667, while 30.0 lies so close to
  // 10000000 / 333333 = 30.00003 that the range's own end is used. For 2 fps the longest duration,
  // 2000000 / 10000000 = 0.2 s, means 5 fps. The order of the rows matters: the checks after the
  // loop rely on the last one leaving 160x120 at 1/30.
  const row rows[] = {
      {{640, 480}, 29.97f, 333667, 10000000},   // (5, 30): 1/29.97 s in its time scale
      {{640, 480}, 30.0f, 333333, 10000000},    // (5, 30) within 0.1: its own shortest duration
      {{640, 480}, 0.0f, 333333, 10000000},     // 0 stands for 30
      {{320, 240}, 60.0f, 333333, 10000000},    // nothing reaches 60: the last range at its fastest
      {{320, 240}, 2.0f, 2000000, 10000000},    // below the range: its longest duration
      {{160, 120}, 15.0f, 1, 15},
      {{160, 120}, 29.97f, 1, 30},
  };
  auto capture = Open();
  for (const row& r : rows) {
    capture->DoSetRequestedStreamFormat(ColorFormat::YUYV, r.size, r.fps);
    // Must be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(camera->set_intervals().empty());
    const v4l2_fract last = camera->set_intervals().back();
    EXPECT_EQ(last.numerator, r.numerator) << r.size.width << " at " << r.fps;
    EXPECT_EQ(last.denominator, r.denominator) << r.size.width << " at " << r.fps;
    const v4l2_format format = camera->set_formats().back();
    EXPECT_EQ(format.fmt.pix.pixelformat, fourcc_yuyv);
    EXPECT_EQ(format.fmt.pix.width, static_cast<std::uint32_t>(r.size.width));
    EXPECT_EQ(format.fmt.pix.height, static_cast<std::uint32_t>(r.size.height));
  }
  // The last row asked for 29.97 but the device was given 1/30, and the getter reports the latter.
  EXPECT_EQ(capture->DoGetCurrentFPS(), 30.0f) << "the device's time per frame in force";
  // The three ranges of 640x480 are merged into one: the lowest minimum is 5, the highest maximum
  // about 30.
  const FPSRange range = capture->DoGetSupportedFPS(ColorFormat::YUYV, {640, 480});
  EXPECT_EQ(range.min, 5.0f);
  // 10000000 / 333333 is slightly above 30, so an exact comparison could fail.
  EXPECT_NEAR(range.max, 30.0f, 0.001f);
  // A size the device lacks yields an empty range, not an error.
  EXPECT_EQ(capture->DoGetSupportedFPS(ColorFormat::YUYV, {1, 1}), (FPSRange{0, 0}));
  // 160x120 is still the current size and offers a discrete 1/15, so that is the interval expected
  // next.
  capture->DoSetRequestedFPS(15);
  EXPECT_EQ(camera->set_intervals().back().denominator, 15u) << "a new rate keeps the current format";
  EXPECT_EQ(camera->set_formats().back().fmt.pix.width, 160u);
}

TEST_F(ScriptedCapture, FormatRequestsTheDeviceCannotTakeAreRefusedWithTheirReason) {
  camera->formats = {{fourcc_yuyv, 64, 32, {Discrete(1, 30)}}};
  auto capture = Open();
  // Format and size are ones the device has, so only the negative rate can cause the refusal.
  EXPECT_EQ(ErrorOf([&] { capture->DoSetRequestedStreamFormat(ColorFormat::YUYV, {64, 32}, -1.0f); }),
            "Invalid requested FPS: -1");
  EXPECT_EQ(ErrorOf([&] { capture->DoSetRequestedStreamFormat(ColorFormat::NV12, {64, 64}, 30); }),
            "Requested capture format NV12 (64x64) is not suppported by the device");
  // Both errors strike at the same step with a supported format; the errno alone decides whether
  // the text speaks of locking or of setting the format.
  camera->set_format_error = EBUSY;
  EXPECT_EQ(ErrorOf([&] { capture->DoSetRequestedFormat(ColorFormat::YUYV, {64, 32}); }),
            "Failed to lock Capture device for configuration: Device or resource busy");
  camera->set_format_error = EIO;
  EXPECT_EQ(ErrorOf([&] { capture->DoSetRequestedFormat(ColorFormat::YUYV, {64, 32}); }),
            "Failed to set current Capture Format: Input/output error");
}

TEST_F(ScriptedCapture, EachStartDecidesWhetherTheDevicesTimeStampsAreUsed) {
  camera->formats = {{fourcc_yuyv, 64, 32, {Discrete(1, 30)}}};
  auto capture = Open();
  capture->DoSetRequestedFormat(ColorFormat::YUYV, {64, 32});
  struct row {
    std::chrono::milliseconds behind;
    const char* decision;
    bool sample_time;
  };
  // The limit on a stamp's age lies somewhere between these two: 500 ms behind is still accepted,
  // 2000 ms is not. Both rows use one capture, so the second start must decide afresh.
  const row rows[] = {{std::chrono::milliseconds(500), "uvc::Capture: Using Sample as source for timestamp", true},
                      {std::chrono::milliseconds(2000), "uvc::Capture: Using steady_clock as source for timestamp", false}};
  for (const row& r : rows) {
    LogCapture log;
    // The decisions checked below are logged at debug level, so the mask has to let that level
    // through.
    logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
    // Drops the previous row's frame, or the wait for exactly one frame would count it too.
    surface->frames.clear();
    capture->session().Start();
    ASSERT_EQ(surface->starts.back(), (image::FrameFormat{ColorFormat::YUYV, {64, 32}, 0}));
    // Taken before the frame is produced, so a capture time read from steady_clock while handling
    // it cannot be earlier.
    const auto before = std::chrono::steady_clock::now();
    // The kernel's time stamps have microseconds.
    const auto stamp = std::chrono::time_point_cast<std::chrono::microseconds>(before - r.behind);
    // YUYV takes two bytes a pixel, hence 64 * 32 * 2 = 4096 bytes.
    Produce(64 * 32 * 2, stamp);
    // The condition runs with the surface's mutex held, so it reads the field directly; calling
    // frame_count() here would lock the same mutex again.
    ASSERT_TRUE(surface->Wait([](auto& s) { return s.frames.size() == 1; }));
    capture->session().Stop();
    const image::Frame& frame = surface->frames[0];
    if (r.sample_time) {
      EXPECT_EQ(frame.capture_time(), stamp) << "to the microsecond, where single precision would lose milliseconds";
      EXPECT_EQ(frame.time_code(), Timecode::FromSteadyClock(stamp));
    } else {
      EXPECT_GE(frame.capture_time(), before);
      EXPECT_EQ(frame.time_code(), Timecode::FromSteadyClock(stamp)) << "the time code still comes from the sample";
    }
    auto debug = log.texts(logger::LogLevel::Debug);
    // The log is new for each row, so a count of one means one decision per start.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), std::string(r.decision)), 1);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), std::string("uvc::Capture: Using Sample as source for timecode")), 1);
  }
}

TEST_F(ScriptedCapture, PlanarPicturesAreDroppedWithOneWarningAStart) {
  camera->formats = {{fourcc_nv12, 64, 32, {Discrete(1, 30)}}};
  auto capture = Open();
  for (int start = 0; start < 2; ++start) {
    // A new log for each start shows that the second start warns again.
    LogCapture log;
    capture->session().Start();
    // NV12 has a full plane and a half-size one, 64 * 32 * 3 / 2 = 3072 bytes. Three frames are
    // needed to show that the warning is not repeated per frame.
    for (int i = 0; i < 3; ++i) Produce(64 * 32 * 3 / 2, std::chrono::steady_clock::now());
    capture->session().Stop();
    EXPECT_EQ(log.texts(logger::LogLevel::Warning),
              std::vector<std::string>{"UVC Capture: received planar PixelBuffer with 2 planes - it is not yet supported"});
  }
  EXPECT_TRUE(surface->frames.empty());
}

TEST_F(ScriptedCapture, ACameraGoneWhileStreamingEndsTheStreamOnce) {
  camera->formats = {{fourcc_mjpg, 64, 32, {Discrete(1, 30)}}};
  auto capture = Open();
  LogCapture log;
  capture->session().Start();
  // Compressed pictures have no fixed size, so 500 bytes will do for 64x32, and for the same
  // reason the line length is expected to be 0.
  Produce(500, std::chrono::steady_clock::now());
  ASSERT_TRUE(surface->Wait([](auto& s) { return s.frames.size() == 1; }));
  EXPECT_EQ(surface->frames[0].color_format(), ColorFormat::Jpeg);
  EXPECT_EQ(surface->frames[0].bytes_per_line(), 0u);
  camera->fail_stream(ENODEV);
  ASSERT_TRUE(surface->Wait([](auto& s) { return s.about_to_stop == 1; }));
  // Read straight after the wait, so this relies on the error being logged before the surfaces are
  // told about the end.
  EXPECT_EQ(log.texts(logger::LogLevel::Error), std::vector<std::string>{"Capture Session error: No such device"});
  capture->session().Stop();
  // The failure has already announced the end; the regular Stop must not announce it again.
  EXPECT_EQ(surface->about_to_stop, 1);
}

TEST_F(ScriptedCapture, StartFailuresNameTheirCause) {
  camera->formats = {{fourcc_yuyv, 64, 32, {Discrete(1, 30)}}};
  struct row {
    int error;
    const char* text;
  };
  const row rows[] = {{ENODEV, "Capture device Scripted Camera (/dev/video-scripted) is not available anymore"},
                      {EBUSY, "Failed to lock Capture device for configuration: Device or resource busy"},
                      {EIO, "Failed to start Capture Session: Input/output error"}};
  auto capture = Open();
  for (const row& r : rows) {
    // The same capture is started again for each error, so a failed start must leave it able to
    // try once more.
    camera->stream_on_error = r.error;
    EXPECT_EQ(ErrorOf([&] { capture->session().Start(); }), r.text);
    EXPECT_FALSE(capture->session().started());
    // Compares totals over all rows so far, which holds whether or not a failing start had reached
    // the surface.
    EXPECT_EQ(surface->starts.size(), static_cast<std::size_t>(surface->stops)) << "no surface is left started";
  }
}

TEST_F(ScriptedCapture, ACameraThisUserMayNotOpenStreamsNothing) {
  camera->open_error = EACCES;
  // Must exist before Open, because the refusal is logged while the capture is being built.
  LogCapture log;
  auto capture = Open();
  EXPECT_EQ(log.texts(logger::LogLevel::Error), std::vector<std::string>{"uvc::Capture: access to camera is denied"});
  // Denied access is no error for the session: it starts, and the surface is given an Invalid
  // format and no frames.
  capture->session().Start();
  EXPECT_EQ(surface->starts.back().color_format, ColorFormat::Invalid);
  capture->session().Stop();
  EXPECT_TRUE(surface->frames.empty());

  // Any error is not treated alike: ENOENT makes the opening itself throw, where EACCES was only
  // logged.
  camera->open_error = ENOENT;
  EXPECT_EQ(ErrorOf([&] { Open(); }), "Failed to create AVCapture Device Input: No such file or directory");
}

}  // namespace
}  // namespace hvx::uvc

namespace hvx::uvc {
namespace {

TEST(NativeCameras, TheEnumeratorListsTheKernelsCaptureNodesWithoutAnError) {
  LogCapture log;
  // The expected number comes from the machine itself, so the test holds with or without cameras
  // attached.
  const std::size_t nodes = platform::capture::make_native_video_service()->nodes().size();
  DeviceEnumerator enumerator;
  std::size_t listed = 0;
  while (enumerator.Next()) ++listed;
  EXPECT_EQ(listed, nodes) << "none on a machine without cameras";
  EXPECT_TRUE(log.texts(logger::LogLevel::Error).empty());
}

}  // namespace
}  // namespace hvx::uvc
