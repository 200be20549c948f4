// Capture sessions, stream configurations and the capture source's handling of its surfaces.
#include <gtest/gtest.h>

#include "hvx/core/errors.hpp"
#include "hvx/testing/log_capture.hpp"
#include "scripted_capture.hpp"

namespace hvx::video {
namespace {

using hvx::testing::LogCapture;
using image::ColorFormat;

// A surface that records what it was told.
class RecordingSurface : public CaptureSurface {
 public:
  // Throws before recording anything, so a failed start leaves the list empty. The thrown int is
  // not a std::exception and exercises the source's handling of unknown errors.
  void Start(const image::FrameFormat& format) override {
    if (fail_start) throw std::runtime_error("camera busy");
    if (fail_unknown) throw 42;
    events.push_back("start " + image::ToString(format));
  }
  void Present(const image::Frame& frame) override { events.push_back("present " + std::to_string(frame.time_code().count)); }
  void AboutToStop() override { events.push_back("about to stop"); }
  void Stop() override { events.push_back("stop"); }
  std::vector<std::string> events;
  bool fail_start = false, fail_unknown = false;
};

TEST(CaptureSourceTest, surfaces_added_before_and_after_the_start) {
  LogCapture capture;
  // The two refusals checked at the end are logged at Debug level, so the mask has to let that
  // level through.
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  testing::ScriptedCapture source;
  auto early = std::make_shared<RecordingSurface>();
  source.AddSurface(early);
  source.AddSurface(early);
  source.AddSurface(nullptr);
  // Adding a surface to a source that has not started calls nothing on it.
  EXPECT_TRUE(early->events.empty());
  source.session().Start();
  // This surface joins a running source and is started at once, which is why its events end up
  // equal to those of the early one.
  auto late = std::make_shared<RecordingSurface>();
  source.AddSurface(late);
  source.PresentFrame(7);
  source.SurfaceAboutToStop();
  source.session().Stop();
  // One "start" and one "present" also show that the second AddSurface did not register the
  // surface twice. The 0 BPL is the 0 that ScriptedCapture::DoStart passes along.
  EXPECT_EQ(early->events, (std::vector<std::string>{"start NV12 (640x480) 0 BPL", "present 7", "about to stop", "stop"}));
  EXPECT_EQ(late->events, early->events);
  auto debug = capture.texts(logger::LogLevel::Debug);
  ASSERT_EQ(debug.size(), 2u);
  char address[32];
  // The message ends with the surface's address, so the expected text is built with the same
  // pointer at run time.
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(early.get()));
  EXPECT_EQ(debug[0], std::string("Trying to add Capture surface for the second time, ignoring: ") + address);
  EXPECT_EQ(debug[1], "Trying to add NULL surface, ignoring");
}

TEST(CaptureSourceTest, removal_stops_a_started_surface_and_nothing_reaches_it_afterwards) {
  testing::ScriptedCapture source;
  auto a = std::make_shared<RecordingSurface>(), b = std::make_shared<RecordingSurface>();
  source.AddSurface(a);
  source.AddSurface(b);
  // A surface that was never added is reported as not removed.
  EXPECT_FALSE(source.RemoveSurface(std::make_shared<RecordingSurface>()));
  source.session().Start();
  // Removal from a running source delivers "stop" without "about to stop"; the second attempt
  // finds nothing to remove.
  EXPECT_TRUE(source.RemoveSurface(a));
  EXPECT_FALSE(source.RemoveSurface(a));
  source.PresentFrame(1);
  EXPECT_EQ(a->events, (std::vector<std::string>{"start NV12 (640x480) 0 BPL", "stop"}));
  source.RemoveAllSurfaces();
  EXPECT_EQ(b->events.back(), "stop");
  EXPECT_EQ(b.use_count(), 1) << "released by the source";
  auto c = std::make_shared<RecordingSurface>();
  // Emptying the source does not stop it, so a newcomer is started immediately.
  source.AddSurface(c);
  EXPECT_EQ(c->events, std::vector<std::string>{"start NV12 (640x480) 0 BPL"}) << "the source is still started";
}

TEST(CaptureSourceTest, a_repeated_start_does_not_restart_surfaces_and_the_stored_format_applies_later) {
  testing::ScriptedCapture source;
  // Stopping a source that never started leaves it stopped: the surface added next hears nothing.
  source.SurfaceStop();
  auto a = std::make_shared<RecordingSurface>();
  source.AddSurface(a);
  EXPECT_TRUE(a->events.empty());
  source.SurfaceStart({ColorFormat::YUYV, {320, 240}, 640});
  // The source is already started, so this call does not reach surface a again.
  source.SurfaceStart({ColorFormat::NV12, {1280, 720}, 1280});
  // Replaces the stored format without telling the running surfaces. Surface a keeps its YUYV
  // start, while b, added afterwards, is started with Grey.
  source.UpdateStartedFormat({ColorFormat::Grey, {2, 2}, 2});
  auto b = std::make_shared<RecordingSurface>();
  source.AddSurface(b);
  EXPECT_EQ(a->events, std::vector<std::string>{"start YUYV (320x240) 640 BPL"});
  EXPECT_EQ(b->events, std::vector<std::string>{"start Grey (2x2) 2 BPL"});
}

TEST(CaptureSourceTest, a_surface_that_fails_to_start_gets_nothing_until_the_next_start) {
  LogCapture capture;
  testing::ScriptedCapture source;
  auto failing = std::make_shared<RecordingSurface>(), unknown = std::make_shared<RecordingSurface>();
  failing->fail_start = true;
  unknown->fail_unknown = true;
  source.AddSurface(failing);
  source.AddSurface(unknown);
  source.session().Start();
  // Neither this frame nor the two calls after it may reach a surface whose Start threw, so the
  // list stays empty.
  source.PresentFrame(3);
  source.SurfaceAboutToStop();
  source.session().Stop();
  EXPECT_TRUE(failing->events.empty());
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning),
            (std::vector<std::string>{"Failed to start surface: camera busy", "Failed to start surface: UNKNOWN ERROR"}));
  // A failure counts for one run: the surface stays registered and is tried again at the next
  // start.
  failing->fail_start = false;
  source.session().Start();
  EXPECT_EQ(failing->events, std::vector<std::string>{"start NV12 (640x480) 0 BPL"});
}

TEST(CaptureSessionTest, start_and_stop_run_once) {
  LogCapture capture;
  testing::ScriptedCapture source;
  // Stopping a session that is not started does not reach DoStop.
  source.session().Stop();
  EXPECT_EQ(source.stops, 0);
  source.session().Start();
  // The repeated start is answered with a warning and does not reach DoStart, so the counter stays
  // at 1.
  source.session().Start();
  EXPECT_EQ(source.starts, 1);
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning),
            std::vector<std::string>{"Trying to start Capture Session when already started"});
  source.session().Stop();
  source.session().Stop();
  EXPECT_EQ(source.stops, 1);
}

TEST(CaptureStreamConfigTest, requested_stream_formats) {
  testing::ScriptedCapture source;
  try {
    source.DoSetRequestedStreamFormat(ColorFormat::YUYV, {1280, 720}, -1);
    FAIL();
  } catch (const RuntimeErrorWithStackTrace& e) {
    EXPECT_STREQ(e.what(), "Invalid requested FPS: -1");
  }
  EXPECT_THROW(source.DoSetRequestedStreamFormat(ColorFormat::YUYV, {1280, 720}, -2.5f), RuntimeErrorWithStackTrace);
  // Both bad rates were refused before the format was touched, so a throwing call leaves the
  // configuration as it was.
  EXPECT_EQ(source.format_requests, 0);
  source.DoSetRequestedStreamFormat(ColorFormat::YUYV, {1280, 720}, 0);
  // A rate a hair below zero is accepted like 0, and it is stored as given, not rounded to 0.
  source.DoSetRequestedStreamFormat(ColorFormat::YUYV, {1280, 720}, -0.000001f);
  EXPECT_EQ(source.fps, -0.000001f);
  EXPECT_EQ(source.DoGetCurrentStreamFormat(), (CaptureStreamFormat{{ColorFormat::YUYV, {1280, 720}}, -0.000001f}));
}

TEST(CaptureTextTest, formats_and_rate_ranges) {
  EXPECT_EQ(ToString(CaptureFormat{ColorFormat::NV12, {1280, 720}}), "NV12 (1280x720)");
  EXPECT_EQ(ToString(CaptureStreamFormat{{ColorFormat::NV12, {1280, 720}}, 29.97f}), "NV12 (1280x720) [29.97] FPS");
  EXPECT_EQ(ToString(CaptureStreamFormat{{ColorFormat::YUYV, {640, 480}}, 30}), "YUYV (640x480) [30] FPS");
  // Equal ends print as one number, and different ends as a range.
  EXPECT_EQ(ToString(FPSRange{30, 30}), "[30]");
  EXPECT_EQ(ToString(FPSRange{15, 30}), "[15-30]");
  EXPECT_EQ(ToString(FPSRange{0, 30}), "[0-30]");
  EXPECT_EQ(ToString(FPSRange{0, 0}), "[0]");
  // The ends differ by about one millionth, which counts as equal, so a single rate is printed.
  EXPECT_EQ(ToString(FPSRange{29.97f, 29.970001f}), "[29.97]");
}

}  // namespace
}  // namespace hvx::video
