// Heatmap engines over an inference engine type E: E runs on the frame, its first output tensor
// becomes the heatmap frame(s) through a converter, and every run is timed. The converter family
// turns network outputs into grey frames.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "hvx/core/errors.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/detect/engines.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/ml/inference.hpp"

namespace hvx::detect {

using HeatmapConverter = ml::TensorProcessorForFrameConstructor::FrameConstructor;

// Allocates the frame in the format and size, maps it read-write and lets the loop write it;
// the frame's capture time is the moment of conversion. Unmapped also when the loop throws.
template <image::ColorFormat Format, typename T, void (*Loop)(std::span<const float>, T*, int, int)>
void ConstructHeatmapDataFromNnOutput(image::AllocatableFrame& frame, std::span<const float> values,
                                      const Size& size) {
  // Allocated before mapping, because the view maps whatever storage the frame holds at that
  // moment.
  frame.Allocate(Format, size);
  image::Frame::ReadWriteDataView view(frame);
  // The cast only reinterprets bytes, so T has to be the pixel type that Format stands for. The
  // loop gets no row stride and writes the rows one directly after another.
  Loop(values, reinterpret_cast<T*>(view.buffer().data()), size.width, size.height);
  frame.SetCaptureTime(std::chrono::steady_clock::now());
}

// One converted value per output value, row after row; the output must hold exactly
// width × height values.
template <typename T, T (*Convert)(float)>
void NnToDataLoopSingleChannel(std::span<const float> values, T* buffer, int width, int height) {
  // Negative sides count as 0 here, since -1 cast to unsigned would become a huge number.
  std::uint64_t count = static_cast<std::uint64_t>(width < 0 ? 0 : width) * static_cast<std::uint64_t>(height < 0 ? 0 : height);
  // The signs are tested again because -1 × 5 gives a count of 0, which an empty output would
  // match. The check comes before the first write, so a mismatch leaves the buffer untouched; 0 ×
  // 0 with no values passes and writes nothing.
  if (width < 0 || height < 0 || count != values.size()) {
    throw std::logic_error("Cannot construct heatmap of size " + ToString(Size{width, height}) +
                           " from output of size " + std::to_string(values.size()));
  }
  for (std::uint64_t k = 0; k < count; ++k) buffer[k] = Convert(values[k]);
}

namespace NnToDataConvertors {

namespace details {
// The low 8 bits of the integer part (towards zero); values no integer can hold give 0.
inline std::uint8_t LowByteOfIntegerPart(float value) {
  // Written as a negated comparison so that NaN, which fails every ordering test, also returns 0.
  // The bound lies just below 2^63, which keeps the cast to int64_t defined.
  if (!(std::fabs(value) < 9.2e18f)) return 0;
  // Going through int64_t makes out-of-range values wrap modulo 256 instead of being undefined:
  // 256.7 gives 0 and -1.5 gives 255.
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(value));
}
}  // namespace details

// The network's value as it stands.
inline std::uint8_t FloatToUint8t_AsIsConvert(float value) { return details::LowByteOfIntegerPart(value); }
// A likelihood in [0, 1] as a byte: value × 255 + 0.5, integer part.
inline std::uint8_t ChToByteConvert(float value) { return details::LowByteOfIntegerPart(value * 255.0f + 0.5f); }

// Has the signature that ConstructHeatmapDataFromNnOutput takes as its Loop, with T as
// std::uint8_t.
inline void FloatToUint8t_AsIs(std::span<const float> values, std::uint8_t* buffer, int width, int height) {
  NnToDataLoopSingleChannel<std::uint8_t, FloatToUint8t_AsIsConvert>(values, buffer, width, height);
}
// 0.5 becomes 128 and 1.0 becomes 255 (255.5 cut off). Nothing is clamped: 1.01 gives 258.05,
// which wraps to 2.
inline void ChToByte(std::span<const float> values, std::uint8_t* buffer, int width, int height) {
  NnToDataLoopSingleChannel<std::uint8_t, ChToByteConvert>(values, buffer, width, height);
}

}  // namespace NnToDataConvertors

namespace details {
inline std::int64_t Nanoseconds(const ml::EngineTimingsCalculator& calculator) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(calculator.end - calculator.start).count();
}
}  // namespace details

// E must offer SetTimingsCalculator, GetName, GetProcessingSize and ProcessImage. It is held by
// value and shares calculator_ with this class, so that the engine's run and the conversion are
// timed on one record.
template <typename E>
class HVX_API ImageHeatmapEngine : public HeatmapEngine {
 public:
  template <typename... Args>
  explicit ImageHeatmapEngine(const HeatmapConverter& converter, Args&&... args)
      : engine_(std::forward<Args>(args)...), processor_(converter) {
    // Done in the body because calculator_ is declared after engine_ and does not exist yet while
    // engine_ is being constructed.
    engine_.SetTimingsCalculator(calculator_);
  }
  ~ImageHeatmapEngine() override = default;

  std::string GetName() const override { return engine_.GetName(); }
  Size GetProcessingSize() const override { return engine_.GetProcessingSize(); }
  const EngineTimings& last_processing_timings() const override {
    // Worked out on request, which is why timings_ is mutable. Only total is set here, and the
    // returned reference shows the new value after a later call.
    timings_.total = details::Nanoseconds(calculator_);
    return timings_;
  }

  void ProcessFrame(image::AllocatableFrame& heatmap, const image::Frame& frame) override {
    // Kept in a named variable so that it lives until the method ends, after the conversion, or
    // until an exception leaves it.
    auto cycle = calculator_.InferenceCycle();
    Size expected = engine_.GetProcessingSize();
    // Refused before the engine runs, so the heatmap is still unchanged when this throws.
    if (frame.size() != expected) {
      throw LogicErrorWithStackTrace("ML engine: frame of wrong size passed: " + ToString(frame.size()) +
                                     " Expected size: " + ToString(expected));
    }
    // The span does not own the tensors; they are used up below, before the engine can run again.
    std::span<const ml::Tensor> tensors = engine_.ProcessImage(frame);
    if (tensors.empty()) throw RuntimeErrorWithStackTrace("ML engine: the network gave no output");
    // Only the first tensor is read; further outputs are ignored.
    processor_.ProcessTensor(heatmap, tensors[0]);
    calculator_.AddCheckpointNow("OutputProcessed");
    // The converter may stamp the heatmap with the time of conversion, so the time code is what
    // ties it to its source frame.
    heatmap.SetTimeCode(frame.time_code());
  }

  // Gives callers the methods that only E has, such as SetFillValue of DummyInferenceEngine.
  E& inference_engine() { return engine_; }
  const E& inference_engine() const { return engine_; }
  const ml::EngineTimingsCalculator& timings_calculator() const { return calculator_; }

 protected:
  E engine_;
  ml::TensorProcessorForFrameConstructor processor_;
  ml::EngineTimingsCalculator calculator_;
  mutable EngineTimings timings_;
};

// Runs the network once per frame and fills both heatmaps from the same output tensor; otherwise
// it keeps the order of steps of ImageHeatmapEngine.
template <typename E>
class HVX_API ImageDualHeatmapEngine : public DualHeatmapEngine {
 public:
  template <typename... Args>
  explicit ImageDualHeatmapEngine(const HeatmapConverter& converter, Args&&... args)
      : engine_(std::forward<Args>(args)...), processor_(converter) {
    engine_.SetTimingsCalculator(calculator_);
  }
  ~ImageDualHeatmapEngine() override = default;

  std::string GetName() const override { return engine_.GetName(); }
  Size GetProcessingSize() const override { return engine_.GetProcessingSize(); }
  const EngineTimings& last_processing_timings() const override {
    // Refreshed on each request from the calculator's latest start and end.
    timings_.total = details::Nanoseconds(calculator_);
    return timings_;
  }

  void ProcessFrame(image::AllocatableFrame& first, image::AllocatableFrame& second,
                    const image::Frame& frame) override {
    auto cycle = calculator_.InferenceCycle();
    Size expected = engine_.GetProcessingSize();
    if (frame.size() != expected) {
      throw LogicErrorWithStackTrace("Frame of wrong size passed: " + ToString(frame.size()) +
                                     " Expected size: " + ToString(expected));
    }
    std::span<const ml::Tensor> tensors = engine_.ProcessImage(frame);
    if (tensors.empty()) throw RuntimeErrorWithStackTrace("ML engine: the network gave no output");
    // An array cannot hold references, hence the wrappers; their order decides which heatmap the
    // processor sees as first.
    std::reference_wrapper<image::AllocatableFrame> frames[] = {first, second};
    processor_.ProcessTensor(std::span<const std::reference_wrapper<image::AllocatableFrame>>(frames), tensors[0]);
    calculator_.AddCheckpointNow("OutputProcessed");
    // Both get the source frame's time code, so the pair can be matched to each other and to the
    // frame.
    first.SetTimeCode(frame.time_code());
    second.SetTimeCode(frame.time_code());
  }

  E& inference_engine() { return engine_; }
  const E& inference_engine() const { return engine_; }
  const ml::EngineTimingsCalculator& timings_calculator() const { return calculator_; }

 protected:
  E engine_;
  ml::TensorProcessorForFrameConstructor processor_;
  ml::EngineTimingsCalculator calculator_;
  mutable EngineTimings timings_;
};

}  // namespace hvx::detect
