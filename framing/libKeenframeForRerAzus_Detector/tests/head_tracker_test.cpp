// The head tracker on scripted keypoint algorithms, and the adaptive tracker's strategies on real
// textured YUYV frames.
#include "hvx/keen_frame/web_cam/head_tracker.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hvx/core/errors.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/testing/textured_frame.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using Mode = HeadTrackingOptimizationMode;

// The added hour keeps At(0) distinct from a default-constructed time point.
TimePoint At(int ms) { return TimePoint{} + 1h + std::chrono::milliseconds(ms); }

// Gives one point at the search rectangle's centre and records the rectangles asked for.
class RecordingProvider final : public InitialKeypointProvider {
 public:
  // Only a reference is kept, so the vector must outlive the provider.
  explicit RecordingProvider(std::vector<Rect>& asked) : asked_(asked) {}
  bool GetInitialPoints(std::vector<Point>& points, const image::Frame&, const Rect& rect) override {
    asked_.push_back(rect);
    points = {{rect.x + rect.width / 2, rect.y + rect.height / 2}};
    return true;
  }

 private:
  std::vector<Rect>& asked_;
};

// Moves every point by a fixed step, or loses all of them.
class SteppingTracker final : public KeypointTracker {
 public:
  // The returned span views the result member and is valid only until the next call. It holds one
  // entry for each input point, in the same order, with an empty one for a lost point.
  std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame&,
                                              const image::Frame&) override {
    result.clear();
    for (const Point& p : points) {
      result.push_back(lose ? std::nullopt : std::optional<Point>(Point{p.x + step.x, p.y + step.y}));
    }
    return result;
  }
  // The region is ignored, so points move the same way whether or not one is set.
  std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame& a,
                                              const image::Frame& b, const Rect&) override {
    return Track(points, a, b);
  }
  Point step{2, -1};
  bool lose = false;
  std::vector<std::optional<Point>> result;
};

// The scripted provider and tracker never look at pixels; only the size and capture time of these
// frames matter.
image::MemoryFrame Frame(TimePoint time, Size size = {640, 360}) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::Grey, size);
  frame.Fill(0);
  frame.SetCaptureTime(time);
  return frame;
}

// Wires the scripted parts into a real HeadTracker, so the tests exercise its frame cache, timing
// and bookkeeping with exactly predictable motion.
class HeadTrackerTest : public ::testing::Test {
 protected:
  HeadTrackerTest() {
    auto stepping = std::make_unique<SteppingTracker>();
    // Taken before ownership moves away, so a test can switch the loss of points on and off while
    // the tracker is running.
    stepping_ = stepping.get();
    tracker_ = HeadTracker::Create(std::make_unique<CustomObjectTracker>(
        std::move(stepping), std::make_unique<RecordingProvider>(asked_), 10));
  }
  void FeedAndProcess(TimePoint time) {
    tracker_->FeedFrame(Frame(time));
    last_ = tracker_->Process();
  }

  // Declared before tracker_ and therefore destroyed after it, which keeps the provider's
  // reference valid.
  std::vector<Rect> asked_;
  SteppingTracker* stepping_;
  std::unique_ptr<HeadTracker> tracker_;
  HeadsTrackingHistory last_;
};

const Head kHead{{100, 100, 40, 40}, 7};

// Detection results arrive late, so tracking must start on the cached frame the detection was made
// on and replay the newer ones.
TEST_F(HeadTrackerTest, ADetectionOnACachedFrameCatchesUpThroughTheNewerOnes) {
  for (int ms : {0, 33, 66, 99}) FeedAndProcess(At(ms));
  HeadsTrackingHistory history = tracker_->StartTracking(std::span(&kHead, 1), At(0));
  // Keypoints are sought in the middle half of the head: 40 x 40 at (100, 100) shrinks to 20 x 20
  // at (110, 110).
  EXPECT_EQ(asked_, (std::vector<Rect>{{110, 110, 20, 20}}));
  // The frame at 0 ms is only the starting point; the entries cover 33, 66 and 99 ms.
  ASSERT_EQ(history.entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(history.entries[i].time_point, At(33 * (i + 1)));
    ASSERT_EQ(history.entries[i].heads.size(), 1u);
    // Each replayed frame adds one step of (2, -1), so the third entry is at (106, 97). Size and
    // id do not change.
    EXPECT_EQ(history.entries[i].heads[0], (Head{{100.0f + 2 * (i + 1), 100.0f - (i + 1), 40, 40}, 7}));
  }
  EXPECT_EQ(history.time_point, At(99));
  FeedAndProcess(At(132));  // one step further, only the new frame reported
  ASSERT_EQ(last_.entries.size(), 1u);
  // Four steps from the start: 100 + 4 * 2 = 108 and 100 - 4 = 96.
  EXPECT_EQ(last_.entries[0].heads[0].rect, (Rect2f{108, 96, 40, 40}));
}

TEST_F(HeadTrackerTest, ADetectionNewerThanEveryCachedFrameStartsWithTheNextNewEnoughFrame) {
  FeedAndProcess(At(0));
  HeadsTrackingHistory history = tracker_->StartTracking(std::span(&kHead, 1), At(50));
  // No cached frame is as recent as 50 ms, so the head has to wait. The history is empty but still
  // carries the detection's time.
  EXPECT_TRUE(history.entries.empty());
  EXPECT_EQ(history.time_point, At(50));
  EXPECT_TRUE(asked_.empty());
  FeedAndProcess(At(33));  // still older than the detection
  EXPECT_TRUE(asked_.empty());
  // The first frame past 50 ms starts the tracking, which shows as the first request for
  // keypoints.
  FeedAndProcess(At(66));
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(last_.entries.empty());  // started on the newest frame: nothing newer yet
  EXPECT_EQ(last_.time_point, At(66));
  FeedAndProcess(At(99));
  ASSERT_EQ(last_.entries.size(), 1u);
  EXPECT_EQ(last_.entries[0].time_point, At(99));
}

// The far edges are inclusive: 600 + 40 = 640 just fits the width and 320 + 40 = 360 the height,
// while one pixel more is refused.
TEST_F(HeadTrackerTest, AHeadMustLieWhollyInsideTheView) {
  FeedAndProcess(At(0));  // the view becomes (0, 0, 640, 360)
  struct Case {
    Rect2f rect;
    bool starts;
  };
  for (const Case& c : {Case{{600, 100, 40, 40}, true}, Case{{601, 100, 40, 40}, false},
                        Case{{-1, 100, 40, 40}, false}, Case{{0, 320, 40, 40}, true}, Case{{0, 321, 40, 40}, false}}) {
    // Cleared for each case, so the size afterwards tells whether this head alone was accepted.
    asked_.clear();
    const Head head{c.rect, 1};
    tracker_->StartTracking(std::span(&head, 1), At(0));
    EXPECT_EQ(asked_.size(), c.starts ? 1u : 0u) << ToString(c.rect);
  }
}

// Each head is doubled about its centre: the first becomes {80, 80, 80, 80} and the second {280,
// 80, 80, 80}, which unite to {80, 80, 280, 80}.
TEST_F(HeadTrackerTest, TheTrackingRegionUnitesTheHeadsDoubledAndClipsToTheView) {
  const Head two[] = {{{100, 100, 40, 40}, 1}, {{300, 100, 40, 40}, 2}};
  hvx::testing::LogCapture log;
  EXPECT_EQ(tracker_->SetTrackingRoi(two), std::nullopt);  // the view is not known yet
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            (std::vector<std::string>{"Unable to set tracking ROI, frame size not known"}));
  tracker_->SetFullFrameView({0, 0, 640, 360});
  EXPECT_EQ(tracker_->SetTrackingRoi(two), (Rect{80, 80, 280, 80}));
  const Head border{{620, 340, 40, 40}, 1};
  // Doubling gives {600, 320, 80, 80}, and clipping to 640 x 360 leaves 40 x 40.
  EXPECT_EQ(tracker_->SetTrackingRoi(std::span(&border, 1)), (Rect{600, 320, 40, 40}));
  EXPECT_EQ(tracker_->SetTrackingRoi({}), std::nullopt);
}

TEST_F(HeadTrackerTest, AHeadWhoseKeypointsAreAllLostIsDropped) {
  for (int ms : {0, 33}) FeedAndProcess(At(ms));
  tracker_->StartTracking(std::span(&kHead, 1), At(33));
  stepping_->lose = true;
  FeedAndProcess(At(66));
  EXPECT_TRUE(last_.entries.empty());
  // The history is stamped with the newest frame even when there is no head left to report.
  EXPECT_EQ(last_.time_point, At(66));
  // Points could be followed again from here on, but the dropped head stays gone because no new
  // StartTracking brings it back.
  stepping_->lose = false;
  FeedAndProcess(At(99));
  EXPECT_TRUE(last_.entries.empty());
}

// The kept points move by 2, 4 and 3 in x and by -1 in y. The mean (3, -1) takes the box from (10,
// 10) to (13, 9).
TEST(TrackableHeadTest, TheBoxMovesByTheMeanOfTheKeptKeypointsAndKeepsItsSize) {
  TrackableHead head;
  head.positions.push_back({10, 10, 40, 40});
  head.keypoints.assign({{0, 0}, {10, 0}, {20, 0}, {30, 0}});
  head.tracked_keypoints.assign({Point{2, -1}, Point{14, -1}, std::nullopt, Point{33, -1}});
  TrackedObjectTrait<TrackableHead>::CalculateNewPositionUsingNewTracking(head);
  ASSERT_EQ(head.positions.size(), 2u);
  EXPECT_EQ(head.positions[1], (Rect2f{13, 9, 40, 40}));
  // Surviving keypoints take their new positions and the lost one is removed, so the next step
  // starts from three points.
  EXPECT_EQ(std::vector<Point>(head.keypoints.begin(), head.keypoints.end()),
            (std::vector<Point>{{2, -1}, {14, -1}, {33, -1}}));
  EXPECT_EQ(ToString(head), ToString(Rect2f{13, 9, 40, 40}) + " id 0");
  // With no position recorded there is no rectangle to print.
  EXPECT_EQ(ToString(TrackableHead{7, {}, {}, {}, {}}), "not tracked id 7");
}

// The first argument is the frame rate. A mean of 50 ms allows 20 steps a second, half of that is
// 10, and a rate above 10 moves on to the next mode.
TEST(AdaptiveHeadTrackingTest, TheModeAdvancesWhenTrackingTakesMoreThanHalfAFrameInterval) {
  const Mode modes[] = {Mode::ScaleDown2x, Mode::ScaleDown2xWithLimitRoi, Mode::ScaleDown4x};
  // A single sample makes the mean equal to the given duration.
  auto stats = [](std::chrono::nanoseconds mean) {
    stats::StatsCollector<std::chrono::nanoseconds> s;
    s.Add(mean);
    return s;
  };
  auto handler = AdaptiveHeadTrackingOptimizationHandler::Create(modes);
  EXPECT_EQ(handler->GetCurrentOptimizationMode(), Mode::ScaleDown2x);
  EXPECT_FALSE(handler->HasStrategyChanged(15.0f, stats(20ms)));   // 15 < 25
  EXPECT_FALSE(handler->HasStrategyChanged(12.5f, stats(40ms)));   // exactly half
  // Without a frame rate, or without any timing samples as in the next call, there is nothing to
  // judge and the mode stays.
  EXPECT_FALSE(handler->HasStrategyChanged(std::nullopt, stats(50ms)));
  EXPECT_FALSE(handler->HasStrategyChanged(15.0f, {}));
  EXPECT_TRUE(handler->HasStrategyChanged(15.0f, stats(50ms)));    // 15 > 10
  EXPECT_EQ(handler->GetCurrentOptimizationMode(), Mode::ScaleDown2xWithLimitRoi);
  // One call advances by one mode only, even when the load would justify more.
  EXPECT_TRUE(handler->HasStrategyChanged(15.0f, stats(50ms)));
  EXPECT_EQ(handler->GetCurrentOptimizationMode(), Mode::ScaleDown4x);
  // The end of the list is final: there is no wrap-around, however slow tracking becomes.
  EXPECT_FALSE(handler->HasStrategyChanged(100.0f, stats(500ms)));  // the last mode
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([] { AdaptiveHeadTrackingOptimizationHandler::Create({}); }),
            "AdaptiveHeadTrackingOptimizationHandler: no optimization modes provided");
}

TEST(AdaptiveHeadTrackingTest, ModeTextsAndUnknownModes) {
  EXPECT_EQ(ToString(Mode::ScaleDown2xWithLimitRoi), "ScaleDown2xWithLimitRoi");
  EXPECT_EQ(ToString(Mode::None), "None");
  // A value outside the enumerators is printed as its number, and the error below reuses that
  // text.
  EXPECT_EQ(ToString(static_cast<Mode>(9)), "HeadTrackingOptimizationMode(9)");
  const Mode bad[] = {static_cast<Mode>(7)};
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>(
                [&] { CreateOptimizationStrategies(bad, std::make_shared<CpuYuvFrameCropper>(), {0, 0, 1280, 720}); }),
            "CreateOptimizationStrategies: unhandled optimization modeHeadTrackingOptimizationMode(7)");
}

// Records what the adaptive tracker hands the head tracker.
class RecordingHeadTracker final : public HeadTracker {
 public:
  // Ignores the time and answers with the canned reply, as Process does, so a test sets reply
  // first.
  HeadsTrackingHistory StartTracking(std::span<const Head> heads, TimePoint) override {
    started.assign(heads.begin(), heads.end());
    return reply;
  }
  void FeedFrame(const image::Frame& frame) override { fed = frame.size(); }
  HeadsTrackingHistory Process() override { return reply; }
  std::optional<Rect> SetTrackingRoi(std::span<const Head> heads) override {
    roi_heads.assign(heads.begin(), heads.end());
    return std::nullopt;
  }
  void SetFullFrameView(Rect view) override { views.push_back(view); }
  void Reset() override { ++resets; }

  std::vector<Head> started;
  std::vector<Head> roi_heads;
  std::vector<Rect> views;
  Size fed;
  int resets = 0;
  HeadsTrackingHistory reply;
};

TEST(AdaptiveHeadTrackingTest, ScaleDownStrategiesHalveOnTheWayInAndDoubleOnTheWayOut) {
  auto recording = std::make_unique<RecordingHeadTracker>();
  // These references are taken before ownership moves into the adaptive tracker and stay usable
  // for as long as it lives.
  RecordingHeadTracker& head_tracker = *recording;
  const Mode modes[] = {Mode::ScaleDown2x, Mode::ScaleDown2xWithLimitRoi};
  auto metric = std::make_unique<perf::RepeatedEventDuration>("HeadTrackingProcessing", 5);
  perf::RepeatedEventDuration& processing = *metric;
  auto tracker = AdaptiveHeadTracker::Create(
      std::move(recording), std::move(metric), AdaptiveHeadTrackingOptimizationHandler::Create(modes),
      CreateOptimizationStrategies(modes, std::make_shared<CpuYuvFrameCropper>(), {0, 0, 1280, 720}));
  // The reply is in the halved coordinates the inner tracker works in, so {52, 26, 20, 15} must
  // reach the caller as {104, 52, 40, 30}.
  head_tracker.reply.entries.push_back({At(10), {}});
  head_tracker.reply.entries[0].heads.push_back({{52, 26, 20, 15}, 3});
  const Head head{{100, 50, 40, 30}, 3};
  // No frame rate is given, which rules out a change of mode in this first call.
  HeadsTrackingHistory history = tracker->StartTracking(std::span(&head, 1), At(0), std::nullopt);
  EXPECT_EQ(head_tracker.started, (std::vector<Head>{{{50, 25, 20, 15}, 3}}));
  EXPECT_EQ(history.entries[0].heads[0], (Head{{104, 52, 40, 30}, 3}));
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::YUYV, {1280, 720});
  tracker->FeedFrame(frame);
  EXPECT_EQ(head_tracker.fed, (Size{640, 360}));
  EXPECT_EQ(tracker->Process().entries[0].heads[0], (Head{{104, 52, 40, 30}, 3}));
  EXPECT_EQ(processing.GetFullStats().count(), 1u);

  // A slow step at 30 frames a second: the region strategy takes over before these heads are used.
  ManualClock clock;
  // With the manual clock in place the marked step lasts exactly 50 ms, whatever the speed of the
  // machine.
  ScopedClock in_place(clock);
  // Drops the sample from the Process call above, so the mean is that of the slow step alone.
  processing.Reset();
  processing.MarkStart();
  clock.Advance(50ms);
  processing.MarkEnd();
  // A mean of 50 ms sets the limit at 10 frames a second, and 30 exceeds it, so the mode changes
  // within this call.
  tracker->StartTracking(std::span(&head, 1), At(100), 30.0f);
  EXPECT_EQ(head_tracker.resets, 1);
  // One view from each strategy; both halve the 1280 x 720 frame.
  EXPECT_EQ(head_tracker.views, (std::vector<Rect>{{0, 0, 640, 360}, {0, 0, 640, 360}}));
  EXPECT_EQ(head_tracker.roi_heads, (std::vector<Head>{{{52, 26, 20, 15}, 3}}));  // the last entry, scaled
  // Old timings are discarded with the change, so the new mode is judged by its own speed.
  EXPECT_EQ(processing.GetFullStats().count(), 0u);
  HeadsTrackingHistory empty;
  head_tracker.reply = empty;
  head_tracker.roi_heads.clear();
  EXPECT_TRUE(tracker->Process().entries.empty());
  EXPECT_TRUE(head_tracker.roi_heads.empty());  // an empty history leaves the region as it was
}

// A 1280 × 720 YUYV frame: grey, with a textured patch whose corner is at (x, y).
image::MemoryFrame TexturedFrame(TimePoint time, int x, int y) {
  return hvx::testing::TexturedYuyvFrame({1280, 720}, x, y, time);
}

// Uses the real optical flow and corner detection instead of scripted motion, so the result is
// checked within a tolerance rather than exactly.
TEST(AdaptiveHeadTrackingTest, AMovedTextureIsRecoveredWithinAPixelOfTheFrameEachStrategyTracksOn) {
  struct Case {
    Mode mode;
    float tolerance;  // one pixel of the tracked frame, at full size
  };
  // Frames arrive as they are taken: a scaled copy is stamped with the clock's now.
  ManualClock clock;
  ScopedClock in_place(clock);
  auto feed = [&](AdaptiveHeadTracker& tracker, TimePoint time, int x, int y) {
    clock.Set(time);
    tracker.FeedFrame(TexturedFrame(time, x, y));
  };
  for (const Case& c : {Case{Mode::None, 1}, Case{Mode::ScaleDown2x, 2}, Case{Mode::ScaleDown4x, 4}}) {
    const Mode modes[] = {c.mode};
    auto tracker = AdaptiveHeadTracker::Create(
        HeadTracker::Create(std::make_unique<CustomObjectTracker>(
            CreateOpticalFlowTracker({25, 10, 0.03}), CreateHarrisPointProvider({100, 0.1, 7.0, 7}), 10)),
        std::make_unique<perf::RepeatedEventDuration>("HeadTrackingProcessing", 5),
        AdaptiveHeadTrackingOptimizationHandler::Create(modes),
        CreateOptimizationStrategies(modes, std::make_shared<CpuYuvFrameCropper>(), {0, 0, 1280, 720}));
    int x = 500, y = 200;
    feed(*tracker, At(0), x, y);
    // The first frame must be in the cache before StartTracking refers to its time.
    tracker->Process();
    // The head is placed 40 pixels in from the patch's corner and therefore moves with the
    // texture.
    const Head head{{static_cast<float>(x + 40), static_cast<float>(y + 40), 160, 160}, 1};
    tracker->StartTracking(std::span(&head, 1), At(0), std::nullopt);
    // The moves add up: the corner goes from (500, 200) to (506, 196), (498, 202) and (510, 210).
    // The tolerance is the same for every step, so errors must not build up.
    for (auto [dx, dy, ms] : {std::tuple{6, -4, 33}, std::tuple{-8, 6, 66}, std::tuple{12, 8, 99}}) {
      x += dx, y += dy;
      feed(*tracker, At(ms), x, y);
      HeadsTrackingHistory history = tracker->Process();
      // Each call reports just the newly fed frame. This also guards the indexing on the next
      // line.
      ASSERT_EQ(history.entries.size(), 1u) << ToString(c.mode);
      const Rect2f& tracked = history.entries[0].heads[0].rect;
      EXPECT_NEAR(tracked.x, x + 40, c.tolerance) << ToString(c.mode);
      EXPECT_NEAR(tracked.y, y + 40, c.tolerance) << ToString(c.mode);
      // Tracking only shifts the box, so the width survives scaling down and up again almost
      // exactly.
      EXPECT_NEAR(tracked.width, 160, 0.01f);
    }
  }
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
