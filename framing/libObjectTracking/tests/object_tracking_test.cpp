// The frame history, the tracking steps over it, and the corner and optical-flow algorithms on
// real textured frames.
#include "hvx/keen_frame/object_tracking.hpp"

#include <gtest/gtest.h>

#include <random>

#include <boost/container/static_vector.hpp>

#include "hvx/core/errors.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame {

// A tracked object that moves by the first kept point's displacement.
struct TestObject {
  // Ten stamps just fit a ten-frame history: one starting stamp plus at most nine steps to later
  // frames.
  boost::container::static_vector<std::chrono::steady_clock::time_point, 10> timestamps;
  boost::container::static_vector<Point, 100> keypoints;
  boost::container::static_vector<std::optional<Point>, 100> tracked_keypoints;
  int moves = 0;
};

// Must come before the first tracking call with TestObject, since the primary template is declared
// but has no definition.
template <>
struct TrackedObjectTrait<TestObject> {
  static void GetCurrentTrackingPoints(TestObject& o, std::vector<Point>& out) {
    // Appends without clearing, which relies on the tracker emptying its list before the call.
    out.insert(out.end(), o.keypoints.begin(), o.keypoints.end());
  }
  static void CalculateNewPositionUsingNewTracking(TestObject& o) {
    // The survivors become the input of the next step, so a lost point is gone for good: {p,
    // empty, q} turns into {p, q}.
    o.keypoints.clear();
    for (const auto& p : o.tracked_keypoints) {
      if (p) o.keypoints.push_back(*p);
    }
    ++o.moves;
  }
};

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Fixed times counted from the clock's epoch keep the tests independent of the real clock.
TimePoint At(int seconds) { return TimePoint{} + std::chrono::seconds(seconds); }

// Draws a noise patch on a flat background of 90. The fixed seed repeats the same texture in every
// call, so two frames with different dx and dy show one patch that has moved.
image::MemoryFrame GreyFrame(Size size, TimePoint time, int dx = 0, int dy = 0, Rect patch = {100, 80, 120, 100}) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::Grey, size);
  frame.Fill(90);
  std::mt19937 random(7);
  image::Frame::ReadWriteDataView view(frame);
  auto grey = image::MatrixViewFromGreyFrameView(view);
  for (int r = 0; r < patch.height; ++r)
    for (int c = 0; c < patch.width; ++c) {
      // Drawn before the bounds check so that clipped pixels still use up their value and the rest
      // of the texture keeps its pattern. In a 64x48 frame the default patch lies wholly outside
      // and the frame stays flat.
      const auto value = static_cast<std::uint8_t>(random() % 256);
      const int x = patch.x + c + dx, y = patch.y + r + dy;
      if (x >= 0 && y >= 0 && x < size.width && y < size.height) grey.at(y, x) = value;
    }
  frame.SetCaptureTime(time);
  return frame;
}

// Counts tracking steps and moves every point by (1, 0).
class StepCounter final : public KeypointTracker {
 public:
  std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame&,
                                              const image::Frame&) override {
    ++steps;
    result.clear();
    for (const Point& p : points) result.push_back(Point{p.x + 1, p.y});
    // The span points into the member, so the next call overwrites it, just as with the real
    // tracker.
    return result;
  }
  std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame& a,
                                              const image::Frame& b, const Rect&) override {
    // Forwards so that a step with a region is counted once too; the region itself plays no part.
    return Track(points, a, b);
  }
  int steps = 0;
  std::vector<std::optional<Point>> result;
};

TEST(ObjectTrackingTest, TheHistoryKeepsTenFramesAndRefusesOnesOlderThanItsOldest) {
  hvx::testing::LogCapture log;
  CustomObjectTracker tracker(CreateOpticalFlowTracker({}), CreateHarrisPointProvider({}), 10);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(i))));
  // The front frame is at 1, so 0 is refused and nothing is appended.
  EXPECT_FALSE(tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(0))));
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            (std::vector<std::string>{"Recieved frame that is older than oldest frame. Discarding."}));
  EXPECT_TRUE(tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(2))));  // not older than the oldest
  // The latest frame is the last one appended, which is at 2 although one at 3 is cached.
  EXPECT_EQ(tracker.GetLatestCachedFrameTimestamp(), At(2));
  // Three frames, the repeated 2 and these six make ten, which fills the pool without evicting
  // any.
  for (int i = 4; i <= 9; ++i) tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(i)));
  EXPECT_EQ(tracker.cached_frame_count(), 10u);
  EXPECT_EQ((*tracker.FindOldestFrameNotOlderThan(At(0)))->capture_time(), At(1));
  // The eleventh accepted frame finds the pool exhausted and takes over the buffer of the frame at
  // 1.
  EXPECT_TRUE(tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(11))));
  EXPECT_EQ(tracker.cached_frame_count(), 10u);
  EXPECT_EQ((*tracker.FindOldestFrameNotOlderThan(At(0)))->capture_time(), At(2));  // the oldest went
  EXPECT_EQ(tracker.GetLatestCachedFrameTimestamp(), At(11));
  EXPECT_EQ(tracker.FindOldestFrameNotOlderThan(At(12)), tracker.CacheEnd());
  // Set only so that the checks below can show that Reset drops the region along with the frames.
  tracker.SetTrackingRoi(Rect{0, 0, 10, 10});
  tracker.Reset();
  EXPECT_EQ(tracker.GetLatestCachedFrameTimestamp(), std::nullopt);
  EXPECT_EQ(tracker.tracking_roi(), std::nullopt);
}

TEST(ObjectTrackingTest, FindingAFrameBetweenTwoGivesTheNewer) {
  CustomObjectTracker tracker(CreateOpticalFlowTracker({}), nullptr, 10);
  for (int i : {1, 3, 5}) tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(i)));
  EXPECT_EQ((*tracker.FindOldestFrameNotOlderThan(At(2)))->capture_time(), At(3));
  TestObject object;
  object.timestamps.push_back(At(1));
  EXPECT_FALSE(tracker.FindInitialKeypoints(object, {0, 0, 64, 48}));  // no provider
}

TEST(ObjectTrackingTest, AnObjectIsTrackedThroughEveryNewerCachedFrame) {
  auto counter = std::make_unique<StepCounter>();
  // Ownership moves into the tracker on the next line; the reference stays valid as long as the
  // tracker lives.
  StepCounter& steps = *counter;
  CustomObjectTracker tracker(std::move(counter), nullptr, 10);
  for (int i = 1; i <= 4; ++i) tracker.CacheFrameIfValid(GreyFrame({64, 48}, At(i)));
  TestObject at_newest;
  at_newest.timestamps.push_back(At(4));
  at_newest.keypoints.push_back({10, 10});
  tracker.PerformTrackingOnAllValidFrames(at_newest);
  // The frame at 4 has no successor, so there is no pair to track between.
  EXPECT_EQ(steps.steps, 0);
  TestObject at_oldest;
  at_oldest.timestamps.push_back(At(1));
  at_oldest.keypoints.push_back({10, 10});
  tracker.PerformTrackingOnAllValidFrames(at_oldest);
  // The pairs are 1-2, 2-3 and 3-4. Each moves x by one, from 10 to 13, and adds a stamp to the
  // first, making four.
  EXPECT_EQ(steps.steps, 3);
  EXPECT_EQ(at_oldest.moves, 3);
  EXPECT_EQ(at_oldest.keypoints[0], (Point{13, 10}));
  EXPECT_EQ(at_oldest.timestamps.size(), 4u);
  EXPECT_EQ(at_oldest.timestamps.back(), At(4));
}

TEST(ObjectTrackingTest, CornersGoBackToTheFramesCoordinates) {
  // 3.4 + 100 + 0.5 is 103.9 and 5.6 + 200 + 0.5 is 206.1; the cast cuts them to 103 and 206.
  EXPECT_EQ(CornerToFramePoint(3.4f, 5.6f, {100, 200, 50, 50}), (Point{103, 206}));
  auto provider = CreateHarrisPointProvider({100, 0.1, 7.0, 7});
  std::vector<Point> points;
  // Lies wholly within the textured patch, which covers x 100 to 219 and y 80 to 179.
  const Rect search{110, 90, 60, 60};
  ASSERT_TRUE(provider->GetInitialPoints(points, GreyFrame({320, 240}, At(1)), search));
  EXPECT_LE(points.size(), 100u);
  for (const Point& p : points) {
    EXPECT_TRUE(p.x >= search.x && p.x < search.x + search.width && p.y >= search.y && p.y < search.y + search.height);
  }
  hvx::testing::LogCapture log;
  EXPECT_FALSE(provider->GetInitialPoints(points, GreyFrame({320, 240}, At(1)), {0, 0, 60, 60}));  // flat
  // The list still held the corners of the first search, so this shows that a failed search
  // empties it.
  EXPECT_TRUE(points.empty());
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            (std::vector<std::string>{"HarrisKeypointProvider: unable to find initial keypoints"}));
  image::MemoryFrame yuyv;
  yuyv.Allocate(image::ColorFormat::YUYV, {64, 48});
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { provider->GetInitialPoints(points, yuyv, {0, 0, 8, 8}); }),
            "Input frame must be in Grey format!");
}

TEST(ObjectTrackingTest, AFlowPointIsKeptOnlyWithStatusOneAndAnErrorBelowTen) {
  const Rect roi{100, 50, 200, 150};
  // 3.4 + 100 + 0.5 gives 103.9 and 5.6 + 50 + 0.5 gives 56.1, cut to 103 and 56.
  EXPECT_EQ(FlowPoint(1, 9.99f, 3.4f, 5.6f, roi), (Point{103, 56}));
  // The error limit is exclusive, so exactly 10 is already lost.
  EXPECT_EQ(FlowPoint(1, 10.0f, 3.4f, 5.6f, roi), std::nullopt);
  // Status decides by itself: even an error of zero does not save the point.
  EXPECT_EQ(FlowPoint(0, 0.0f, 3.4f, 5.6f, roi), std::nullopt);
}

TEST(ObjectTrackingTest, OpticalFlowRecoversAMovedTextureAndLosesPointsOnAFlatImage) {
  auto provider = CreateHarrisPointProvider({100, 0.1, 7.0, 7});
  auto flow = CreateOpticalFlowTracker({25, 10, 0.03});
  const auto first = GreyFrame({320, 240}, At(1));
  std::vector<Point> points;
  // The search area leaves at least 20 pixels of texture on each side. Half the 25-pixel window is
  // 12 and the largest shift is 5, so the windows stay on the noise.
  ASSERT_TRUE(provider->GetInitialPoints(points, first, {130, 100, 60, 60}));
  for (auto [dx, dy] : {std::pair{3, -1}, std::pair{-5, 4}, std::pair{0, 0}}) {
    const auto second = GreyFrame({320, 240}, At(2), dx, dy);
    // The result lives in the tracker's buffer and has to be read before the next Track call.
    auto tracked = flow->Track(points, first, second);
    ASSERT_EQ(tracked.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_TRUE(tracked[i].has_value());
      // One pixel of tolerance covers the sub-pixel error of the flow and its rounding to
      // integers.
      EXPECT_NEAR(tracked[i]->x, points[i].x + dx, 1);
      EXPECT_NEAR(tracked[i]->y, points[i].y + dy, 1);
    }
  }
  // Inside a region the points come back at their frame coordinates, not shifted by its corner.
  auto inside = flow->Track(points, first, first, {100, 50, 200, 150});
  // Both frames are the same, so nothing moves and the points must match exactly.
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(inside[i], points[i]);

  image::MemoryFrame flat;
  flat.Allocate(image::ColorFormat::Grey, {320, 240});
  flat.Fill(90);
  const Point on_flat[] = {{20, 20}, {40, 200}};
  // A flat image has no gradient to follow, so each point falls under the eigenvalue threshold and
  // comes back empty.
  auto lost = flow->Track(on_flat, flat, flat);
  EXPECT_TRUE(CustomObjectTracker::IsTrackingLost(lost));
}

TEST(ObjectTrackingTest, RegionsAndFramesAreChecked) {
  hvx::testing::LogCapture log;
  auto flow = CreateOpticalFlowTracker({25, 10, 0.03});
  const auto a = GreyFrame({320, 240}, At(1));
  const Point points[] = {{150, 120}};
  // The largest valid region: its last column, 319, and last row, 239, are still inside.
  EXPECT_EQ(flow->Track(points, a, a, {0, 0, 320, 240}).size(), 1u);
  // One column too wide, a negative left edge, and one row too tall.
  for (Rect bad : {Rect{0, 0, 321, 240}, Rect{-1, 0, 100, 100}, Rect{0, 0, 320, 241}}) {
    EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { flow->Track(points, a, a, bad); }),
              "ROI must be inside frame's FOV");
  }
  // The first entry belongs to the first bad region, the one 321 wide.
  EXPECT_EQ(log.texts(logger::LogLevel::Error).front(),
            "Invalid ROI! (0, 0 321x240) , full frame view: (0, 0 320x240)");
  const auto smaller = GreyFrame({160, 120}, At(2));
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { flow->Track(points, a, smaller); }),
            "Frames must be in of the same size!");
  image::MemoryFrame yuyv;
  // Same size as the other frame, so the format is the only thing that can be rejected.
  yuyv.Allocate(image::ColorFormat::YUYV, {320, 240});
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { flow->Track(points, a, yuyv); }),
            "Frames must be in Grey format!");
  // A different exception type from the frame errors: an empty list is a mistake of the caller,
  // and the object tracker returns before this call when it has no points.
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { flow->Track({}, a, a); }),
            "OpticalFlowTracker: no points to track");
}

}  // namespace
}  // namespace hvx::keen_frame
