// Tensors, their channel views, timing cycles and the tensor-to-frame step.
#include "hvx/ml/inference.hpp"

#include "hvx/core/errors.hpp"
#include "hvx/ml/neural_network_engine_type.hpp"

namespace hvx::ml {
namespace {

// Gives meaning to an engine's flat float data: a shape and a layout say where each channel's
// elements lie, and views walk them without copying. ReadTensorChannelIntoBuffer checks the
// channel and the data length before it walks a view, and packs the values row by row. The frame
// processor passes either the whole data or such a packed channel to its constructor function,
// reusing one buffer between calls. Timing cycles and the engine type's text stand apart from this
// path.
bool Ordered(TensorLayout layout) {
  return layout == TensorLayout::ChannelsInterleaved || layout == TensorLayout::ChannelsPlanar;
}

// Each caller gives its dimension's index for both layouts. The width of {2, 3, 4} interleaved is
// at index 2, so 4; that of {3, 4, 2} planar is at index 1, also 4.
std::uint64_t Dimension(const Tensor::Shape& shape, int interleaved_index, int planar_index) {
  // Checked before the count, so a shape with an unset layout reports the layout whatever its
  // number of dimensions.
  if (!Ordered(shape.layout)) {
    throw RuntimeErrorWithStackTrace("Unsupported Output layout: " +
                                     std::to_string(static_cast<std::int32_t>(shape.layout)) + ")");
  }
  if (shape.dimensions.size() != 3) throw RuntimeErrorWithStackTrace("Expect 3 dimension");
  return shape.dimensions[shape.layout == TensorLayout::ChannelsInterleaved ? interleaved_index : planar_index];
}

Size SizeOf(const Tensor& tensor) {
  return {static_cast<std::int32_t>(tensor.shape.width()), static_cast<std::int32_t>(tensor.shape.height())};
}

}  // namespace

std::uint64_t Tensor::Shape::channels() const { return Dimension(*this, 0, 2); }
std::uint64_t Tensor::Shape::height() const { return Dimension(*this, 1, 0); }
std::uint64_t Tensor::Shape::width() const { return Dimension(*this, 2, 1); }

// Keeps a view of the data, whose owner must outlive the tensor. The layout argument replaces the
// one in the source shape.
Tensor::Tensor(std::span<const float> data, const Shape& source, TensorLayout layout) : data(data) {
  shape.dimensions = source.dimensions;
  shape.layout = layout;
  if (Ordered(layout) && shape.dimensions.size() != 3) throw RuntimeErrorWithStackTrace("Expect 3 dimension");
}

// Strides and steps are in bytes, 4 per float. Channel 1 of {2, 3, 4} interleaved starts at
// element 1 with step 8 and stride 32; channel 1 of {3, 4, 2} planar starts at element 12 with
// step 4 and stride 16.
ConstMatrixView<float> Tensor::channel_data(std::uint64_t channel) const {
  std::uint64_t height = shape.height(), width = shape.width(), channels = shape.channels();
  auto i32 = [](std::uint64_t v) { return static_cast<std::int32_t>(v); };
  if (shape.layout == TensorLayout::ChannelsInterleaved) {
    return ConstMatrixView<float>(data.data() + channel, i32(channels * width * 4), i32(width), i32(height),
                                  i32(channels * 4));
  }
  return ConstMatrixView<float>(data.data() + channel * height * width, i32(width * 4), i32(width), i32(height), 4);
}

EngineTimingsCalculator::Guard EngineTimingsCalculator::InferenceCycle() {
  end = {};
  checkpoints.clear();
  start = std::chrono::steady_clock::now();
  // The guard holds a pointer to this calculator, which must stay in place until the guard has
  // ended.
  return Guard([this] { end = std::chrono::steady_clock::now(); });
}

void EngineTimingsCalculator::AddCheckpointNow(const std::string& name) {
  // The time is taken first, so storing the name does not count towards it.
  auto now = std::chrono::steady_clock::now();
  checkpoints.push_back({now, name});
}

FrameInferenceEngine::~FrameInferenceEngine() = default;

void ReadTensorChannelIntoBuffer(std::vector<float>& buffer, const Tensor& tensor, unsigned long channel) {
  if (channel >= tensor.shape.channels()) throw RuntimeErrorWithStackTrace("Tensor does not contain requested channel");
  std::uint64_t width = tensor.shape.width(), height = tensor.shape.height();
  // The views walk the shape; data the engine gave shorter than that would be read past its end.
  if (tensor.data.size() < tensor.shape.channels() * height * width) {
    throw RuntimeErrorWithStackTrace("Tensor data size " + std::to_string(tensor.data.size()) +
                                     " is smaller than its shape");
  }
  // A new block is swapped in rather than grown, which saves moving old values that are dropped
  // anyway.
  if (buffer.capacity() < width * height) {
    std::vector<float> fresh;
    fresh.reserve(width * height);
    buffer.swap(fresh);
  }
  // Clearing keeps the capacity, so the pushes below do not allocate.
  buffer.clear();
  ConstMatrixView<float> view = tensor.channel_data(channel);
  for (std::int32_t row = 0; row < view.height; ++row) {
    for (std::int32_t column = 0; column < view.width; ++column) buffer.push_back(view.at(row, column));
  }
}

TensorProcessorForFrameConstructor::TensorProcessorForFrameConstructor(FrameConstructor constructor)
    : constructor_(std::move(constructor)) {}

void TensorProcessorForFrameConstructor::ProcessTensor(image::AllocatableFrame& frame, const Tensor& tensor) {
  Size size = SizeOf(tensor);
  constructor_(frame, tensor.data, size);
}

void TensorProcessorForFrameConstructor::ProcessTensor(image::AllocatableFrame& frame, const Tensor& tensor,
                                                       unsigned long channel) {
  Size size = SizeOf(tensor);
  ReadTensorChannelIntoBuffer(buffer_, tensor, channel);
  constructor_(frame, buffer_, size);
}

void TensorProcessorForFrameConstructor::ProcessTensor(
    std::span<const std::reference_wrapper<image::AllocatableFrame>> frames, const Tensor& tensor) {
  Size size = SizeOf(tensor);
  // Compared before the loop, so a mismatch leaves all the frames untouched.
  if (tensor.shape.channels() != frames.size()) {
    throw RuntimeErrorWithStackTrace("Number of tensor channels doesn't match the number of output frame");
  }
  std::uint64_t values = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
  if (buffer_.capacity() < values) buffer_.reserve(values);
  for (std::size_t channel = 0; channel < frames.size(); ++channel) {
    ReadTensorChannelIntoBuffer(buffer_, tensor, channel);
    constructor_(frames[channel].get(), buffer_, size);
  }
}

}  // namespace hvx::ml

namespace hvx::keen_frame::web_cam::config {

std::string ToString(NeuralNetworkEngineType type) {
  switch (type) {
    case NeuralNetworkEngineType::Default: return "Default";
    case NeuralNetworkEngineType::CPU: return "CPU";
    case NeuralNetworkEngineType::GPU: return "GPU";
    case NeuralNetworkEngineType::GPU_With_CPU_Fallback: return "GPU_With_CPU_Fallback";
  }
  // Reached by numbers cast to the type that match no enumerator.
  return "NeuralNetworkEngineType(" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

}  // namespace hvx::keen_frame::web_cam::config
