// The kernel capture path against the scripted camera behind the system-call seam.
#include <gtest/gtest.h>
#include <pthread.h>

#include <linux/videodev2.h>

#include <condition_variable>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "common/util/async_job.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "scripted_camera.hpp"
#include "stream_recorder.hpp"

namespace hvx::platform::capture {
namespace {

using hvx::testing::scripted_camera;
using kind = frame_interval::kind;

// Tests the kernel capture path without a kernel device, by opening the V4L2 backend on a scripted
// camera. A test sets a format and starts the stream through the device, then plays the hardware
// by producing frames or a failure on the camera. The backend's capture thread passes the results
// to a recorder, whose wait brings the test's thread and the capture thread together. Checks read
// both ends: what the recorder got, and what the camera was asked for and still has queued.
frame_interval discrete(std::uint32_t n, std::uint32_t d) { return {kind::discrete, {n, d}, {n, d}, {}}; }

using received = hvx::testing::stream_recorder;

struct NativeCapture : ::testing::Test {
  std::shared_ptr<scripted_camera> camera = std::make_shared<scripted_camera>();
  std::unique_ptr<video_device> device;
  void SetUp() override {
    // The two YUYV sizes are kept apart by the MJPG entry on purpose of the enumeration test,
    // which expects them side by side. The stepwise entry covers intervals given as a range
    // instead of a list.
    camera->formats = {
        {fourcc_yuyv, 640, 480, {discrete(1, 30), discrete(1, 15)}},
        {fourcc_mjpg, 1280, 720, {{kind::stepwise, {333333, 10000000}, {1, 5}, {1, 10000000}}}},
        {fourcc_yuyv, 320, 240, {discrete(1, 30)}},
        {fourcc_nv12, 64, 32, {discrete(1, 30)}},
    };
    int error = 0;
    device = open_v4l2_device(camera, camera->node(), error);
    ASSERT_TRUE(device) << error;
  }
};

TEST_F(NativeCapture, EnumerationListsEveryCodeSizeAndIntervalInTheDevicesOrder) {
  std::vector<format_size> formats;
  ASSERT_EQ(device->enumerate(formats), 0);
  // The table order YUYV 640, MJPG, YUYV 320, NV12 comes back as YUYV 640, YUYV 320, MJPG, NV12,
  // because the sizes are asked for code by code.
  ASSERT_EQ(formats.size(), 4u);
  EXPECT_EQ(fourcc_text(formats[0].fourcc), "YUYV");
  EXPECT_EQ(formats[0].width, 640u);
  EXPECT_EQ(formats[0].intervals, (std::vector<frame_interval>{discrete(1, 30), discrete(1, 15)}));
  EXPECT_EQ(fourcc_text(formats[1].fourcc), "YUYV") << "sizes of one code come together";
  EXPECT_EQ(formats[1].width, 320u);
  EXPECT_EQ(fourcc_text(formats[2].fourcc), "MJPG");
  ASSERT_EQ(formats[2].intervals.size(), 1u);
  EXPECT_EQ(formats[2].intervals[0].type, kind::stepwise);
  // The fraction is expected with the numbers the camera gave, 333333/10000000, and not rounded to
  // 1/30.
  EXPECT_EQ(formats[2].intervals[0].min, (fraction{333333, 10000000}));
  EXPECT_EQ(formats[2].intervals[0].max, (fraction{1, 5}));
  EXPECT_EQ(fourcc_text(formats[3].fourcc), "NV12");
}

TEST_F(NativeCapture, FormatAndIntervalGoToTheDeviceAndComeBackAsTaken) {
  stream_format format{fourcc_yuyv, 320, 240, 0, 0};
  ASSERT_EQ(device->set_format(format), 0);
  // 320 pixels of two bytes make 640 a line, and 240 such lines make 153600.
  EXPECT_EQ(format.bytes_per_line, 640u);
  EXPECT_EQ(format.image_size, 153600u);
  // The table offers 1/30 alone for this size, but the scripted camera accepts any interval, so
  // this checks the passage to the device and back and not a choice.
  fraction interval{1, 15};
  ASSERT_EQ(device->set_frame_interval(interval), 0);
  ASSERT_EQ(camera->set_formats().size(), 1u);
  EXPECT_EQ(camera->set_formats()[0].fmt.pix.pixelformat, fourcc_yuyv);
  EXPECT_EQ(camera->set_formats()[0].fmt.pix.width, 320u);
  ASSERT_EQ(camera->set_intervals().size(), 1u);
  EXPECT_EQ(camera->set_intervals()[0].denominator, 15u);
  stream_format now;
  ASSERT_EQ(device->get_format(now), 0);
  EXPECT_EQ(now.width, 320u);
  fraction current;
  ASSERT_EQ(device->get_frame_interval(current), 0);
  EXPECT_EQ(current, (fraction{1, 15}));

  // The next format request fails with this errno, which the device must hand on as its return
  // value.
  camera->set_format_error = EBUSY;
  EXPECT_EQ(device->set_format(format), EBUSY);
}

TEST_F(NativeCapture, FramesArriveOnTheCaptureThreadAndTheirBuffersGoBackWhenReleased) {
  stream_format format{fourcc_yuyv, 320, 240, 0, 0};
  ASSERT_EQ(device->set_format(format), 0);
  auto got = std::make_shared<received>();
  ASSERT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), 0);
  EXPECT_EQ(camera->requested_buffers(), 4u);
  // All four buffers are with the camera by the time start returns, so a frame can be produced at
  // once.
  EXPECT_EQ(camera->queued_buffers(), 4u);

  std::vector<std::uint8_t> picture(153600);
  // A pattern that changes from byte to byte would show a shifted or partial copy, which a
  // constant fill would not.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  // A whole number of microseconds (86400 s and 123456 us), because a finer stamp would not
  // survive the timeval and the exact comparison below would fail.
  const auto stamp = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(86400123456000LL));
  ASSERT_TRUE(camera->produce(picture, stamp));
  ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 1; }));
  // The reference holds while the list does not grow, which is so here as one frame is produced.
  // After release_all its buffer pointer is null and must not be used.
  const captured_frame& f = got->frames[0];
  EXPECT_EQ(got->threads[0], "hvx.uvc.capture");
  EXPECT_EQ(f.buffer->pixel_format_type(), 0x79757673u) << "'yuvs'";
  EXPECT_EQ(f.buffer->width(), 320u);
  EXPECT_EQ(f.buffer->height(), 240u);
  EXPECT_EQ(f.buffer->plane_count(), 0u);
  EXPECT_EQ(f.buffer->bytes_per_row(), 640u);
  EXPECT_TRUE(f.timestamp_valid);
  EXPECT_EQ(f.timestamp, stamp) << "microseconds of the monotonic clock, on the steady clock";
  EXPECT_EQ(got->bytes[0], picture);
  // The recorder's callback has already paired its own lock with an unlock, so one lock and one
  // unlock here bring the count to zero, and a second unlock must fail.
  ASSERT_EQ(f.buffer->lock_base_address(pixel_buffer_lock_read_only), 0);
  EXPECT_EQ(f.buffer->unlock_base_address(pixel_buffer_lock_read_only), 0);
  EXPECT_NE(f.buffer->unlock_base_address(pixel_buffer_lock_read_only), 0) << "not locked any more";

  // One of the four buffers is out with the recorder, which retained it. It is queued again when
  // the last hold on it ends.
  EXPECT_EQ(camera->queued_buffers(), 3u) << "held by the test";
  got->release_all();
  // The capture thread lets go of its own hold after the callback returns,
  // which may come after the test's.
  EXPECT_TRUE(hvx::testing::eventually([&] { return camera->queued_buffers() == 4u; })) << camera->queued_buffers();
  device->stop();
  EXPECT_FALSE(camera->streaming());
}

TEST_F(NativeCapture, DamagedAndShortRawPicturesGoBackUnseenAndLeaveAGapWhileCompressedOnesVary) {
  struct row {
    std::uint32_t fourcc;
    std::uint32_t width, height;
    std::size_t whole;  // the bytes of one picture of the layout
  };
  // NV12 at 64x32 takes 64 * 32 * 3 / 2 = 3072 bytes. Both layouts are run because each has its
  // own whole size to compare with.
  for (const row& r : {row{fourcc_yuyv, 320, 240, 153600}, row{fourcc_nv12, 64, 32, 3072}}) {
    stream_format format{r.fourcc, r.width, r.height, 0, 0};
    ASSERT_EQ(device->set_format(format), 0);
    auto got = std::make_shared<received>();
    ASSERT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), 0);
    const auto now = std::chrono::steady_clock::now();
    // Four frames match the four queued buffers, so each produce succeeds even before the backend
    // has given any buffer back. The fill values 1 to 4 tell which picture got through.
    ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(16, 1), now));
    ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(r.whole - 1, 2), now));
    // Full in length, so nothing but the error flag marks this picture as damaged.
    ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(r.whole, 3), now, V4L2_BUF_FLAG_ERROR));
    ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(r.whole, 4), now));
    ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 1; }));
    EXPECT_EQ(got->bytes[0], std::vector<std::uint8_t>(r.whole, 4)) << fourcc_text(r.fourcc);
    EXPECT_EQ(got->frames[0].sequence, 3u) << "the three dropped pictures are counted by the gap";
    got->release_all();
    // Four queued buffers mean that every picture has been dealt with, so the count of one frame
    // below is final.
    EXPECT_TRUE(hvx::testing::eventually([&] { return camera->queued_buffers() == 4u; }))
        << "the dropped pictures' buffers went back to the driver: " << camera->queued_buffers();
    EXPECT_EQ(got->frames.size(), 1u);
    device->stop();
  }
  stream_format mjpg{fourcc_mjpg, 1280, 720, 0, 0};
  ASSERT_EQ(device->set_format(mjpg), 0);
  auto got = std::make_shared<received>();
  ASSERT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), 0);
  // The same 16 bytes that were dropped as a raw picture must be delivered as a compressed one.
  ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(16, 5), std::chrono::steady_clock::now()));
  ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 1; }));
  EXPECT_EQ(got->bytes[0].size(), 16u) << "a compressed picture has no fixed size";
  device->stop();
}

TEST_F(NativeCapture, PlanarAndCompressedBuffersAreLaidOutAsThePictureBufferCodesSay) {
  struct row {
    std::uint32_t fourcc;
    std::uint32_t width, height;
    std::size_t produced;
    std::uint32_t code;
    std::size_t planes;
    std::size_t size;
  };
  for (const row& r : {row{fourcc_nv12, 64, 32, 3072, 0x34323076u /* '420v' */, 2, 3072},
                       row{fourcc_mjpg, 1280, 720, 1000, 0x646d6231u /* 'dmb1' */, 0, 1000}}) {
    stream_format format{r.fourcc, r.width, r.height, 0, 0};
    ASSERT_EQ(device->set_format(format), 0);
    auto got = std::make_shared<received>();
    ASSERT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), 0);
    ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(r.produced, 0x42), std::chrono::steady_clock::now()));
    ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 1; }));
    EXPECT_EQ(got->frames[0].buffer->pixel_format_type(), r.code);
    EXPECT_EQ(got->frames[0].buffer->plane_count(), r.planes);
    // The 1000 bytes produced for MJPG, not the 1280 * 720 * 2 = 1843200 of the buffer behind
    // them.
    EXPECT_EQ(got->frames[0].buffer->data_size(), r.size) << "the bytes the device used";
    if (r.planes == 2) {
      // The second NV12 plane has half the width in samples but two bytes for each pair, 32 * 2 =
      // 64.
      EXPECT_EQ(got->frames[0].buffer->bytes_per_row_of_plane(1), 64u);
    }
    // The recorder still holds its frame at this point, so stopping must cope with a buffer that
    // is out.
    device->stop();
  }
}

TEST_F(NativeCapture, AStreamThatFailsReportsItsErrorAndAnOpenThatIsRefusedGivesTheErrno) {
  auto got = std::make_shared<received>();
  ASSERT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), 0);
  // No frame was produced: the failure alone must wake the capture thread and reach the error
  // callback.
  camera->fail_stream(ENODEV);
  ASSERT_TRUE(got->wait([&] { return !got->errors.empty(); }));
  EXPECT_EQ(got->errors, std::vector<int>{ENODEV});
  device->stop();

  // Set after the fixture has opened its own device, so it affects the second open alone.
  camera->open_error = EACCES;
  int error = 0;
  EXPECT_EQ(open_v4l2_device(camera, camera->node(), error), nullptr);
  EXPECT_EQ(error, EACCES);
}

TEST_F(NativeCapture, StartRefusedByTheDeviceGivesItsErrno) {
  // Here the device itself refuses, and start returns the errno directly; it is a refused thread
  // that makes start answer 0 and try again.
  camera->stream_on_error = EBUSY;
  auto got = std::make_shared<received>();
  EXPECT_EQ(device->start(4, received::on_frame(got), received::on_error(got)), EBUSY);
}

// A capture thread the system refuses (a task limit reached): the start answers as made with
// every step taken back (the stream off, no buffer held), and the whole start is made again once
// a thread can be had.
TEST_F(NativeCapture, AStartWhoseCaptureThreadIsRefusedIsTakenBackAndMadeWholeOnceAThreadCanBeHad) {
  // The timers' thread runs before the limit, as it does in a program.
  hvx::util::timer_retry const timers_running(std::chrono::milliseconds(1), [] { return true; });
  hvx::testing::ThreadGate gate;
  stream_format format{fourcc_yuyv, 320, 240, 0, 0};
  ASSERT_EQ(device->set_format(format), 0);
  auto got = std::make_shared<received>();
  // The gate is closed just around the start, and the camera's state is copied before it opens.
  // Read later, the values could come from the repeated start.
  gate.Close();
  const int started = device->start(4, received::on_frame(got), received::on_error(got));
  const bool streaming = camera->streaming();
  const unsigned buffers = camera->requested_buffers();
  gate.Open();
  ASSERT_EQ(started, 0);
  EXPECT_FALSE(streaming);
  // This is the count of the last buffer request, so 0 means the backend asked for its buffers to
  // be freed and did not merely stop the stream.
  EXPECT_EQ(buffers, 0u);
  // The repeated start runs on the timers' thread at a time of its own. Producing before the
  // stream is on and the buffers are queued would drop the frame and return false.
  ASSERT_TRUE(hvx::testing::eventually([&] { return camera->streaming() && camera->queued_buffers() == 4u; }));
  ASSERT_TRUE(camera->produce(std::vector<std::uint8_t>(153600, 7), std::chrono::steady_clock::now()));
  ASSERT_TRUE(got->wait([&] { return got->frames.size() >= 1; }));
  EXPECT_EQ(got->threads[0], "hvx.uvc.capture");
  EXPECT_TRUE(got->errors.empty());
  got->release_all();
  device->stop();
  EXPECT_FALSE(camera->streaming());
}

}  // namespace
}  // namespace hvx::platform::capture
