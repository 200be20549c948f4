// How the auto-framing stack talks to a neural network: the engine that runs it on one frame,
// the tensors it hands back (views into the engine's memory), the time checkpoints of one
// inference, and the step that turns a tensor's channels into frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/core/utility.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/image/matrix_view.hpp"

namespace hvx::ml {

// The order in which a three-dimensional shape lists its dimensions, and with it where each
// element lies: interleaved (channels, height, width), planar (height, width, channels).
enum class TensorLayout : std::int32_t { ChannelsInterleaved = 1, ChannelsPlanar = 2 };

class HVX_API Tensor {
 public:
  struct HVX_API Shape {
    LocalVector<std::uint64_t, 4> dimensions;
    TensorLayout layout{};

    // Throw RuntimeErrorWithStackTrace for a layout without a dimension order.
    std::uint64_t channels() const;
    std::uint64_t height() const;
    std::uint64_t width() const;
  };

  // The shape's dimensions with the given layout; the two known layouts need three dimensions.
  Tensor(std::span<const float> data, const Shape& shape, TensorLayout layout);

  // One channel as a matrix; the channel is not checked here.
  ConstMatrixView<float> channel_data(std::uint64_t channel) const;

  std::span<const float> data;
  Shape shape;
};

struct EngineProcessingTimingInfo {
  struct Checkpoint {
    std::chrono::steady_clock::time_point time;
    std::string name;
  };
};

// The start, end and named moments of one inference.
class HVX_API EngineTimingsCalculator {
 public:
  using Guard = FinalAction<std::function<void()>>;

  // Begins a cycle; the guard records the end when it ends, also through an exception.
  Guard InferenceCycle();
  // At most 10 per cycle; one more throws boost::container::bad_alloc.
  void AddCheckpointNow(const std::string& name);

  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point end{};
  LocalVector<EngineProcessingTimingInfo::Checkpoint, 10> checkpoints;
};

class HVX_API FrameInferenceEngine {
 public:
  virtual ~FrameInferenceEngine();
  // One tensor per output, valid until the next call or the engine's end.
  virtual std::span<const Tensor> ProcessImage(const image::Frame& frame) = 0;
  virtual std::uint64_t GetNumberOfOutputTensors() const = 0;
  virtual Size GetProcessingSize() const = 0;
  virtual std::string GetName() const = 0;
  // The engine keeps a reference; the caller keeps the calculator alive.
  virtual void SetTimingsCalculator(EngineTimingsCalculator& calculator) = 0;
};

// The channel's values row by row into the buffer. Refuses a channel the tensor does not have
// and data shorter than its shape.
HVX_API void ReadTensorChannelIntoBuffer(std::vector<float>& buffer, const Tensor& tensor, unsigned long channel);

class HVX_API TensorProcessorForFrameConstructor {
 public:
  // Allocates the output for the size and fills it from width × height values, row after row.
  using FrameConstructor = std::function<void(image::AllocatableFrame&, std::span<const float>, const Size&)>;

  explicit TensorProcessorForFrameConstructor(FrameConstructor constructor);

  // The whole data, whatever the channel count.
  void ProcessTensor(image::AllocatableFrame& frame, const Tensor& tensor);
  void ProcessTensor(image::AllocatableFrame& frame, const Tensor& tensor, unsigned long channel);
  // One frame per channel.
  void ProcessTensor(std::span<const std::reference_wrapper<image::AllocatableFrame>> frames, const Tensor& tensor);

 private:
  FrameConstructor constructor_;
  std::vector<float> buffer_;
};

}  // namespace hvx::ml
