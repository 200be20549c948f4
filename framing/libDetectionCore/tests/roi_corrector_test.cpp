// Splitting wide regions at their column valleys and refitting the strips' heights.
#include <gtest/gtest.h>

#include <cmath>

#include "hvx/detect/heatmap_processor.hpp"
#include "hvx/detect/roi_corrector.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::detect {
namespace {

using Params = ROICorrector::PixelWiseAlgoParams;

struct Plane {
  Plane(int width, int height) : width(width), height(height), bytes(static_cast<std::size_t>(width * height), 0) {}
  std::uint8_t& at(int x, int y) { return bytes[static_cast<std::size_t>(y * width + x)]; }
  ConstMatrixView<std::uint8_t> view() const { return {bytes.data(), width, width, height, 1}; }
  MatrixView<std::uint8_t> mutable_view() { return {bytes.data(), width, width, height, 1}; }
  int width, height;
  std::vector<std::uint8_t> bytes;
};

TEST(RoiCorrectorTest, pixel_distances_follow_the_width) {
  struct Case {
    int width, min_distance, smoothing_window, slope_width;
  };
  const Case cases[] = {{913, 30, 5, 11}, {100, 3, 3, 1}, {273, 9, 3, 3}, {1826, 60, 11, 22}};
  for (const Case& c : cases) {
    Params p;
    p.AdaptToWidth(c.width);
    EXPECT_EQ(p.min_distance, c.min_distance) << c.width;
    EXPECT_EQ(p.smoothing_window, c.smoothing_window) << c.width;
    EXPECT_EQ(p.slope_width, c.slope_width) << c.width;
    EXPECT_EQ(p.width, c.width);
  }
  ROICorrector unset(0, ROICorrector::SplitAlgorithm::HistogramValueBased);
  EXPECT_EQ(unset.params.slope_width, 0);
  EXPECT_EQ(unset.split_depth_ratio, 0.2f);
  Plane heatmap(100, 10), labels(100, 10);
  std::vector<Rect2f> out;
  unset.Correct(heatmap.view(), labels.mutable_view(), {{1, 1, 2, 2}}, out);
  EXPECT_EQ(unset.params.width, 100);
  EXPECT_EQ(unset.params.min_distance, 3);
}

// Two heads side by side whose heatmaps join: discs of 255 whose edges overlap, so that one blob
// holds both and its column profile (the discs' chords) dips at the column between the centres.
Plane TwoJoinedHeads(int width = 100, int height = 40, float first = 40, float second = 59, float radius = 10) {
  Plane heatmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (float cx : {first, second}) {
        float dx = x + 0.5f - cx, dy = y + 0.5f - height / 2.0f;
        if (dx * dx + dy * dy < radius * radius) heatmap.at(x, y) = 255;
      }
    }
  }
  return heatmap;
}

TEST(RoiCorrectorTest, a_valley_splits_two_joined_heads_into_strips_that_share_it) {
  Plane heatmap = TwoJoinedHeads();
  HeatmapProcessor processor;
  processor.ProcessDetection(heatmap.view());
  ASSERT_EQ(processor.blob_rois().size(), 1u);
  ASSERT_EQ(processor.GetROIs().size(), 2u);
  const Rect2f& left = processor.GetROIs()[0];
  const Rect2f& right = processor.GetROIs()[1];
  // Column 49 holds the shortest chords between the centres 40 and 59.
  EXPECT_FLOAT_EQ(left.x + left.width, 49.0f);
  EXPECT_EQ(right.x, 49.0f);
  EXPECT_FLOAT_EQ(left.x, processor.blob_rois()[0].x);
  EXPECT_FLOAT_EQ(right.x + right.width, processor.blob_rois()[0].x + processor.blob_rois()[0].width);

  // A shallower dip (the discs overlapping further) is no valley at the processor's ratio.
  Plane deep = TwoJoinedHeads(100, 40, 40, 54);
  processor.ProcessDetection(deep.view());
  EXPECT_EQ(processor.GetROIs().size(), 1u);

  // Without the split the blob stays whole.
  processor.correct_rois = false;
  processor.ProcessDetection(heatmap.view());
  EXPECT_EQ(processor.GetROIs().size(), 1u);
}

TEST(RoiCorrectorTest, narrow_and_tall_regions_come_back_unchanged) {
  Plane heatmap = TwoJoinedHeads(), labels(100, 40);
  ROICorrector corrector(100, ROICorrector::SplitAlgorithm::HistogramValueBased);
  corrector.split_depth_ratio = 0.1f;
  const std::vector<Rect2f> input{{48, 5, 1.5f, 3}, {20, 5, 13.9f, 20}};
  std::vector<Rect2f> out;
  corrector.Correct(heatmap.view(), labels.mutable_view(), input, out);
  EXPECT_EQ(out, input);
  EXPECT_FALSE(corrector.pieces[0].split);
  EXPECT_FALSE(corrector.pieces[1].split);
}

TEST(RoiCorrectorTest, after_a_valley_the_next_candidate_is_three_columns_on) {
  ROICorrector corrector(100, ROICorrector::SplitAlgorithm::HistogramValueBased);
  // Two valleys two columns apart: the first is taken and the search goes on at column 9.
  corrector.split_depth_ratio = 0.1f;
  corrector.histogram.assign(20, 100);
  corrector.histogram[6] = 50;
  corrector.histogram[14] = 50;
  float left = 0;
  corrector._findLocalMinimumsHistogramValueBased({2, 0, 16, 10}, left, 1);
  ASSERT_EQ(corrector.pieces.size(), 2u);
  EXPECT_EQ(corrector.pieces[0].rect, (Rect2f{2, 0, 4, 10}));
  EXPECT_EQ(corrector.pieces[1].rect, (Rect2f{6, 0, 8, 10}));
  EXPECT_EQ(left, 14.0f);

  // A ratio below zero makes every column of a flat profile a valley: every third is found,
  // from int(x) + 2 up to int(x + width + 0.99 - 2).
  corrector.pieces.clear();
  corrector.split_depth_ratio = -1;
  corrector.histogram.assign(20, 100);
  corrector._findLocalMinimumsHistogramValueBased({2, 0, 16, 10}, left, 1);
  std::vector<float> cuts;
  for (const auto& piece : corrector.pieces) cuts.push_back(piece.rect.x + piece.rect.width);
  EXPECT_EQ(cuts, (std::vector<float>{4, 7, 10, 13, 16}));
  EXPECT_EQ(left, 16.0f);
}

TEST(RoiCorrectorTest, only_the_first_region_without_a_valley_stays_unsplit) {
  Plane heatmap(100, 30), labels(100, 30);
  for (int x = 10; x < 90; ++x) {
    for (int y = 8; y < 14; ++y) {
      heatmap.at(x, y) = 200;
      labels.at(x, y) = x < 50 ? 1 : 2;
    }
  }
  ROICorrector corrector(100, ROICorrector::SplitAlgorithm::HistogramValueBased);
  const std::vector<Rect2f> input{{10, 5, 40, 12}, {50, 5, 40, 12}};
  std::vector<Rect2f> out;
  corrector.Correct(heatmap.view(), labels.mutable_view(), input, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(corrector.pieces[0].split);
  EXPECT_EQ(out[0], input[0]);
  EXPECT_TRUE(corrector.pieces[1].split);
  // Its height is fitted to rows 8 to 13 of its label.
  EXPECT_EQ(out[1], (Rect2f{50, 7.5f, 40, 7}));
}

TEST(RoiCorrectorTest, a_strip_whose_label_lies_in_the_row_above_it_keeps_its_height) {
  Plane labels(40, 20);
  for (int x = 5; x < 15; ++x) labels.at(x, 4) = 3;
  hvx::testing::LogCapture log;
  ROICorrector corrector(40, ROICorrector::SplitAlgorithm::HistogramValueBased);
  // Rows 4 (one above y) to 13 are looked at; the label is in row 4 alone: top = y, bottom =
  // 4.5, less than a row apart, so the strip stays.
  corrector.pieces = {{{5, 5, 10, 8}, 3, true}, {{5, 5.9f, 10, 8}, 3, true}};
  corrector._correctHeights(labels.mutable_view());
  EXPECT_EQ(corrector.pieces[0].rect, (Rect2f{5, 5, 10, 8}));
  // From 5.9 the top lies more than a row below the bottom: logged and left.
  EXPECT_EQ(corrector.pieces[1].rect, (Rect2f{5, 5.9f, 10, 8}));
  EXPECT_EQ(log.texts(logger::LogLevel::Error), std::vector<std::string>{"What a 5.9 , 4.5"});
  EXPECT_EQ(log.records().back().function, "_correctHeights");
}

TEST(RoiCorrectorTest, regions_reaching_past_the_heatmap_read_only_what_it_has) {
  Plane heatmap = TwoJoinedHeads(), labels(100, 40);
  ROICorrector corrector(100, ROICorrector::SplitAlgorithm::HistogramValueBased);
  std::vector<Rect2f> out;
  corrector.Correct(heatmap.view(), labels.mutable_view(), {{-30, -10, 80, 30}, {70, 30, 90, 40}}, out);
  EXPECT_EQ(out.size(), 2u);
  ROICorrector derivative(100, ROICorrector::SplitAlgorithm::HistogramDerivative);
  derivative.Correct(heatmap.view(), labels.mutable_view(), {{-30, -10, 80, 30}, {70, 30, 90, 40}}, out);
  EXPECT_FALSE(out.empty());
}

TEST(RoiCorrectorTest, the_derivative_method_finds_the_valley_between_two_heads) {
  // At width 273 the falling and rising runs are 3 columns long (at 100 they would be 1, which
  // no valley can satisfy); the chords are shortest at column 124 between the centres 100 and 149.
  Plane heatmap = TwoJoinedHeads(273, 60, 100, 149, 25), labels(273, 60);
  ROICorrector corrector(273, ROICorrector::SplitAlgorithm::HistogramDerivative);
  EXPECT_EQ(corrector.params.slope_width, 3);
  corrector.split_depth_ratio = 0.1f;
  std::vector<Rect2f> out;
  corrector.Correct(heatmap.view(), labels.mutable_view(), {{75.5f, 5, 99, 50}}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x + out[0].width, 124.0f);
  EXPECT_EQ(out[1].x, 124.0f);
}

}  // namespace
}  // namespace hvx::detect
