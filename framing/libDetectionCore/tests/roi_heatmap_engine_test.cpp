// Region engines over heatmap engines: regions scaled to the frame, the minimum-size filter,
// isolation scores and their thresholds, the timings, and the dual engine's two sets; over a
// heatmap engine that hands out heatmaps drawn for each case.
#include <gtest/gtest.h>

#include <cmath>

#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::detect {
namespace {

using hvx::testing::LogCapture;

// A grey heatmap of its own bytes, row-major.
struct Heatmap {
  Heatmap(int width, int height) : width(width), height(height), bytes(static_cast<std::size_t>(width * height), 0) {}
  std::uint8_t& at(int x, int y) { return bytes[static_cast<std::size_t>(y * width + x)]; }
  void Fill(int x, int y, int w, int h, std::uint8_t value) {
    for (int r = y; r < y + h; ++r) {
      for (int c = x; c < x + w; ++c) at(c, r) = value;
    }
  }
  ConstMatrixView<std::uint8_t> view() const { return {bytes.data(), width, width, height, 1}; }
  void WriteTo(image::AllocatableFrame& frame) const {
    frame.AssignFromBytes(image::ColorFormat::Grey, {width, height}, static_cast<std::uint32_t>(width), bytes.data(),
                          bytes.size(), {}, {});
  }
  int width, height;
  std::vector<std::uint8_t> bytes;
};

// Hands out its heatmap for frames of its processing size.
class DrawnHeatmapEngine : public HeatmapEngine {
 public:
  DrawnHeatmapEngine(Size processing, Heatmap heatmap) : processing_(processing), heatmap_(std::move(heatmap)) {}
  std::string GetName() const override { return "Drawn"; }
  Size GetProcessingSize() const override { return processing_; }
  const EngineTimings& last_processing_timings() const override { return timings_; }
  void ProcessFrame(image::AllocatableFrame& heatmap, const image::Frame& frame) override {
    if (frame.size() != processing_) throw std::logic_error("wrong size");
    heatmap_.WriteTo(heatmap);
  }
  EngineTimings timings_{9000000, 1000000, 2000000, 3000000};

 private:
  Size processing_;
  Heatmap heatmap_;
};

class DrawnDualHeatmapEngine : public DualHeatmapEngine {
 public:
  DrawnDualHeatmapEngine(Size processing, Heatmap first, Heatmap second)
      : processing_(processing), first_(std::move(first)), second_(std::move(second)) {}
  std::string GetName() const override { return "DrawnDual"; }
  Size GetProcessingSize() const override { return processing_; }
  const EngineTimings& last_processing_timings() const override { return timings_; }
  void ProcessFrame(image::AllocatableFrame& first, image::AllocatableFrame& second, const image::Frame&) override {
    first_.WriteTo(first);
    second_.WriteTo(second);
  }

 private:
  EngineTimings timings_{5, 1, 2, 3};
  Size processing_;
  Heatmap first_, second_;
};

image::MemoryFrame FrameOf(Size size) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::RGB24, size);
  return frame;
}

constexpr float kEdge = 115.0f / 255.0f;  // where the low threshold crosses from 255 to 0

TEST(RoiHeatmapEngineTest, regions_leave_in_frame_pixels_and_unchanged_when_the_sizes_agree) {
  Heatmap heatmap(50, 25);
  heatmap.Fill(10, 5, 4, 3, 255);
  {
    RoiHeatmapEngine same(std::make_unique<DrawnHeatmapEngine>(Size{50, 25}, heatmap));
    image::MemoryFrame frame = FrameOf({50, 25});
    std::vector<Rect2f> in_heatmap, in_frame{{1, 2, 3, 4}};
    same.ExtractHeatMapRoisOnFrame(in_heatmap, frame);
    same.ProcessFrame(in_frame, frame);
    ASSERT_EQ(in_heatmap.size(), 1u);
    EXPECT_EQ(in_frame, in_heatmap);
    EXPECT_NEAR(in_frame[0].x, 10 - 0.5f + kEdge, 1e-5);
    EXPECT_EQ(same.GetName(), "Drawn");
  }
  // A heatmap a quarter of the frame: x and width times 4, y and height times 4.
  RoiHeatmapEngine engine(std::make_unique<DrawnHeatmapEngine>(Size{200, 100}, heatmap));
  image::MemoryFrame frame = FrameOf({200, 100});
  std::vector<Rect2f> rois;
  engine.ProcessFrame(rois, frame);
  ASSERT_EQ(rois.size(), 1u);
  EXPECT_NEAR(rois[0].x, 4 * (10 - 0.5f + kEdge), 1e-4);
  EXPECT_NEAR(rois[0].y, 4 * (5 - 0.5f + kEdge), 1e-4);
  EXPECT_NEAR(rois[0].width, 4 * (5 - 2 * kEdge), 1e-4);
  EXPECT_NEAR(rois[0].height, 4 * (4 - 2 * kEdge), 1e-4);
  EXPECT_EQ(engine.GetLastHeatmap().size(), (Size{50, 25}));
  std::vector<Rect2f> last;
  engine.GetLastHeatmapRois(last, {100, 50});
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NEAR(last[0].width, 2 * (5 - 2 * kEdge), 1e-4);
}

TEST(RoiHeatmapEngineTest, the_minimum_size_is_scaled_to_the_heatmap_and_a_region_at_it_stays) {
  // Processing 200x100, heatmap 50x25: a minimum of 10 is 2.5 heatmap pixels both ways. A block
  // of n strong pixels gives a box n + 1 - 230/255 wide.
  Heatmap heatmap(50, 25);
  heatmap.Fill(2, 2, 1, 1, 255);    // 1.1 x 1.1: goes
  heatmap.Fill(10, 2, 2, 2, 255);   // 2.1 x 2.1: goes
  heatmap.Fill(20, 2, 3, 1, 255);   // 3.1 x 1.1: goes (too low)
  heatmap.Fill(30, 2, 3, 3, 255);   // 3.1 x 3.1: stays
  heatmap.Fill(40, 12, 2, 5, 255);  // 2.1 x 5.1: goes (too narrow)
  RoiHeatmapEngine engine(std::make_unique<DrawnHeatmapEngine>(Size{200, 100}, heatmap));
  image::MemoryFrame frame = FrameOf({200, 100});
  std::vector<Rect2f> rois;
  engine.ProcessFrame(rois, frame);
  EXPECT_EQ(rois.size(), 5u);  // no minimum: nothing removed

  engine.SetMinRoiSize(10.0f);
  engine.ExtractHeatMapRoisOnFrame(rois, frame);
  ASSERT_EQ(rois.size(), 1u);
  EXPECT_NEAR(rois[0].x, 30 - 0.5f + kEdge, 1e-5);
  std::vector<Rect2f> last;
  engine.GetLastHeatmapRois(last, {50, 25});
  EXPECT_EQ(last, rois);

  engine.SetMinRoiSize(std::nullopt);
  engine.GetLastHeatmapRois(last, {50, 25});
  EXPECT_EQ(last.size(), 5u);

  // A region exactly at the minimum stays, one a hair below goes (heatmap and processing sizes
  // equal, so the minimum applies as it stands).
  RoiHeatmapEngine same(std::make_unique<DrawnHeatmapEngine>(Size{50, 25}, heatmap));
  image::MemoryFrame small = FrameOf({50, 25});
  same.ExtractHeatMapRoisOnFrame(rois, small);
  ASSERT_EQ(rois.size(), 5u);
  const Rect2f three = rois[3];  // the 3x3 block, higher than wide after the height refit
  ASSERT_GT(three.height, three.width);
  same.SetMinRoiSize(three.width);
  same.ExtractHeatMapRoisOnFrame(rois, small);
  EXPECT_EQ(rois, std::vector<Rect2f>{three});
  same.SetMinRoiSize(std::nextafter(three.width, 10.0f));
  same.ExtractHeatMapRoisOnFrame(rois, small);
  EXPECT_TRUE(rois.empty());
}

TEST(RoiHeatmapEngineTest, isolation_is_measured_only_with_room_beyond_a_side) {
  Heatmap heatmap(30, 20);
  heatmap.Fill(0, 0, 30, 20, 255);  // everything continues across every side
  const int W = 30, H = 20;
  struct Case {
    Rect2f rect;
    RectSideCoefs scores;  // right, left, top, bottom
  };
  const Case cases[] = {
      // x0 = 2, y0 = 2, x1 - 1 = W - 3 (x1 = W - 2), y1 - 1 = H - 3: no room beyond any side.
      {{2, 2, W - 4.0f, H - 4.0f}, {1, 1, 1, 1}},
      // x0 = 3, y0 = 3, x1 = W - 4, y1 = H - 4: every side measured and fully joined.
      {{3, 3, W - 7.0f, H - 7.0f}, {0, 0, 0, 0}},
      // x1 = W - 3 leaves the right side alone; x1 = W - 4 measures it.
      {{5, 5, W - 8.0f, 5}, {1, 0, 0, 0}},
      {{5, 5, W - 9.0f, 5}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstimateIsolationScores(heatmap.view(), c.rect, 0.45f), c.scores) << ToString(c.rect);
  }
}

TEST(RoiHeatmapEngineTest, isolation_counts_only_values_above_the_low_threshold_byte) {
  // A region x 5..9, y 5..9 whose left border runs through a band of one value.
  struct Case {
    std::uint8_t value;
    float left;
  };
  const Case cases[] = {{115, 1.0f}, {116, 1.0f - 116.0f / 255.0f}, {255, 0.0f}};
  for (const Case& c : cases) {
    Heatmap heatmap(20, 20);
    heatmap.Fill(4, 5, 2, 5, c.value);  // columns 4 (outside) and 5 (inside)
    RectSideCoefs s = EstimateIsolationScores(heatmap.view(), {5, 5, 5, 5}, 0.45f);
    EXPECT_NEAR(s.left, c.left, 1e-6) << int(c.value);
    EXPECT_EQ(s.right, 1.0f);
    EXPECT_EQ(s.top, 1.0f);
    EXPECT_EQ(s.bottom, 1.0f);
  }
  // Only half the border joined: the smaller of the two lines counts.
  Heatmap half(20, 20);
  half.Fill(4, 5, 1, 5, 255);
  half.Fill(5, 5, 1, 2, 255);
  EXPECT_NEAR(EstimateIsolationScores(half.view(), {5, 5, 5, 5}, 0.45f).left, 1.0f - 2.0f / 5.0f, 1e-6);
}

TEST(RoiHeatmapEngineTest, empty_and_oversized_regions_are_logged_and_read_nothing_outside) {
  Heatmap heatmap(20, 10);
  heatmap.Fill(0, 0, 20, 10, 255);
  LogCapture log;
  const RectSideCoefs isolated{1, 1, 1, 1};
  EXPECT_EQ(EstimateIsolationScores(heatmap.view(), {3, 3, 0, 4}, 0.45f), isolated);
  EXPECT_EQ(EstimateIsolationScores(heatmap.view(), {3, 3, 4, std::nanf("")}, 0.45f), isolated);
  // Wholly outside: clamped to a side of no length, which scores 1.
  EXPECT_EQ(EstimateIsolationScores(heatmap.view(), {500, 500, 10, 10}, 0.45f), isolated);
  // Reaching past the right and bottom: clamped, the left and top still measured.
  RectSideCoefs past = EstimateIsolationScores(heatmap.view(), {5, 4, 100, 100}, 0.45f);
  EXPECT_EQ(past.left, 0.0f);
  EXPECT_EQ(past.top, 0.0f);
  EXPECT_EQ(past.right, 1.0f);
  EXPECT_EQ(past.bottom, 1.0f);
  auto errors = log.texts(logger::LogLevel::Error);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "Empty rect: " + ToString(Rect2f{3, 3, 0, 4}) + " passed for isolation analysis.");
  EXPECT_EQ(errors[2], "Larger rect: " + ToString(Rect2f{500, 500, 10, 10}) +
                           " passed for isolation analysis than heatmap frame: 20x10");
  EXPECT_EQ(log.records()[0].function, "EstimateIsolationScores");
  EXPECT_EQ(log.records()[0].file.find("hvxisolationscoresanalysis") != std::string::npos, true);
}

TEST(RoiHeatmapEngineTest, strips_split_from_one_blob_are_not_isolated_where_they_meet) {
  // Two heads joined in one blob with a valley column of 200 between them, and one head apart.
  Heatmap heatmap(40, 20);
  heatmap.Fill(5, 5, 20, 10, 255);
  heatmap.Fill(15, 5, 1, 10, 200);
  heatmap.Fill(30, 5, 4, 4, 255);
  RoiHeatmapEngine engine(std::make_unique<DrawnHeatmapEngine>(Size{80, 40}, heatmap));
  image::MemoryFrame frame = FrameOf({80, 40});
  std::vector<Rect2f> rois{{0, 0, 1, 1}};
  std::vector<RectSideCoefs> scores{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  engine.ProcessFrameWithIsolationAnalysis(rois, scores, frame);
  ASSERT_EQ(rois.size(), 3u);
  ASSERT_EQ(scores.size(), 3u);
  // Along the shared border the smaller line is the valley's: 200 in each of the 10 rows of the
  // strip's rows (in heatmap pixels, halves rounded away from zero).
  const float rows = std::round(rois[0].y / 2 + rois[0].height / 2) - std::round(rois[0].y / 2);
  const float joined = 1.0f - 10 * 200.0f / rows / 255.0f;
  EXPECT_NEAR(scores[0].right, joined, 1e-5);
  EXPECT_EQ(scores[0].left, 1.0f);
  EXPECT_NEAR(scores[1].left, joined, 1e-5);
  EXPECT_EQ(scores[1].right, 1.0f);
  EXPECT_EQ(scores[2], (RectSideCoefs{1, 1, 1, 1}));
  EXPECT_NEAR(rois[1].x, 2 * 15.0f, 1e-4);  // scaled after scoring
  // The same scores for a region given in frame pixels.
  EXPECT_EQ(engine.CalculateIsolationScores(rois[1], {80, 40}), scores[1]);
  EXPECT_EQ(engine.CalculateIsolationScores(rois[0], {80, 40}), scores[0]);
}

TEST(RoiHeatmapEngineTest, timings_hold_the_own_total_around_the_heatmap_engines_times) {
  Heatmap heatmap(10, 10);
  auto drawn = std::make_unique<DrawnHeatmapEngine>(Size{10, 10}, heatmap);
  RoiHeatmapEngine engine(std::move(drawn));
  image::MemoryFrame frame = FrameOf({10, 10});
  std::vector<Rect2f> rois;
  engine.ProcessFrame(rois, frame);
  const auto& timings = static_cast<const RoiHeatmapEngineTimings&>(engine.last_processing_timings());
  EXPECT_GT(timings.total, 0);
  EXPECT_EQ(timings.input, 1000000);
  EXPECT_EQ(timings.inference, 2000000);
  EXPECT_EQ(timings.output, 3000000);
  EXPECT_EQ(timings.heatmap_engine_total, 9000000);
  EXPECT_GT(timings.heatmap_to_roi, 0);
  EXPECT_LE(timings.heatmap_to_roi, timings.total);

  // A refused frame passes the heatmap engine's error and leaves the regions alone.
  image::MemoryFrame wrong = FrameOf({9, 10});
  rois = {{1, 2, 3, 4}};
  EXPECT_THROW(engine.ProcessFrame(rois, wrong), std::logic_error);
  EXPECT_EQ(rois, (std::vector<Rect2f>{{1, 2, 3, 4}}));
}

TEST(RoiDualHeatmapEngineTest, two_sets_each_from_its_own_heatmap_with_its_own_minimum) {
  Heatmap first(20, 10), second(40, 20);
  first.Fill(3, 3, 1, 1, 255);
  first.Fill(10, 3, 4, 4, 255);
  second.Fill(5, 5, 2, 2, 255);
  RoiDualHeatmapEngine engine(std::make_unique<DrawnDualHeatmapEngine>(Size{40, 20}, first, second));
  EXPECT_EQ(engine.GetName(), "DrawnDual");
  image::MemoryFrame frame = FrameOf({40, 20});
  std::vector<Rect2f> a, b;
  engine.ProcessFrame(a, b, frame);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NEAR(a[0].x, 2 * (3 - 0.5f + kEdge), 1e-4);  // the first heatmap is half the frame
  EXPECT_NEAR(b[0].x, 5 - 0.5f + kEdge, 1e-4);        // the second is the frame's size

  // A minimum of 4 processing pixels is 2 pixels of the first heatmap and 4 of the second.
  engine.SetMinRoiSize1(4.0f);
  engine.SetMinRoiSize2(4.0f);
  std::vector<RectSideCoefs> sa, sb;
  engine.ProcessFrameWithIsolationAnalysis(a, sa, b, sb, frame);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(sa.size(), 1u);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(sb.empty());
  EXPECT_EQ(engine.CalculateIsolationScores({20, 6, 8, 8}, {40, 20}, 0), (RectSideCoefs{1, 1, 1, 1}));
  EXPECT_EQ(engine.last_processing_timings().input, 1);
}

}  // namespace
}  // namespace hvx::detect
