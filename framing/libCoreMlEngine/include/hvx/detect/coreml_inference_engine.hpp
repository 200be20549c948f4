// The inference engine that runs a compiled Core ML model on one RGB frame of the model's input
// size: the model is unpacked from a tar archive into a locked temporary folder and opened; each
// frame is written into the input array as blue, green, red values (v - 127.5) / 255, predicted,
// and the requested outputs come back as tensors over the outputs' memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/ml/inference.hpp"

namespace hvx::detect {

class HVX_API CoreMlInferenceEngine : public ml::FrameInferenceEngine {
 public:
  // How the model's input array (and each output) orders its dimensions.
  enum class TensorLayout : std::uint8_t { NHWC = 1, CHW = 2 };

  struct OutputTensor {
    std::string name;
    TensorLayout layout = TensorLayout::NHWC;
  };

  // Throws RuntimeErrorWithStackTrace, and the errors of unpacking and of the temporary folder.
  CoreMlInferenceEngine(std::span<const std::uint8_t> model, const std::string& name, TensorLayout input_layout,
                        std::vector<OutputTensor> outputs);
  CoreMlInferenceEngine(CoreMlInferenceEngine&& other) noexcept;
  CoreMlInferenceEngine& operator=(CoreMlInferenceEngine&& other) noexcept;
  CoreMlInferenceEngine(const CoreMlInferenceEngine&) = delete;
  CoreMlInferenceEngine& operator=(const CoreMlInferenceEngine&) = delete;
  ~CoreMlInferenceEngine() override;

  // One tensor per requested output, in order; valid until the next call.
  std::span<const ml::Tensor> ProcessImage(const image::Frame& frame) override;
  std::uint64_t GetNumberOfOutputTensors() const override;
  // Width from element 2 and height from element 1 of the input shape.
  Size GetProcessingSize() const override;
  // "CoreML".
  std::string GetName() const override;
  void SetTimingsCalculator(ml::EngineTimingsCalculator& calculator) override;

  // The folder the model was unpacked into (ends in "/").
  std::string model_folder() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "NHWC", "CHW", "TensorLayout(<n>)".
HVX_API std::string ToString(CoreMlInferenceEngine::TensorLayout layout);

}  // namespace hvx::detect
