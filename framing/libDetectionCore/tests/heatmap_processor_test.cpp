// Heatmaps to regions: thresholds, blobs, sub-pixel boxes, the blob limit and the small-region
// filter, on heatmaps drawn for each case.
#include <gtest/gtest.h>

#include <cmath>

#include "hvx/detect/heatmap_processor.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::detect {
namespace {

// A grey heatmap of its own bytes, row-major.
struct Heatmap {
  Heatmap(int width, int height) : width(width), height(height), bytes(static_cast<std::size_t>(width * height), 0) {}
  std::uint8_t& at(int x, int y) { return bytes[static_cast<std::size_t>(y * width + x)]; }
  // The view points into bytes and owns nothing, so it is valid only while this Heatmap lives.
  // Rows are packed without padding, which is why the width is given twice.
  ConstMatrixView<std::uint8_t> view() const { return {bytes.data(), width, width, height, 1}; }
  int width, height;
  std::vector<std::uint8_t> bytes;
};

// A fraction of about 0.451, measured from the centre of the 0 pixel towards the centre of the 255
// pixel.
constexpr float kEdge = 115.0f / 255.0f;  // where the low threshold crosses from 255 to 0

void ExpectRect(const Rect2f& actual, float x, float y, float width, float height) {
  EXPECT_NEAR(actual.x, x, 1e-5f);
  EXPECT_NEAR(actual.y, y, 1e-5f);
  EXPECT_NEAR(actual.width, width, 1e-5f);
  EXPECT_NEAR(actual.height, height, 1e-5f);
}

TEST(HeatmapProcessorTest, threshold_bytes_of_the_defaults) {
  // The products are rounded to the nearest byte: 0.75 * 255 = 191.25 gives 191, while 0.45 * 255
  // = 114.75 gives 115, which truncation would turn into 114.
  EXPECT_EQ(HeatmapProcessor::ThresholdByte(0.75f), 191);
  EXPECT_EQ(HeatmapProcessor::ThresholdByte(0.45f), 115);
  EXPECT_EQ(HeatmapProcessor::ThresholdByte(1.0f), 255);
}

TEST(HeatmapProcessorTest, a_single_strong_pixel_gives_a_box_interpolated_to_the_low_threshold) {
  Heatmap heatmap(20, 15);
  heatmap.at(7, 5) = 255;
  HeatmapProcessor processor;
  processor.ProcessDetection(heatmap.view());
  ASSERT_EQ(processor.GetROIs().size(), 1u);
  const Rect2f& r = processor.GetROIs()[0];
  // Pixel 6 is 0 and has its centre at 6.5, so the left edge lies at 6.5 + 0.451 = 6.951. The
  // right edge mirrors it at 8.5 - 0.451 = 8.049, which leaves a width of 1.098.
  ExpectRect(r, 7 - 0.5f + kEdge, 5 - 0.5f + kEdge, 2 - 2 * kEdge, 2 - 2 * kEdge);
  EXPECT_NEAR(r.x + r.width, 7 + 1.5f - kEdge, 1e-5f);
}

TEST(HeatmapProcessorTest, nothing_strong_gives_nothing) {
  Heatmap zeros(30, 20);
  HeatmapProcessor processor;
  processor.ProcessDetection(zeros.view());
  EXPECT_TRUE(processor.GetROIs().empty());
  EXPECT_TRUE(processor.corrected_rois().empty());
  // A blob of values between the thresholds only.
  Heatmap weak(30, 20);
  for (int x = 5; x < 15; ++x) {
    // 190 is one below the strong byte 191 and well above the low byte 115, so these pixels could
    // belong to a blob but cannot start one.
    for (int y = 5; y < 10; ++y) weak.at(x, y) = 190;
  }
  processor.ProcessDetection(weak.view());
  EXPECT_TRUE(processor.GetROIs().empty());
  // One pixel at exactly 191 is enough to seed the blob, so the strong threshold is inclusive. The
  // processor is reused, so this also shows that an earlier empty result does not linger.
  weak.at(9, 7) = 191;
  processor.ProcessDetection(weak.view());
  EXPECT_EQ(processor.GetROIs().size(), 1u);
}

TEST(HeatmapProcessorTest, boxes_touching_the_border_end_at_it_without_interpolation) {
  Heatmap heatmap(12, 9);
  heatmap.at(0, 0) = 255;
  heatmap.at(11, 8) = 255;
  HeatmapProcessor processor;
  processor.filter_small_rois = false;
  processor.ProcessDetection(heatmap.view());
  ASSERT_EQ(processor.GetROIs().size(), 2u);
  const Rect2f& first = processor.GetROIs()[0];
  EXPECT_EQ(first.x, 0.0f);
  EXPECT_EQ(first.y, 0.0f);
  // The left edge is held at 0 and only the right one is interpolated: 1.5 - 0.451 = 1.049.
  EXPECT_NEAR(first.width, 1.5f - kEdge, 1e-5f);
  const Rect2f& last = processor.GetROIs()[1];
  EXPECT_EQ(last.x + last.width, 12.0f);
  EXPECT_EQ(last.y + last.height, 9.0f);
}

TEST(HeatmapProcessorTest, diagonal_neighbours_join_only_at_or_above_the_low_threshold) {
  // 114 and 115 lie on either side of the low threshold byte. The middle pixel touches the strong
  // ones only at its corners, so a single box at 115 needs diagonal connectivity.
  for (std::uint8_t between : {std::uint8_t{114}, std::uint8_t{115}}) {
    Heatmap heatmap(20, 20);
    heatmap.at(5, 5) = 255;
    heatmap.at(6, 6) = between;
    heatmap.at(7, 7) = 255;
    HeatmapProcessor processor;
    processor.correct_rois = false;
    processor.filter_small_rois = false;
    processor.ProcessDetection(heatmap.view());
    // The cast makes a failure print the number, since a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(processor.GetROIs().size(), between < 115 ? 2u : 1u) << int(between);
  }
}

TEST(HeatmapProcessorTest, blobs_are_numbered_in_the_order_of_their_first_strong_pixel) {
  Heatmap heatmap(30, 20);
  // The right blob's strong pixel comes first in the row-major scan, though the left blob's
  // weaker pixels start higher up.
  for (int y = 2; y < 12; ++y) heatmap.at(4, y) = 150;
  heatmap.at(4, 10) = 255;
  heatmap.at(20, 5) = 255;
  HeatmapProcessor processor;
  processor.filter_small_rois = false;
  processor.ProcessDetection(heatmap.view());
  ASSERT_EQ(processor.GetROIs().size(), 2u);
  EXPECT_GT(processor.GetROIs()[0].x, 19.0f);
  EXPECT_LT(processor.GetROIs()[1].x, 5.0f);
  // Labels count from 1 and 0 means no blob. The index is y * width + x, here row 5, column 20.
  EXPECT_EQ(processor.label_frame().data()[5 * 30 + 20], 1);
  // This is the weak top end of the left column, eight rows above its seed at row 10, so a label
  // spreads upwards as well as down.
  EXPECT_EQ(processor.label_frame().data()[2 * 30 + 4], 2);
}

TEST(HeatmapProcessorTest, the_hundred_and_first_seed_stops_the_scan_with_a_warning) {
  Heatmap heatmap(60, 30);
  // Seeds stand three pixels apart, twenty to a row, so two empty pixels keep neighbours from
  // joining. The last one, k = 100, lands at (0, 15).
  for (int k = 0; k < 101; ++k) heatmap.at((k % 20) * 3, (k / 20) * 3) = 255;
  hvx::testing::LogCapture log;
  HeatmapProcessor processor;
  processor.correct_rois = false;
  processor.filter_small_rois = false;
  processor.ProcessDetection(heatmap.view());
  EXPECT_EQ(processor.blob_rois().size(), 100u);
  EXPECT_EQ(processor.GetROIs().size(), 100u);
  // Comparing the whole list also requires that the warning is logged exactly once.
  EXPECT_EQ(log.texts(logger::LogLevel::Warning), std::vector<std::string>{"Reached max blob count of 100"});
  for (const auto& record : log.records()) {
    if (record.level != logger::LogLevel::Warning) continue;
    EXPECT_EQ(record.function, "ExtractBlobs");
    EXPECT_NE(record.file.find("hvxheatmapprocessor"), std::string::npos);
  }
}

TEST(HeatmapProcessorTest, a_blob_below_the_minimum_size_takes_no_label_and_joins_no_box) {
  Heatmap heatmap(30, 20);
  heatmap.at(2, 2) = 255;  // a blob of one pixel, first in the scan
  for (int x = 10; x < 16; ++x) {
    for (int y = 8; y < 12; ++y) heatmap.at(x, y) = 255;
  }
  HeatmapProcessor processor;
  processor.min_blob_size = 3;
  processor.correct_rois = false;
  processor.ProcessDetection(heatmap.view());
  ASSERT_EQ(processor.GetROIs().size(), 1u);
  EXPECT_GT(processor.GetROIs()[0].x, 9.0f);
  EXPECT_EQ(processor.label_frame().data()[2 * 30 + 2], 0);
  // The rejected blob uses up no number, so the next accepted one still gets label 1 and labels
  // stay in step with the boxes.
  EXPECT_EQ(processor.label_frame().data()[8 * 30 + 10], 1);
}

TEST(HeatmapProcessorTest, a_small_region_below_a_large_one_goes_only_when_more_than_three_times_smaller) {
  HeatmapProcessor processor;
  struct Case {
    Rect2f small;
    bool kept;
  };
  // Its area is 900 and it spans 10 to 40 both ways. A small area of 300 is therefore exactly a
  // third and stays, while 290 goes.
  const Rect2f large{10, 10, 30, 30};
  const Case cases[] = {
      {{15, 40, 10, 30}, true},    // exactly a third of the area
      {{15, 40, 10, 29}, false},   // a little less
      {{15, 70, 10, 10}, true},    // a whole height below
      {{8, 40, 5, 5}, false},      // within the side margin of 3
      {{7, 40, 5, 5}, true},       // on the margin
      {{15, 39.5f, 5, 5}, true},   // starts above the large one's bottom
      {{30, 40, 13, 5}, true},     // reaches past the widened right edge
  };
  for (const Case& c : cases) {
    std::vector<Rect2f> out;
    processor.FilterSmallRois({large, c.small}, out);
    EXPECT_EQ(out.size(), c.kept ? 2u : 1u) << ToString(c.small);
    EXPECT_EQ(out.front(), large);
  }
}

TEST(HeatmapProcessorTest, without_shift_edges_next_to_another_blob_lie_at_pixel_centre_plus_a_half) {
  // The second Heatmap serves as a plain byte plane that holds a blob number for each pixel.
  Heatmap heatmap(10, 5), labels(10, 5);
  for (int x = 2; x < 8; ++x) {
    for (int y = 1; y < 4; ++y) {
      heatmap.at(x, y) = 255;
      // Both halves have the value 255, so only the labels separate columns 2 to 4 from columns 5
      // to 7.
      labels.at(x, y) = x < 5 ? 1 : 2;
    }
  }
  HeatmapProcessor processor;
  processor.SetHeatmapShift({-0.5f, -0.5f});
  // A shift of minus a half is stored as zero. The extra parentheses keep the comma inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(processor.heatmap_shift, (Point2f{0, 0}));
  // The boxes are sized beforehand, one for each label, with label 1 at index 0.
  std::vector<Rect2f> boxes(2);
  processor.DetectBlobsSubPixelROI(heatmap.view(), labels.view(), boxes, 115, processor.heatmap_shift);
  // No threshold crossing exists between two pixels of 255, so the edge falls midway between
  // columns 4 and 5. Both boxes share it, without gap or overlap.
  EXPECT_EQ(boxes[0].x + boxes[0].width, 4.5f);
  EXPECT_EQ(boxes[1].x, 4.5f);
  // Column 1 is 0, so this edge is interpolated: 1 + 0.451 = 1.451, half a pixel less than the
  // default shift would give.
  EXPECT_NEAR(boxes[0].x, 2 - 1 + kEdge, 1e-5f);
}

}  // namespace
}  // namespace hvx::detect
