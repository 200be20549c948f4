// The state checks of the on-demand frame getter base.
#include <gtest/gtest.h>

#include "hvx/image/frame_getter.hpp"
#include "hvx/image/memory_frame.hpp"

namespace hvx::image {
namespace {

// Stands in for a real source so that the state checks of the base can be seen from outside. The
// counters show whether a public call got through to its hook or was refused before it, and
// start_result lets a test make the source fail to start.
class FakeGetter : public OnDemandFrameGetterBase {
 public:
  bool start_result = true;
  int starts = 0, stops = 0, frames = 0;
  float fps = 0;
  void DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const override { formats = {ColorFormat::NV12}; }
  void DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat) const override { sizes = {{640, 480}}; }

 protected:
  void DoSetFPSHint(float value) override { fps = value; }
  bool DoStart(ColorFormat, const Size&) override {
    ++starts;
    return start_result;
  }
  bool DoGetCurrentFrame(AllocatableFrame&) override {
    ++frames;
    return true;
  }
  void DoStop() override { ++stops; }
};

// Returns the message so that refusals can be compared as text. Other exception types pass through
// and fail the test, and a call that does not throw yields "no error".
std::string LogicError(auto&& call) {
  try {
    call();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(FrameGetterTest, calls_in_the_wrong_state_are_refused) {
  FakeGetter getter;
  MemoryFrame frame;
  EXPECT_FALSE(getter.IsStarted());
  EXPECT_EQ(LogicError([&] { getter.GetCurrentFrame(frame); }), "Cannot get Frame, FrameGetter is not running");
  EXPECT_EQ(LogicError([&] { getter.GetActiveConfig(); }), "Cannot get active Format, FrameGetter is not running");
  // Stopping an idle getter is allowed and does nothing: DoStop is not reached.
  getter.Stop();
  EXPECT_EQ(getter.stops, 0);
  getter.SetFPSHint(30);
  EXPECT_EQ(getter.fps, 30);

  getter.Start(ColorFormat::NV12, {640, 480});
  EXPECT_TRUE(getter.IsStarted());
  EXPECT_EQ(getter.GetActiveConfig(), (video::CaptureFormat{ColorFormat::NV12, {640, 480}}));
  EXPECT_TRUE(getter.GetCurrentFrame(frame));
  EXPECT_EQ(getter.frames, 1);
  // The refusal comes before the hook, which is why starts is still 1 below.
  EXPECT_EQ(LogicError([&] { getter.Start(ColorFormat::NV12, {640, 480}); }), "Cannot start FrameGetter, already running");
  EXPECT_EQ(LogicError([&] { getter.SetFPSHint(15); }), "Cannot set FPS while FrameGetter is running");
  EXPECT_EQ(getter.starts, 1);
  getter.Stop();
  // The second Stop finds the getter idle, so DoStop has run once in total.
  getter.Stop();
  EXPECT_EQ(getter.stops, 1);
  EXPECT_FALSE(getter.IsStarted());
}

TEST(FrameGetterTest, a_source_that_does_not_start_stays_stopped_but_keeps_the_request) {
  FakeGetter getter;
  getter.start_result = false;
  // A false from DoStart is not turned into an exception, so callers have to ask IsStarted() to
  // learn of it.
  getter.Start(ColorFormat::YUYV, {320, 240});
  EXPECT_FALSE(getter.IsStarted());
  EXPECT_EQ(LogicError([&] { getter.GetActiveConfig(); }), "Cannot get active Format, FrameGetter is not running");
  getter.start_result = true;
  // A failed start does not block a later one, and the active configuration is that of the start
  // that worked. Grey is accepted although the fake lists NV12 alone, so Start does not check the
  // request against the supported formats.
  getter.Start(ColorFormat::Grey, {2, 2});
  EXPECT_EQ(getter.starts, 2);
  EXPECT_EQ(getter.GetActiveConfig(), (video::CaptureFormat{ColorFormat::Grey, {2, 2}}));
  std::vector<ColorFormat> formats;
  // Calls through the interface to show that the query works on a const getter.
  static_cast<const IOnDemandFrameGetter&>(getter).DoGetSupportedColorFormats(formats);
  EXPECT_EQ(formats, std::vector<ColorFormat>{ColorFormat::NV12});
}

}  // namespace
}  // namespace hvx::image
