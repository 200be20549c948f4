// Camera frame getters: the camera defaults, the proxies' forwarding to the wrapped getter's own
// checks, and the fixed-position wrapper.
#include <gtest/gtest.h>

#include <stdexcept>

#include "hvx/core/errors.hpp"
#include "hvx/image/camera_frame_getter.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::image {
namespace {

// A plain source that records what reached it.
class Source : public OnDemandFrameGetterBase {
 public:
  bool start_result = true, frame_result = true;
  std::vector<std::string> calls;
  void DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const override { formats = {ColorFormat::NV12, ColorFormat::YUYV}; }
  void DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat format) const override {
    sizes = format == ColorFormat::NV12 ? std::vector<Size>{{1920, 1080}} : std::vector<Size>{{640, 480}, {320, 240}};
  }

 protected:
  void DoSetFPSHint(float fps) override { calls.push_back("fps " + std::to_string(static_cast<int>(fps))); }
  bool DoStart(ColorFormat, const Size& size) override {
    calls.push_back("start " + std::to_string(size.width));
    return start_result;
  }
  video::CaptureFormat DoGetActiveConfig() const override { return {ColorFormat::YUYV, {320, 240}}; }
  bool DoGetCurrentFrame(AllocatableFrame&) override {
    calls.push_back("frame");
    return frame_result;
  }
  void DoStop() override { calls.push_back("stop"); }
};

// A camera that says when a frame may be asked for and, separately, whether frames are decent.
class Camera : public CameraFrameGetter {
 public:
  bool requestable = true;
  bool decent_override = false, decent = true;
  bool can_frame_be_requested() const override { return requestable; }
  bool is_frame_decent() const override { return decent_override ? decent : CameraFrameGetter::is_frame_decent(); }
  void DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const override { formats = {ColorFormat::Grey}; }
  void DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat) const override { sizes = {{2, 2}}; }
  int frames = 0;

 protected:
  void DoSetFPSHint(float) override {}
  bool DoStart(ColorFormat, const Size&) override { return true; }
  bool DoGetCurrentFrame(AllocatableFrame&) override { return ++frames % 2 == 1; }
  void DoStop() override {}
};

TEST(CameraFrameGetterTest, empty_getters_give_empty_wrappers) {
  EXPECT_EQ(MakeFixedPositionCameraFrameGetter(std::shared_ptr<IOnDemandFrameGetter>(), PTZ{}), nullptr);
  EXPECT_EQ(MakeFixedPositionCameraFrameGetter(std::shared_ptr<CameraFrameGetter>(), PTZ{}), nullptr);
}

TEST(CameraFrameGetterTest, fixed_position_writes_its_ptz_also_when_no_frame_comes) {
  auto source = std::make_shared<Source>();
  const PTZ position{10.5f, -3.25f, 2.0f};
  auto getter = MakeFixedPositionCameraFrameGetter(std::shared_ptr<IOnDemandFrameGetter>(source), position);
  ASSERT_NE(getter, nullptr);
  EXPECT_FALSE(getter->IsStarted());
  MemoryFrame frame;
  PTZ ptz{1, 2, 3};
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { getter->GetCurrentFrame(frame, ptz); }),
            "Cannot get Frame, FrameGetter is not running");
  EXPECT_EQ(ptz, (PTZ{1, 2, 3}));
  EXPECT_TRUE(source->calls.empty());

  getter->Start(ColorFormat::NV12, {1920, 1080});
  EXPECT_TRUE(getter->IsStarted());
  EXPECT_TRUE(source->IsStarted());
  EXPECT_TRUE(getter->GetCurrentFrame(frame, ptz));
  EXPECT_EQ(ptz, position);
  source->frame_result = false;
  ptz = {};
  EXPECT_FALSE(getter->GetCurrentFrame(frame, ptz));
  EXPECT_EQ(ptz, position);
  EXPECT_TRUE(getter->can_frame_be_requested());
  EXPECT_TRUE(getter->is_frame_decent());
  EXPECT_EQ(source->calls, (std::vector<std::string>{"start 1920", "frame", "frame"}));
}

TEST(CameraFrameGetterTest, the_proxy_forwards_every_hook_and_keeps_the_wrapped_checks) {
  auto source = std::make_shared<Source>();
  auto getter = MakeFixedPositionCameraFrameGetter(std::shared_ptr<IOnDemandFrameGetter>(source), PTZ{});
  std::vector<ColorFormat> formats;
  getter->DoGetSupportedColorFormats(formats);
  EXPECT_EQ(formats, (std::vector<ColorFormat>{ColorFormat::NV12, ColorFormat::YUYV}));
  std::vector<Size> sizes;
  getter->DoGetSupportedResolutions(sizes, ColorFormat::YUYV);
  EXPECT_EQ(sizes, (std::vector<Size>{{640, 480}, {320, 240}}));

  getter->SetFPSHint(25);
  source->start_result = false;
  getter->Start(ColorFormat::YUYV, {640, 480});
  EXPECT_FALSE(getter->IsStarted());  // the wrapped getter did not start, so neither did the proxy
  source->start_result = true;
  getter->Start(ColorFormat::YUYV, {640, 480});
  EXPECT_TRUE(getter->IsStarted());
  // The wrapped getter answers for the active format, not what the proxy recorded.
  EXPECT_EQ(getter->GetActiveConfig(), (video::CaptureFormat{ColorFormat::YUYV, {320, 240}}));
  MemoryFrame frame;
  EXPECT_TRUE(getter->GetCurrentFrame(frame));

  // Starting the wrapped getter behind the proxy's back: its own check refuses the proxy's start.
  getter->Stop();
  EXPECT_FALSE(source->IsStarted());
  source->Start(ColorFormat::NV12, {1, 1});
  EXPECT_EQ(hvx::testing::ErrorOf<std::logic_error>([&] { getter->Start(ColorFormat::NV12, {2, 2}); }),
            "Cannot start FrameGetter, already running");
  EXPECT_FALSE(getter->IsStarted());
  getter->Stop();  // not started: the wrapped getter is left alone
  EXPECT_TRUE(source->IsStarted());
  EXPECT_EQ(source->calls, (std::vector<std::string>{"fps 25", "start 640", "start 640", "frame", "stop", "start 1"}));
}

TEST(CameraFrameGetterTest, over_a_camera_the_camera_answers_and_outlives_the_wrapper) {
  auto camera = std::make_shared<Camera>();
  auto getter = MakeFixedPositionCameraFrameGetter(std::shared_ptr<CameraFrameGetter>(camera), PTZ{1, 1, 1});
  struct Case {
    bool requestable, decent_override, decent;
    bool expected_requestable, expected_decent;
  };
  const Case cases[] = {
      {true, false, false, true, true},
      {false, false, true, false, false},  // the default decent follows the camera's requestable
      {true, true, false, true, false},
      {false, true, true, false, true},
  };
  for (const auto& c : cases) {
    camera->requestable = c.requestable;
    camera->decent_override = c.decent_override;
    camera->decent = c.decent;
    EXPECT_EQ(getter->can_frame_be_requested(), c.expected_requestable);
    EXPECT_EQ(getter->is_frame_decent(), c.expected_decent);
  }
  std::vector<ColorFormat> formats;
  getter->DoGetSupportedColorFormats(formats);
  EXPECT_EQ(formats, std::vector<ColorFormat>{ColorFormat::Grey});
  getter->Start(ColorFormat::Grey, {2, 2});
  EXPECT_TRUE(camera->IsStarted());
  MemoryFrame frame;
  PTZ ptz;
  EXPECT_TRUE(getter->GetCurrentFrame(frame, ptz));
  EXPECT_FALSE(getter->GetCurrentFrame(frame, ptz));
  EXPECT_EQ(ptz, (PTZ{1, 1, 1}));

  std::weak_ptr<PtzCameraFrameGetter> wrapper = getter;
  EXPECT_EQ(camera.use_count(), 3);  // both members of the wrapper hold it
  getter.reset();
  EXPECT_TRUE(wrapper.expired());
  EXPECT_EQ(camera.use_count(), 1);
  EXPECT_EQ(camera->frames, 2);
}

// A PTZ camera of a daemon: its two-argument hook is what the public call reaches, and a plain
// proxy over a plain source answers the camera questions with the defaults.
class PtzCamera : public PtzCameraFrameGetter {
 public:
  void DoGetSupportedColorFormats(std::vector<ColorFormat>&) const override {}
  void DoGetSupportedResolutions(std::vector<Size>&, ColorFormat) const override {}

 protected:
  void DoSetFPSHint(float) override {}
  bool DoStart(ColorFormat, const Size&) override { return true; }
  bool DoGetCurrentFrame(AllocatableFrame&) override { return false; }
  bool DoGetCurrentFrame(AllocatableFrame&, PTZ& ptz) override {
    ptz = {5, 6, 7};
    return true;
  }
  void DoStop() override {}
};

TEST(CameraFrameGetterTest, a_ptz_camera_and_the_plain_proxy) {
  PtzCamera camera;
  camera.Start(ColorFormat::NV12, {4, 4});
  MemoryFrame frame;
  PTZ ptz;
  EXPECT_TRUE(camera.GetCurrentFrame(frame, ptz));
  EXPECT_EQ(ptz, (PTZ{5, 6, 7}));
  EXPECT_FALSE(camera.GetCurrentFrame(frame));

  auto source = std::make_shared<Source>();
  CameraFrameGetterProxy proxy(source);
  EXPECT_TRUE(proxy.can_frame_be_requested());
  EXPECT_TRUE(proxy.is_frame_decent());
  proxy.Start(ColorFormat::NV12, {8, 8});
  source->frame_result = false;
  EXPECT_FALSE(proxy.GetCurrentFrame(frame));
  proxy.Stop();
  EXPECT_FALSE(source->IsStarted());
  EXPECT_EQ(source->calls, (std::vector<std::string>{"start 8", "frame", "stop"}));
}

}  // namespace
}  // namespace hvx::image
