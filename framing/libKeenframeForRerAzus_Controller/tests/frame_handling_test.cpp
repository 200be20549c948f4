// Frame routing, frame-context translation and the crop handler's settings.
#include "hvx/keen_frame/web_cam/frame_handling.hpp"

#include <gtest/gtest.h>

#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/steady_clock.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

// Counts the frames that reach it and ignores their content and ROI, so a test can tell from two
// counters which way the dispatcher sent a frame.
class CountingConsumer final : public FrameWithContextConsumer {
 public:
  void FeedFrame(const image::Frame&, const std::optional<Rect>&) override { ++frames; }
  int frames = 0;
};

// The ROI picks the route: a frame without one goes to both consumers, a frame with one goes to
// the tracker alone. After Start the two feeds therefore take the detector from 1 to 2 and the
// tracker from 0 to 2.
TEST(FrameDispatcherTest, RoutesByRoiAndStartedState) {
  CountingConsumer detector, tracker;
  FrameDispatcher dispatcher(detector, tracker);
  image::MemoryFrame frame;
  const std::optional<Rect> roi = Rect{0, 0, 640, 360};
  dispatcher.FeedFrame(frame, std::nullopt);
  // The direct call passes by the started state, which is why the detector counts 1 while the
  // FeedFrame before it is dropped.
  dispatcher.FeedFrameToHeadDetector(frame, roi);
  EXPECT_EQ(detector.frames, 1);  // only the direct one before Start
  EXPECT_EQ(tracker.frames, 0);
  dispatcher.Start();
  dispatcher.FeedFrame(frame, std::nullopt);
  dispatcher.FeedFrame(frame, roi);
  EXPECT_EQ(detector.frames, 2);
  EXPECT_EQ(tracker.frames, 2);
  // Disabling the tracker stops only the frames that carry an ROI. The frame without one still
  // raises both counters to 3.
  dispatcher.EnableHeadTracker(false);
  dispatcher.FeedFrame(frame, roi);            // reaches no one
  dispatcher.FeedFrame(frame, std::nullopt);   // both, the tracker disabled or not
  EXPECT_EQ(detector.frames, 3);
  EXPECT_EQ(tracker.frames, 3);
  dispatcher.Stop();
  dispatcher.FeedFrame(frame, std::nullopt);
  EXPECT_EQ(detector.frames, 3);
}

// The translator first widens or heightens the ROI to the frame's 16:9, keeping its left top
// corner, then scales by fitted size over frame size. ToFrameContext is the inverse, so each case
// is also sent back and compared with its start.
TEST(FrameContextTranslatorTest, RoisAreFittedToTheFramesAspectRatio) {
  FrameContextTranslator translator({1280, 720});
  struct Case {
    Rect roi;
    Rect2f in_context;
    Rect2f in_full_view;
  };
  // The first ROI is too flat, so its height grows from 240 to 640 * 9 / 16 = 360. The second is
  // too narrow, so its width grows to 400 * 16 / 9 = 711.1, held as the whole number 711. The
  // third already fits and gives a scale of 640 / 1280 = 0.5, so x 640 becomes 320 and width 128
  // becomes 64.
  for (const Case& c : {Case{{320, 180, 640, 240}, {0, 0, 1280, 720}, {320, 180, 640, 360}},
                        Case{{100, 50, 400, 400}, {0, 0, 1280, 720}, {100, 50, 711, 400}},
                        Case{{0, 0, 640, 360}, {640, 360, 128, 72}, {320, 180, 64, 36}}}) {
    Rect2f r = c.in_context;
    translator.ToFullFrameView(std::span(&r, 1), c.roi);
    EXPECT_NEAR(r.x, c.in_full_view.x, 1e-3);
    EXPECT_NEAR(r.y, c.in_full_view.y, 1e-3);
    EXPECT_NEAR(r.width, c.in_full_view.width, 1e-3);
    EXPECT_NEAR(r.height, c.in_full_view.height, 1e-3);
    Head head{r, 4};
    translator.ToFrameContext(std::span(&head, 1), c.roi);
    // The way back has a wider tolerance than the way out, since it divides what was already
    // rounded as a float. The head's id must pass through untouched.
    EXPECT_NEAR(head.rect.x, c.in_context.x, 1e-2);
    EXPECT_NEAR(head.rect.width, c.in_context.width, 1e-2);
    EXPECT_EQ(head.id, 4u);
  }
  // Without an ROI the frame is the full view, so both directions must leave the rectangle exactly
  // as it was.
  Rect2f unchanged{1, 2, 3, 4};
  translator.ToFullFrameView(std::span(&unchanged, 1), std::nullopt);
  translator.ToFrameContext(std::span(&unchanged, 1), std::nullopt);
  EXPECT_EQ(unchanged, (Rect2f{1, 2, 3, 4}));
}

// Records what the crop handler asks of its navigator.
class RecordingNavigator final : public Navigator {
 public:
  Rect UpdateDetection(const HeadsPosition&) override { return next_crop; }
  void UpdateTracking(const HeadsPosition&) override { ++trackings; }
  void AnimationFinished() override { ++animations_finished; }
  void SetIdealCropExpand(const config::RectExpand& e) override { expand = e; }
  // Returns the same centred square for whatever ratio is asked: (1280 - 720) / 2 = 280 on the
  // left. Tests can thus tell the navigator's answer from a crop the handler worked out itself.
  Rect SetCropAspectRatio(std::optional<float>) override { return {280, 0, 720, 720}; }
  RacersScores GetAccumulatedScores() override { return {}; }
  std::span<const RacersScoresData> GetRacersScoresData() override { return {}; }
  void SetFramingSpeed(config::FramingSpeed) override {}
  void SetMaxZoom(float) override {}
  void SetMinZoom(float z) override { min_zoom = z; }
  Size GetFullFrameSize() const override { return {1280, 720}; }
  void ForceReframing() override {}

  // Starts equal to the full frame, so a detection changes nothing until a test sets another crop.
  Rect next_crop{0, 0, 1280, 720};
  config::RectExpand expand;
  float min_zoom = 0;
  int trackings = 0;
  int animations_finished = 0;
};

// Puts a CropHandler over a RecordingNavigator. The handler owns the navigator, so navigator_ is a
// plain pointer taken before the move and is valid only as long as handler_ lives.
class CropHandlerTest : public ::testing::Test {
 protected:
  CropHandlerTest() {
    auto navigator = std::make_unique<RecordingNavigator>();
    navigator_ = navigator.get();
    // Built in the constructor body, when reported_ already exists, because the handler calls the
    // report callback while it is being constructed.
    handler_ = std::make_unique<CropHandler>(std::move(navigator), Animator::Create({0, 0, 1280, 720}),
                                             [this](Rect r) { reported_.push_back(r); });
  }
  RecordingNavigator* navigator_;
  std::unique_ptr<CropHandler> handler_;
  std::vector<Rect> reported_;
};

// A crop is reported only when it differs from the accepted one: the first detection returns the
// full frame again and leaves one report, the second returns a new crop and adds another. Of the
// PTZ changes, only the end of a movement is passed on as AnimationFinished.
TEST_F(CropHandlerTest, TheFullFrameIsReportedOnceAtConstructionAndEqualCropsNeitherReportNorAnimate) {
  EXPECT_EQ(reported_, (std::vector<Rect>{{0, 0, 1280, 720}}));
  handler_->UpdateDetection({{}, {}, {}});
  EXPECT_EQ(reported_.size(), 1u);
  navigator_->next_crop = {492, 262, 256, 144};
  handler_->UpdateDetection({{}, Timecode{}, {}});
  EXPECT_EQ(reported_.back(), (Rect{492, 262, 256, 144}));
  EXPECT_EQ(handler_->GetAcceptedCrop(), (Rect{492, 262, 256, 144}));
  handler_->UpdateTracking({{}, {}, {}});
  EXPECT_EQ(navigator_->trackings, 1);
  handler_->OnPtzChange(true);
  EXPECT_EQ(navigator_->animations_finished, 0);
  handler_->OnPtzChange(false);
  EXPECT_EQ(navigator_->animations_finished, 1);
}

TEST_F(CropHandlerTest, AspectRatioAndResetTakeEffectAtOnceWithoutAReport) {
  handler_->SetCropAspectRatio(1.0f);
  EXPECT_EQ(handler_->GetAcceptedCrop(), (Rect{280, 0, 720, 720}));
  // Asking at time zero and at 99999 ms gives the same square, which shows that the new ratio is
  // not animated.
  EXPECT_EQ(handler_->GetCrop(Timecode{}), (Rect{280, 0, 720, 720}));
  EXPECT_EQ(handler_->GetCrop(Timecode::FromMs(99999)), (Rect{280, 0, 720, 720}));
  EXPECT_EQ(handler_->GetCropAspectRatio(), 1.0f);
  handler_->ResetCrop();
  EXPECT_EQ(handler_->GetAcceptedCrop(), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(handler_->GetCrop(Timecode{}), (Rect{0, 0, 1280, 720}));
  // The one report is that of the construction; neither the ratio nor the reset added to it.
  EXPECT_EQ(reported_.size(), 1u);
}

// The handler keeps the base expansion and scales it by level. Closer multiplies bottom and sides
// by 0.65 (0.8 to 0.52, 1.8 to 1.17) and Further takes sides times 1.25 (1.8 to 2.25). Normal
// gives the base back exactly, so levels do not build on one another.
TEST_F(CropHandlerTest, TheFramingLevelAdjustsTheExpansionAndTheMinimumZoom) {
  const config::RectExpand base{0.125f, 0.8f, 1.8f};
  handler_->SetFramingLevel(config::FramingLevel::Closer);
  EXPECT_FLOAT_EQ(navigator_->min_zoom, 1.25f);
  handler_->SetIdealCropExpand(base);
  // SetIdealCropExpand hands the navigator the base as given even though Closer is in force; the
  // scaled values show in GetIdealCropExpand, and reach the navigator when SetFramingLevel is
  // called.
  EXPECT_EQ(navigator_->expand, base);  // unadjusted
  const config::RectExpand closer = handler_->GetIdealCropExpand();
  EXPECT_FLOAT_EQ(closer.bottom, 0.52f);
  EXPECT_FLOAT_EQ(closer.sides, 1.17f);
  handler_->SetFramingLevel(config::FramingLevel::Further);
  EXPECT_FLOAT_EQ(navigator_->min_zoom, 1.0f);
  EXPECT_FLOAT_EQ(navigator_->expand.sides, 2.25f);
  handler_->SetFramingLevel(config::FramingLevel::Normal);
  EXPECT_FLOAT_EQ(navigator_->min_zoom, 1.125f);
  EXPECT_EQ(handler_->GetIdealCropExpand(), base);
  // Zero is a marker here: a value outside the enum must leave it standing.
  navigator_->min_zoom = 0;
  handler_->SetFramingLevel(static_cast<config::FramingLevel>(9));
  EXPECT_EQ(navigator_->min_zoom, 0);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam

namespace hvx::keen_frame::web_cam {
namespace {

// The crop handler over the navigator the daemon's settings give, its accepted crops turned into
// the camera's PTZ as the daemon does.
TEST(CropHandlerChainTest, TheDaemonsSettingsFollowAMovedHeadAfterTheCameraReportsItsMovementEnded) {
  using namespace std::chrono_literals;
  // Declared before the ScopedClock that refers to it, so that it is destroyed after it.
  ManualClock clock;
  ScopedClock in_place(clock);
  const config::Settings settings = config::CreateDefaultSettings(
      config::DefaultSettingsResolution, config::DefaultSettingsResolution, 1.7777778f, config::OperationMode::Sniff);
  // The callback uses written and converter by reference and already runs during the handler's
  // construction, so both must be declared before the handler.
  std::vector<PTZ> written;
  const PTZCropConverter converter(config::DefaultSettingsResolution, {{-10, 10, 1, 0}, {-10, 10, 1, 0}, {100, 500, 1, 100}});
  CropHandler handler(CreateNavigatorFromSettings(settings, {}), Animator::Create({0, 0, 1280, 720}),
                      [&](Rect crop) { written.push_back(converter.CalcPTZ(crop)); });
  handler.SetIdealCropExpand(settings.ideal_crop_expand);
  handler.SetCropAspectRatio(settings.crop_aspect_ratio);
  handler.SetAnimationTime(settings.animation_time);
  // Each call moves the clock on by one second before it reports a 40 x 40 head at x, so the
  // detections are one second apart.
  auto detect = [&](float x) {
    clock.Advance(1s);
    HeadsPosition position{clock.Now(), Timecode::FromSteadyClock(clock.Now()), {}};
    position.heads.push_back({x, 300, 40, 40});
    handler.UpdateDetection(position);
    return handler.GetAcceptedCrop();
  };
  // The crop is centred on the head horizontally: 600 + 20 = 620 = 492 + 128.
  EXPECT_EQ(detect(600), (Rect{492, 262, 256, 144}));
  EXPECT_EQ(handler.GetCrop(Timecode::FromSteadyClock(clock.Now())), (Rect{492, 262, 256, 144}));
  // Tells the handler that the camera is at rest after the first crop, before the head moves
  // again.
  handler.OnPtzChange(false);
  EXPECT_EQ(detect(610), (Rect{492, 262, 256, 144}));  // 10 px: never
  EXPECT_EQ(detect(900), (Rect{492, 262, 256, 144}));  // disbalance 0.65 after one second
  // The second detection at 900, one second after the first, moves the crop: 900 + 20 = 920 = 792
  // + 128.
  EXPECT_EQ(detect(900), (Rect{792, 262, 256, 144}));
  // One PTZ for each reported crop: the full frame at construction, then the two moves. A width of
  // 256 is a fifth of 1280, hence zoom 500 against 100. Tilt stays at 1 because y stays at 262,
  // while pan goes from 0 to 5.
  EXPECT_EQ(written, (std::vector<PTZ>{{0, 0, 100}, {0, 1, 500}, {5, 1, 500}}));
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
