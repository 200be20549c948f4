// The dummy inference engine's checks, fills and tensors, and its factories.
#include <gtest/gtest.h>

#include <thread>

#include "hvx/detect/dummy_engines.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::detect {
namespace {

using hvx::testing::ErrorOf;
using FillRect = DummyInferenceEngine::FillRect;
using FillValue = DummyInferenceEngine::FillValue;

image::MemoryFrame FrameOf(Size size) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::RGB24, size);
  return frame;
}

DummyInferenceEngine::Params Params(image::ColorFormat format, std::vector<FillValue> values, Size out = {6, 4}) {
  return {{10, 10}, out, format, std::move(values)};
}

TEST(DummyEngineTest, refuses_formats_and_values_that_do_not_fit_with_their_texts) {
  using image::ColorFormat;
  struct Case {
    DummyInferenceEngine::Params params;
    std::string error;
  };
  const Case cases[] = {
      {Params(ColorFormat::RGB24, {std::uint8_t{1}}),
       "DummyEngine: color format is expected Grey or YFloat32 but RGB24 provided"},
      {Params(ColorFormat::Grey, {}), "DummyEngine: fill values cannot be empty"},
      {Params(ColorFormat::Grey, {0.5f}), "DummyEngine color format is Grey. Out value must be uint8_t"},
      {Params(ColorFormat::YFloat32, {std::uint8_t{3}}), "DummyEngine color format is YFloat32. Out value must be float"},
      {Params(ColorFormat::YFloat32, {1.5f}),
       "DummyEngine color format is YFloat32. Out value must be float in range from 0 to 1 but 1.5 provided"},
      {Params(ColorFormat::YFloat32, {-0.004f}),
       "DummyEngine color format is YFloat32. Out value must be float in range from 0 to 1 but 0 provided"},
      {Params(ColorFormat::Grey, {std::vector<FillRect>{{{1, 1, 0, 2}, 9}}}),
       "Invalid fill rect for Dummy Engine: (1, 1 0x2)"},
      {Params(ColorFormat::Grey, {std::vector<FillRect>{{{0, 0, 6, 4}, 9}, {{1, 0, 6, 4}, 9}}}),
       "Dummy Heatmap fill values has to be inside output heatmap (0, 0 6x4), dummy rect (1, 0 6x4) - is not"},
      {Params(ColorFormat::Grey, {std::vector<FillRect>{{{0, -1, 2, 2}, 9}}}),
       "Dummy Heatmap fill values has to be inside output heatmap (0, 0 6x4), dummy rect (0, -1 2x2) - is not"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { DummyInferenceEngine engine(c.params); }), c.error);
  }
  // A rectangle that ends at the last column and row fits.
  EXPECT_EQ(ErrorOf([&] { DummyInferenceEngine(Params(ColorFormat::Grey, {std::vector<FillRect>{{{3, 1, 3, 3}, 1}}})); }),
            "no error");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { DummyHeatmapEngine(Params(ColorFormat::Grey, {std::uint8_t{1}, std::uint8_t{2}}), {}); }),
            "DummyEngine: one fill value is expected");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { DummyDualHeatmapEngine(Params(ColorFormat::Grey, {std::uint8_t{1}}), {}); }),
            "DummyEngine: two fill values is expected");
}

TEST(DummyEngineTest, a_refused_value_leaves_the_fill_values_as_they_were) {
  DummyInferenceEngine engine(Params(image::ColorFormat::YFloat32, {0.25f}));
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { engine.SetFillValue(1.5f); }),
            "DummyEngine color format is YFloat32. Out value must be float in range from 0 to 1 but 1.5 provided");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { engine.SetFillValues({0.5f, std::uint8_t{1}}); }),
            "DummyEngine color format is YFloat32. Out value must be float");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { engine.SetFillValues({}); }), "DummyEngine: fill values cannot be empty");
  auto tensors = engine.ProcessImage(FrameOf({10, 10}));
  ASSERT_EQ(tensors.size(), 1u);
  EXPECT_EQ(tensors[0].data.size(), 24u);
  for (float v : tensors[0].data) EXPECT_EQ(v, 0.25f);
}

TEST(DummyEngineTest, fills_channels_as_planes_of_values_and_rectangles) {
  DummyInferenceEngine grey(Params(image::ColorFormat::Grey, {std::uint8_t{200}}));
  EXPECT_EQ(grey.GetName(), "Dummy");
  EXPECT_EQ(grey.GetNumberOfOutputTensors(), 1u);
  EXPECT_EQ(ErrorOf<std::logic_error>([&] { grey.ProcessImage(FrameOf({10, 9})); }),
            "Dummy engine: frame of wrong size passed: (10x9), Expected size: (10x10)");
  auto tensors = grey.ProcessImage(FrameOf({10, 10}));
  for (float v : tensors[0].data) EXPECT_EQ(v, 200.0f);

  DummyInferenceEngine planes(Params(image::ColorFormat::YFloat32,
                                     {0.5f, std::vector<FillRect>{{{1, 2, 2, 1}, 51}}}));
  tensors = planes.ProcessImage(FrameOf({10, 10}));
  const ml::Tensor& t = tensors[0];
  EXPECT_EQ(t.shape.layout, ml::TensorLayout::ChannelsPlanar);
  EXPECT_EQ((std::vector<std::uint64_t>(t.shape.dimensions.begin(), t.shape.dimensions.end())),
            (std::vector<std::uint64_t>{4, 6, 2}));
  ASSERT_EQ(t.data.size(), 48u);
  EXPECT_EQ(t.data[23], 0.5f);
  auto second = t.channel_data(1);
  EXPECT_EQ(second.at(2, 1), 0.2f);
  EXPECT_EQ(second.at(2, 2), 0.2f);
  EXPECT_EQ(second.at(2, 3), 0.0f);
  EXPECT_EQ(second.at(1, 1), 0.0f);
}

TEST(DummyEngineTest, factories_give_zero_heatmaps_of_their_size) {
  auto engine = CreateDummyHeatmapEngine();
  EXPECT_EQ(engine->GetProcessingSize(), (Size{913, 513}));
  image::MemoryFrame heatmap;
  auto frame = FrameOf({913, 513});
  engine->ProcessFrame(heatmap, frame);
  EXPECT_EQ(heatmap.size(), (Size{913, 513}));
  EXPECT_EQ(heatmap.color_format(), image::ColorFormat::Grey);
  const std::uint8_t* bytes = heatmap.data();
  EXPECT_TRUE(std::all_of(bytes, bytes + heatmap.used_size(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_THROW(engine->ProcessFrame(heatmap, FrameOf({912, 513})), LogicErrorWithStackTrace);

  auto& dummy = dynamic_cast<DummyHeatmapEngine&>(*engine);
  dummy.SetFillValue(std::uint8_t{200});
  engine->ProcessFrame(heatmap, frame);
  bytes = heatmap.data();
  EXPECT_TRUE(std::all_of(bytes, bytes + heatmap.used_size(), [](std::uint8_t b) { return b == 200; }));

  auto dual = CreateDualDummyHeatmapEngine(Size{30, 20});
  EXPECT_EQ(dual->GetProcessingSize(), (Size{30, 20}));
  image::MemoryFrame first, second;
  dual->ProcessFrame(first, second, FrameOf({30, 20}));
  EXPECT_EQ(second.size(), (Size{30, 20}));
}

TEST(DummyEngineTest, fill_values_change_beside_running_inferences) {
  DummyInferenceEngine engine(Params(image::ColorFormat::Grey, {std::uint8_t{1}}));
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 2000; ++i) engine.SetFillValue(std::uint8_t(i % 2 ? 1 : 2));
    done = true;
  });
  auto frame = FrameOf({10, 10});
  while (!done) {
    auto tensors = engine.ProcessImage(frame);
    float first = tensors[0].data[0];
    for (float v : tensors[0].data) ASSERT_EQ(v, first);
  }
  changer.join();
}

}  // namespace
}  // namespace hvx::detect
