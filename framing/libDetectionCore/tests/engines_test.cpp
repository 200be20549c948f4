// Timing texts, rectangle scaling, the converters and the heatmap engine templates.
#include <gtest/gtest.h>

#include "hvx/core/errors.hpp"
#include "hvx/detect/dummy_engines.hpp"
#include "hvx/detect/engines.hpp"
#include "hvx/detect/image_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::detect {
namespace {

using hvx::testing::ErrorOf;

TEST(EngineTimingsTest, texts_in_whole_milliseconds_and_empty_without_a_total) {
  struct Case {
    EngineTimings timings;
    std::string text;
  };
  const Case cases[] = {
      {{999999, 0, 0, 0}, "\nProcessing timings\nTotal processing: 0 ms\nInput:            0 ms\n"
                          "Inference:        0 ms\nOutput:           0 ms\n"},
      {{0, 5000000, 5000000, 5000000}, ""},
      {{-3, 1, 1, 1}, ""},
      {{12999999, 2000000, 3999999, 7000001},
       "\nProcessing timings\nTotal processing: 12 ms\nInput:            2 ms\nInference:        3 ms\n"
       "Output:           7 ms\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToString(c.timings), c.text) << c.timings.total;

  RoiHeatmapEngineTimings roi;
  static_cast<EngineTimings&>(roi) = {1000000, 0, 0, 0};
  roi.heatmap_to_roi = 4500000;
  EXPECT_EQ(ToString(roi),
            "\nProcessing timings\nTotal processing: 1 ms\nInput:            0 ms\nInference:        0 ms\n"
            "Output:           0 ms\n\nHeatmap to ROI:   4 ms");
}

TEST(ScaleRectsTest, scales_between_resolutions_and_leaves_equal_ones) {
  Rect2f rect{10, 20, 30, 40};
  utils::ScaleRectToResolution(rect, {100, 100}, {200, 50});
  EXPECT_EQ(rect, (Rect2f{20, 10, 60, 20}));
  std::vector<Rect2f> rects{{1.5f, 2.5f, 3, 4}, {0, 0, 1, 1}};
  utils::ScaleRectsToResolution(rects, {7, 9}, {7, 9});
  EXPECT_EQ(rects, (std::vector<Rect2f>{{1.5f, 2.5f, 3, 4}, {0, 0, 1, 1}}));
  utils::ScaleRectsToResolution(rects, {10, 10}, {5, 20});
  EXPECT_EQ(rects, (std::vector<Rect2f>{{0.75f, 5, 1.5f, 8}, {0, 0, 0.5f, 2}}));
}

TEST(ImageEngineTest, the_name_is_unknown_unless_an_engine_gives_one) {
  struct Plain : ImageEngine {
    Size GetProcessingSize() const override { return {}; }
    const EngineTimings& last_processing_timings() const override { return timings; }
    EngineTimings timings;
  } plain;
  EXPECT_EQ(plain.GetName(), "Unknown");
}

TEST(ConverterTest, values_become_bytes_as_they_stand_or_as_likelihoods) {
  struct Case {
    float value;
    std::uint8_t as_is;
    std::uint8_t likelihood;
  };
  const Case cases[] = {{0.9f, 0, 230}, {255.7f, 255, 0}, {0.5f, 0, 128}, {1.0f, 1, 255},
                        {0.2f, 0, 51},  {0.0f, 0, 0},     {256.5f, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(NnToDataConvertors::FloatToUint8t_AsIsConvert(c.value), c.as_is) << c.value;
    if (c.value <= 1.0f) {
      EXPECT_EQ(NnToDataConvertors::ChToByteConvert(c.value), c.likelihood) << c.value;
    }
  }

  const HeatmapConverter convert =
      ConstructHeatmapDataFromNnOutput<image::ColorFormat::Grey, std::uint8_t, NnToDataConvertors::ChToByte>;
  image::MemoryFrame heatmap;
  std::vector<float> values(12, 0.2f);
  values[5] = 1.0f;
  auto before = std::chrono::steady_clock::now();
  convert(heatmap, values, Size{4, 3});
  EXPECT_EQ(heatmap.color_format(), image::ColorFormat::Grey);
  EXPECT_EQ(heatmap.size(), (Size{4, 3}));
  EXPECT_GE(heatmap.capture_time(), before);
  EXPECT_EQ(heatmap.map_count(), 0);
  auto view = image::MatrixViewFromGreyMemoryFrame(std::as_const(heatmap));
  EXPECT_EQ(view.at(1, 1), 255);
  EXPECT_EQ(view.at(2, 3), 51);

  std::vector<float> hundred(100, 0.0f);
  EXPECT_EQ(ErrorOf<std::logic_error>([&] { convert(heatmap, hundred, Size{10, 11}); }),
            "Cannot construct heatmap of size (10x11) from output of size 100");
  EXPECT_EQ(heatmap.map_count(), 0);
}

DummyInferenceEngine::Params GreyParams(Size size, std::vector<DummyInferenceEngine::FillValue> values) {
  return {size, size, image::ColorFormat::Grey, std::move(values)};
}

const HeatmapConverter kAsIs =
    ConstructHeatmapDataFromNnOutput<image::ColorFormat::Grey, std::uint8_t, NnToDataConvertors::FloatToUint8t_AsIs>;

TEST(ImageHeatmapEngineTest, a_frame_of_another_size_is_refused_and_its_run_is_still_timed) {
  DummyHeatmapEngine engine(GreyParams({20, 10}, {std::uint8_t{7}}), kAsIs);
  EXPECT_EQ(engine.GetName(), "Dummy");
  EXPECT_EQ(engine.GetProcessingSize(), (Size{20, 10}));
  image::MemoryFrame frame, heatmap;
  frame.Allocate(image::ColorFormat::RGB24, {19, 10});
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { engine.ProcessFrame(heatmap, frame); }),
            "ML engine: frame of wrong size passed: (19x10) Expected size: (20x10)");
  const auto& calculator = engine.timings_calculator();
  EXPECT_NE(calculator.end, std::chrono::steady_clock::time_point{});
  EXPECT_GE(calculator.end, calculator.start);
  EXPECT_EQ(engine.last_processing_timings().total, (calculator.end - calculator.start).count());
  EXPECT_EQ(heatmap.color_format(), image::ColorFormat::Invalid);

  frame.Allocate(image::ColorFormat::RGB24, {20, 10});
  frame.SetTimeCode(Timecode{123456789});
  engine.ProcessFrame(heatmap, frame);
  EXPECT_EQ(heatmap.time_code(), Timecode{123456789});
  EXPECT_EQ(heatmap.size(), (Size{20, 10}));
  EXPECT_EQ(calculator.checkpoints.size(), 1u);
  EXPECT_EQ(calculator.checkpoints[0].name, "OutputProcessed");
  const auto& timings = engine.last_processing_timings();
  EXPECT_GT(timings.total, 0);
  EXPECT_EQ(timings.input + timings.inference + timings.output, 0);
}

TEST(ImageHeatmapEngineTest, the_dual_engine_fills_both_heatmaps_with_the_frame_time_code) {
  DummyDualHeatmapEngine engine(GreyParams({8, 6}, {std::uint8_t{10}, std::uint8_t{20}}), kAsIs);
  image::MemoryFrame frame, first, second;
  frame.Allocate(image::ColorFormat::BGR24, {8, 5});
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { engine.ProcessFrame(first, second, frame); }),
            "Frame of wrong size passed: (8x5) Expected size: (8x6)");
  frame.Allocate(image::ColorFormat::BGR24, {8, 6});
  frame.SetTimeCode(Timecode{42});
  engine.ProcessFrame(first, second, frame);
  EXPECT_EQ(first.time_code(), Timecode{42});
  EXPECT_EQ(second.time_code(), Timecode{42});
  EXPECT_EQ(image::MatrixViewFromGreyMemoryFrame(std::as_const(first)).at(5, 7), 10);
  EXPECT_EQ(image::MatrixViewFromGreyMemoryFrame(std::as_const(second)).at(0, 0), 20);
  engine.SetFillValues(std::uint8_t{1}, std::vector<DummyInferenceEngine::FillRect>{{{2, 1, 3, 2}, 99}});
  engine.ProcessFrame(first, second, frame);
  auto view = image::MatrixViewFromGreyMemoryFrame(std::as_const(second));
  EXPECT_EQ(view.at(1, 2), 99);
  EXPECT_EQ(view.at(2, 4), 99);
  EXPECT_EQ(view.at(3, 4), 0);
  EXPECT_EQ(view.at(1, 5), 0);
}

}  // namespace
}  // namespace hvx::detect
