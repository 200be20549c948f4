// A Core ML model unpacked from its archive into a private temporary folder that it keeps for
// its whole life, checked against what the engine needs, and its predictions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hvx/detect/coreml_inference_engine.hpp"
#include "hvx/utils/temporary_directory.hpp"
#include "platform/coreml/ml.hpp"

namespace hvx::detect {

namespace coreml = platform::coreml;

class CoreMLModel {
 public:
  // Throws RuntimeErrorWithStackTrace for a model that cannot be opened or used, and the errors
  // of the temporary folder and of unpacking as they are.
  CoreMLModel(std::span<const std::uint8_t> archive, const std::string& name,
              std::span<const CoreMlInferenceEngine::OutputTensor> outputs);

  // One array per requested output, in order, replacing what `outputs` held.
  void ProcessInput(const coreml::FeatureProvider& input, std::vector<std::shared_ptr<coreml::MultiArray>>& outputs,
                    const coreml::PredictionOptions& options);

  const std::string& input_name() const { return input_name_; }
  const std::vector<std::int64_t>& input_shape() const { return input_shape_; }
  const std::string& folder() const { return *folder_->path(); }

 private:
  std::optional<utils::TemporaryDirectory> folder_;
  std::shared_ptr<coreml::Model> model_;
  std::string input_name_;
  std::vector<std::int64_t> input_shape_;
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> outputs_;
};

// The framework error's text, or "Unknown/no error".
std::string ErrorText(const coreml::Error& error);

}  // namespace hvx::detect
