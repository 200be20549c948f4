// The video on-demand frame getter over a scripted capture: starting, waiting for the next frame,
// time-outs, the end of a stream and what it does to the capture.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hvx/testing/log_capture.hpp"
#include "hvx/video/on_demand_frame_getter.hpp"
#include "scripted_capture.hpp"

namespace hvx::video {
namespace {

using hvx::testing::LogCapture;
using image::ColorFormat;
using image::MemoryFrame;

// Presents frames with time codes from `first` on, one after another, until told to stop.
class Presenter {
 public:
  // The thread starts in the constructor body, after done_ has been initialised, because its loop
  // reads done_ from the first pass on.
  Presenter(testing::ScriptedCapture& capture, std::int64_t first) {
    thread_ = std::thread([&capture, first, this] {
      for (std::int64_t code = first; !done_; ++code) {
        capture.PresentFrame(code);
        std::this_thread::yield();
      }
    });
  }
  // The flag must be set before the join, or the loop would never end. Declared after the capture
  // and the getter, a presenter is destroyed first, so no frame is presented to objects that are
  // going away.
  ~Presenter() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(OnDemandFrameGetterTest, a_request_gets_a_copy_of_the_next_presented_frame_never_an_older_one) {
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  // The scripted capture starts out at NV12 640x480, so this request matches and the session
  // starts without a format request.
  getter.Start(ColorFormat::NV12, {640, 480});
  ASSERT_TRUE(getter.IsStarted());
  EXPECT_EQ(capture.format_requests, 0) << "the capture already delivered that format";
  capture.PresentFrame(1);
  capture.PresentFrame(2);  // nobody asked: dropped
  MemoryFrame frame;
  {
    // Frames have to keep coming from another thread, because GetCurrentFrame blocks until one is
    // presented after the request.
    Presenter presenter(capture, 100);
    ASSERT_TRUE(getter.GetCurrentFrame(frame));
  }
  // Codes 1 and 2 went by before the request; a code of 100 or more proves that no earlier frame
  // was kept and handed out.
  EXPECT_GE(frame.time_code().count, 100);
  EXPECT_EQ(frame.color_format(), ColorFormat::NV12);
  EXPECT_EQ(frame.size(), (Size{640, 480}));
  image::Frame::ReadOnlyDataView view(frame);
  // PresentFrame fills the buffer with the low byte of the time code, so code 300 would give 44. A
  // match shows that pixels and time code come from the same frame.
  EXPECT_EQ(view.buffer()[0], static_cast<std::uint8_t>(frame.time_code().count));
  EXPECT_EQ(getter.GetActiveConfig(), (CaptureFormat{ColorFormat::NV12, {640, 480}}));
}

TEST(OnDemandFrameGetterTest, without_a_frame_in_time_the_request_fails_and_a_late_frame_leaves_the_caller_alone) {
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  // A short limit keeps the test quick, as the first request is meant to run out of time.
  getter.SetFrameTimeout(std::chrono::milliseconds(30));
  getter.Start(ColorFormat::NV12, {640, 480});
  MemoryFrame frame;
  EXPECT_FALSE(getter.GetCurrentFrame(frame));
  // The request was withdrawn when it timed out, so this frame must not touch the caller's object,
  // which stays Invalid.
  capture.PresentFrame(9);
  EXPECT_EQ(frame.color_format(), ColorFormat::Invalid);
  EXPECT_TRUE(getter.IsStarted()) << "a later request may succeed";
  Presenter presenter(capture, 10);
  EXPECT_TRUE(getter.GetCurrentFrame(frame));
}

TEST(OnDemandFrameGetterTest, another_format_restarts_the_session_with_the_request) {
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  // The session already runs with NV12, so the getter has to stop it, request YUYV and start it
  // again: one stop, one format request and two starts in all.
  capture.session().Start();
  getter.Start(ColorFormat::YUYV, {1280, 720});
  EXPECT_TRUE(getter.IsStarted());
  EXPECT_EQ(capture.stops, 1);
  EXPECT_EQ(capture.format_requests, 1);
  EXPECT_EQ(capture.starts, 2);
  EXPECT_EQ(capture.current, (CaptureFormat{ColorFormat::YUYV, {1280, 720}}));
  getter.Stop();
  EXPECT_EQ(capture.stops, 2);
  EXPECT_FALSE(capture.session().started());
}

TEST(OnDemandFrameGetterTest, a_capture_that_delivers_another_size_leaves_the_getter_stopped) {
  LogCapture capture_log;
  testing::ScriptedCapture capture;
  // The request equals the configured format, so no change is asked for, yet the surface is
  // started with 320x240. The getter must therefore judge by what was delivered, not by the
  // configuration.
  capture.delivered = {ColorFormat::NV12, {320, 240}};
  OnDemandFrameGetter getter(capture);
  getter.Start(ColorFormat::NV12, {640, 480});
  EXPECT_FALSE(getter.IsStarted());
  EXPECT_TRUE(capture.session().started()) << "the session keeps running";
  EXPECT_EQ(capture_log.texts(logger::LogLevel::Warning),
            std::vector<std::string>{"OnDemandFrameGetter: failed to capture frames as NV12 (640x480) from camera, "
                                     "actual format is: NV12 (320x240)"});
}

TEST(OnDemandFrameGetterTest, a_capture_that_does_not_start_the_surface_fails_the_start) {
  testing::ScriptedCapture capture;
  // The session starts but never calls Start on its surfaces, which the getter reports as a logic
  // error instead of waiting for frames.
  capture.start_surfaces = false;
  OnDemandFrameGetter getter(capture);
  try {
    getter.Start(ColorFormat::NV12, {640, 480});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Capture didn't start its Geter Surface");
  }
  EXPECT_FALSE(getter.IsStarted());
}

TEST(OnDemandFrameGetterTest, the_end_of_the_stream) {
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  getter.Start(ColorFormat::NV12, {640, 480});
  // Announces the end without stopping: the getter still counts as started, so a request returns
  // false and does not throw.
  capture.SurfaceAboutToStop();
  MemoryFrame frame;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(getter.GetCurrentFrame(frame));
  EXPECT_LT(std::chrono::steady_clock::now() - start, OnDemandFrameGetter::DefaultFrameTimeout) << "without waiting";
  // After the real stop a request is a misuse and throws. The two phases thus give different
  // answers.
  capture.SurfaceStop();
  try {
    getter.GetCurrentFrame(frame);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cannot get current frame, when there is no Active stream");
  }
}

TEST(OnDemandFrameGetterTest, a_copy_that_fails_is_logged_and_the_request_ends_as_delivered) {
  LogCapture log;
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  getter.Start(ColorFormat::NV12, {640, 480});
  // A presented frame that cannot be mapped makes the copy throw.
  class Unmappable : public image::Frame {
   public:
    Unmappable() { SetProperties(ColorFormat::Grey, {2, 2}, 2); }

   protected:
    void DoMapToMemory(MapMode) const override { throw std::runtime_error("no bytes"); }
    std::span<std::uint8_t> DoMappedBuffer() const override { return {}; }
    void DoUnmap() const override {}
  } broken;
  std::atomic<bool> done{false};
  // Presents without pause, since the request may be made at any moment. The thread is joined
  // before the log is read.
  std::thread presenter([&] {
    while (!done) capture.SurfacePresent(broken);
  });
  MemoryFrame target;
  // True means that a presented frame answered the request, not that the copy succeeded; the error
  // log tells the two apart.
  EXPECT_TRUE(getter.GetCurrentFrame(target));
  done = true;
  presenter.join();
  auto errors = log.texts(logger::LogLevel::Error);
  ASSERT_FALSE(errors.empty());
  // Just the first entry is compared, which holds however many were logged.
  EXPECT_EQ(errors[0], "OnDemandFrameGetter: cannot copy presented frame: no bytes");
}

TEST(OnDemandFrameGetterTest, concurrent_requests_wait_their_turn_and_each_gets_a_frame) {
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  getter.Start(ColorFormat::NV12, {64, 48});
  MemoryFrame first, second;
  Presenter presenter(capture, 1);
  // Both requests may overlap in either order, each on its own thread and with its own frame.
  auto a = std::async(std::launch::async, [&] { return getter.GetCurrentFrame(first); });
  auto b = std::async(std::launch::async, [&] { return getter.GetCurrentFrame(second); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  // Answering a request empties the slot, so one presented frame serves one request. The
  // presenter's codes keep rising, so the two results must differ.
  EXPECT_NE(first.time_code(), second.time_code());
}

TEST(OnDemandFrameGetterTest, frame_rate_hints_and_the_capture_lists) {
  testing::ScriptedCapture capture;
  OnDemandFrameGetter getter(capture);
  getter.SetFPSHint(15);
  // The hint reaches the capture directly, without the getter having been started.
  EXPECT_EQ(capture.fps, 15);
  std::vector<ColorFormat> formats;
  getter.DoGetSupportedColorFormats(formats);
  EXPECT_EQ(formats, (std::vector<ColorFormat>{ColorFormat::NV12, ColorFormat::YUYV}));
  std::vector<Size> sizes;
  getter.DoGetSupportedResolutions(sizes, ColorFormat::NV12);
  EXPECT_EQ(sizes.size(), 2u);

  // A capture without a stream configuration ignores the hint.
  class PlainCapture : public testing::SelfContainedCapture<CaptureConfig> {
   public:
    void DoGetSupportedColorFormats(std::vector<ColorFormat>&) const override {}
    void DoGetSupportedResolutions(std::vector<Size>&, ColorFormat) const override {}
    void DoSetRequestedFormat(ColorFormat, const Size&) override {}
    CaptureFormat DoGetCurrentFormat() const override { return {}; }

   protected:
    void DoStart() override {}
    void DoStop() override {}
  } plain;
  // This configuration is not a CaptureStreamConfig, so the getter holds a null stream
  // configuration and drops the hint.
  OnDemandFrameGetter plain_getter(plain);
  EXPECT_NO_THROW(plain_getter.SetFPSHint(60));
}

TEST(OnDemandFrameGetterTest, the_getter_leaves_the_capture_when_it_ends_and_can_keep_it_alive) {
  testing::ScriptedCapture capture;
  auto watcher = std::make_shared<int>(0);
  {
    OnDemandFrameGetter getter(capture);
    getter.Start(ColorFormat::NV12, {640, 480});
  }
  EXPECT_EQ(capture.stops, 1) << "stopped when the getter ended";
  // Restarts the capture after the getter is gone: neither the start nor the frame may reach the
  // removed surface.
  capture.session().Start();
  capture.PresentFrame(5);  // no surface left to call

  auto shared = std::make_shared<testing::ScriptedCapture>();
  std::weak_ptr<testing::ScriptedCapture> weak = shared;
  auto getter = OnDemandFrameGetter::SharedFor(shared);
  // The test gives up its own reference; from here the getter's shared block keeps the capture
  // alive.
  shared.reset();
  EXPECT_FALSE(weak.expired());
  getter->Start(ColorFormat::NV12, {640, 480});
  EXPECT_EQ(&getter->capture(), weak.lock().get());
  // Releasing the last getter pointer destroys the getter first and then the capture, so the weak
  // pointer expires.
  getter.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace hvx::video
