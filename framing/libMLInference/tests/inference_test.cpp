// Tensors, channel views, timing cycles and the tensor-to-frame step.
#include <gtest/gtest.h>

#include <numeric>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/ml/inference.hpp"
#include "hvx/ml/neural_network_engine_type.hpp"

namespace hvx::ml {
namespace {

using hvx::testing::ErrorOf;

// Checks tensors, timing cycles and engine type texts on small data whose results can be worked
// out by hand. ShapeOf and Counting build the inputs: in counted data each element equals its own
// index, so a value read through a view tells which element was read. The processor cases use
// constructor functions that record or count their calls, which shows both what was passed on and
// that nothing was passed after a refusal.
Tensor::Shape ShapeOf(std::initializer_list<std::uint64_t> dimensions, TensorLayout layout = {}) {
  Tensor::Shape shape;
  for (auto d : dimensions) shape.dimensions.push_back(d);
  shape.layout = layout;
  return shape;
}

std::vector<float> Counting(std::size_t n) {
  std::vector<float> values(n);
  std::iota(values.begin(), values.end(), 0.0f);
  return values;
}

TEST(TensorTest, channel_views_of_both_layouts) {
  std::vector<float> values = Counting(24);
  Tensor interleaved(values, ShapeOf({2, 3, 4}), TensorLayout::ChannelsInterleaved);
  auto one = interleaved.channel_data(1);
  EXPECT_EQ(one.data, values.data() + 1);
  // A row holds 4 columns of 2 channels at 4 bytes each: 2 × 4 × 4 = 32.
  EXPECT_EQ(one.stride, 32);
  EXPECT_EQ(one.step, 8);
  EXPECT_EQ(one.width, 4);
  EXPECT_EQ(one.height, 3);
  // Row 2, column 3 is pixel 11, and its channel 1 is element 23, the last of the 24.
  EXPECT_EQ(one.at(2, 3), (2 * 4 + 3) * 2 + 1);

  Tensor planar(values, ShapeOf({3, 4, 2}), TensorLayout::ChannelsPlanar);
  auto second = planar.channel_data(1);
  // Channel 1 starts after one whole plane of 3 × 4 = 12 values.
  EXPECT_EQ(second.data, values.data() + 12);
  EXPECT_EQ(second.stride, 16);
  EXPECT_EQ(second.step, 4);
  EXPECT_EQ(second.width, 4);
  EXPECT_EQ(second.height, 3);
  EXPECT_EQ(planar.shape.channels(), 2u);

  // With a single channel both layouts place the elements alike, so the two views must agree
  // everywhere.
  std::vector<float> single = Counting(12);
  auto a = Tensor(single, ShapeOf({1, 3, 4}), TensorLayout::ChannelsInterleaved).channel_data(0);
  auto b = Tensor(single, ShapeOf({3, 4, 1}), TensorLayout::ChannelsPlanar).channel_data(0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a.at(r, c), b.at(r, c));
  }
}

TEST(TensorTest, shapes_and_layouts) {
  std::vector<float> values = Counting(8);
  // The constructor's layout replaces the planar one in the shape, and without a known layout two
  // dimensions are accepted; the error comes only when a dimension is asked for.
  Tensor unset(values, ShapeOf({2, 4}, TensorLayout::ChannelsPlanar), static_cast<TensorLayout>(0));
  EXPECT_EQ(ErrorOf([&] { unset.shape.channels(); }), "Unsupported Output layout: 0)");
  EXPECT_EQ(ErrorOf([&] { unset.channel_data(0); }), "Unsupported Output layout: 0)");
  // Four dimensions still fit the shape's list, so it is the tensor's constructor that refuses
  // them.
  EXPECT_EQ(ErrorOf([&] { Tensor(values, ShapeOf({1, 2, 2, 2}), TensorLayout::ChannelsInterleaved); }),
            "Expect 3 dimension");
  // The fifth dimension exceeds the list's fixed capacity of 4, so this fails while the shape is
  // being filled, before there is a tensor.
  EXPECT_THROW(ShapeOf({1, 2, 3, 4, 5}), boost::container::bad_alloc);
}

TEST(TensorTest, reading_a_channel_into_a_buffer) {
  std::vector<float> values = Counting(24);
  Tensor tensor(values, ShapeOf({2, 3, 4}), TensorLayout::ChannelsInterleaved);
  // The old value must be gone afterwards, not kept in front of the channel.
  std::vector<float> buffer = {99};
  ReadTensorChannelIntoBuffer(buffer, tensor, 1);
  std::vector<float> expected;
  // Channel 1 of two interleaved channels is the odd elements: 1, 3, up to 23.
  for (int i = 0; i < 12; ++i) expected.push_back(static_cast<float>(2 * i + 1));
  EXPECT_EQ(buffer, expected);
  Tensor three(values, ShapeOf({3, 2, 4}), TensorLayout::ChannelsInterleaved);
  // The channels are 0 to 2, so 3 is the first number refused.
  EXPECT_EQ(ErrorOf([&] { ReadTensorChannelIntoBuffer(buffer, three, 3); }), "Tensor does not contain requested channel");
}

TEST(TensorTest, data_shorter_than_the_shape_is_refused) {
  std::vector<float> ten = Counting(10);
  // The shape asks for 1 × 161 × 273 = 43953 values, and only 10 are there.
  Tensor tensor(ten, ShapeOf({1, 161, 273}), TensorLayout::ChannelsInterleaved);
  std::vector<float> buffer;
  EXPECT_EQ(ErrorOf([&] { ReadTensorChannelIntoBuffer(buffer, tensor, 0); }), "Tensor data size 10 is smaller than its shape");
  // Stays at 0 because the length is checked before the constructor function is called.
  int calls = 0;
  TensorProcessorForFrameConstructor processor([&](image::AllocatableFrame&, std::span<const float>, const Size&) { ++calls; });
  image::MemoryFrame frame;
  EXPECT_EQ(ErrorOf([&] { processor.ProcessTensor(frame, tensor, 0); }), "Tensor data size 10 is smaller than its shape");
  std::reference_wrapper<image::AllocatableFrame> frames[] = {frame};
  EXPECT_EQ(ErrorOf([&] { processor.ProcessTensor(frames, tensor); }), "Tensor data size 10 is smaller than its shape");
  EXPECT_EQ(calls, 0);
}

TEST(TensorProcessorTest, channels_become_frames) {
  std::vector<float> values = Counting(24);
  Tensor tensor(values, ShapeOf({3, 4, 2}), TensorLayout::ChannelsPlanar);
  std::vector<std::pair<std::vector<float>, Size>> made;
  auto constructor = [&](image::AllocatableFrame& frame, std::span<const float> data, const Size& size) {
    frame.Allocate(image::ColorFormat::Grey, size);
    // The values are copied because the span may view the processor's buffer, which the next
    // channel overwrites.
    made.emplace_back(std::vector<float>(data.begin(), data.end()), size);
  };
  TensorProcessorForFrameConstructor processor(constructor);
  image::MemoryFrame whole, first, second;
  processor.ProcessTensor(whole, tensor);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].first.size(), 24u) << "the whole data, all channels";
  // The size covers one channel of 4 × 3 = 12 values, although 24 were passed.
  EXPECT_EQ(made[0].second, (Size{4, 3}));
  processor.ProcessTensor(first, tensor, 1);
  EXPECT_EQ(made[1].first, std::vector<float>(values.begin() + 12, values.end()));
  std::reference_wrapper<image::AllocatableFrame> frames[] = {first, second};
  processor.ProcessTensor(frames, tensor);
  EXPECT_EQ(made[2].first, std::vector<float>(values.begin(), values.begin() + 12));
  EXPECT_EQ(made[3].first, std::vector<float>(values.begin() + 12, values.end()));
  std::reference_wrapper<image::AllocatableFrame> one[] = {first};
  EXPECT_EQ(ErrorOf([&] { processor.ProcessTensor(one, tensor); }),
            "Number of tensor channels doesn't match the number of output frame");
  // One call for the whole data, one for a single channel and two for the pair make 4; the refused
  // call added none.
  EXPECT_EQ(made.size(), 4u);
  // An empty function is accepted when the processor is made and fails only when it is called.
  TensorProcessorForFrameConstructor empty{TensorProcessorForFrameConstructor::FrameConstructor()};
  EXPECT_THROW(empty.ProcessTensor(whole, tensor), std::bad_function_call);
}

TEST(TimingsTest, a_cycle_records_start_checkpoints_and_end) {
  EngineTimingsCalculator timings;
  EXPECT_EQ(timings.start, std::chrono::steady_clock::time_point{});
  {
    auto guard = timings.InferenceCycle();
    EXPECT_EQ(timings.end, std::chrono::steady_clock::time_point{});
    for (int i = 0; i < 10; ++i) timings.AddCheckpointNow("step " + std::to_string(i));
    // Ten checkpoints fill the list, and the refused one leaves them as they were.
    EXPECT_THROW(timings.AddCheckpointNow("eleventh"), boost::container::bad_alloc);
    EXPECT_EQ(timings.checkpoints.size(), 10u);
    EXPECT_EQ(timings.checkpoints[9].name, "step 9");
    EXPECT_GE(timings.checkpoints[0].time, timings.start);
  }
  // Outside the block the guard has ended, so the end is now set.
  EXPECT_GE(timings.end, timings.checkpoints[9].time);
  try {
    auto guard = timings.InferenceCycle();
    EXPECT_TRUE(timings.checkpoints.empty());
    // The guard is destroyed while the exception leaves the block, so the end is recorded before
    // the handler runs.
    throw std::runtime_error("inference failed");
  } catch (const std::runtime_error&) {
  }
  // The new cycle had reset the end to zero time, so the value of the first cycle cannot make this
  // pass.
  EXPECT_GE(timings.end, timings.start) << "recorded while the exception passed";
}

TEST(EngineTypeTest, texts) {
  using keen_frame::web_cam::config::NeuralNetworkEngineType;
  const std::pair<int, const char*> cases[] = {{0, "Default"}, {1, "CPU"}, {2, "GPU"}, {3, "GPU_With_CPU_Fallback"},
                                               {4, "NeuralNetworkEngineType(4)"}, {-2, "NeuralNetworkEngineType(-2)"}};
  for (auto [value, text] : cases) EXPECT_EQ(ToString(static_cast<NeuralNetworkEngineType>(value)), text);
}

}  // namespace
}  // namespace hvx::ml
