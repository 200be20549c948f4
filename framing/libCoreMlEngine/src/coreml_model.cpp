// Unpacking, opening and checking a Core ML model, and one prediction.
#include "coreml_model.hpp"

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/tar/untar.hpp"

namespace hvx::detect {
namespace {

// Both the input and the requested outputs pass through here, so the constructor refuses a model
// with, say, an image input before any shape is stored. Only a MultiArray's constraint is read.
std::vector<std::int64_t> FeatureShape(const coreml::FeatureDescription& feature) {
  if (feature.type != coreml::FeatureType::MultiArray) {
    throw RuntimeErrorWithStackTrace("CoreML: feature '" + feature.name + "' is expected to be a MultiArray, but its type is " +
                                     std::to_string(static_cast<std::int32_t>(feature.type)));
  }
  return feature.multiArrayConstraint.shape;
}

}  // namespace

std::string ErrorText(const coreml::Error& error) {
  return error.description.empty() ? "Unknown/no error" : error.description;
}

CoreMLModel::CoreMLModel(std::span<const std::uint8_t> archive, const std::string& name,
                         std::span<const CoreMlInferenceEngine::OutputTensor> outputs) {
  // The folder comes first because it owns whatever is unpacked. If a later step throws, the
  // finished member is still destroyed, and its destructor removes the files, so a refused model
  // leaves nothing on disk.
  folder_.emplace(utils::TemporaryDirectoryManager::managerWithId("CoreML Models").createTempDirectory());
  const std::string& folder = *folder_->path();
  tar::Untar().Extract(archive, folder);

  coreml::Error error;
  // The folder path ends in a slash, so the name "Probe" gives "<folder>/Probe.mlmodelc". The
  // archive's top folder must therefore carry the name passed in.
  model_ = coreml::Model::modelWithContentsOfURL(folder + name + ".mlmodelc", &error);
  if (!model_) throw RuntimeErrorWithStackTrace("CoreML: Failed to init CoreML model: " + ErrorText(error));
  HVX_LOG_DEBUG() << "CoreML model" << name << "computed by the backend" << model_->backendName();

  const coreml::ModelDescription& description = model_->modelDescription();
  if (description.inputDescriptionsByName.size() != 1) {
    throw RuntimeErrorWithStackTrace("CoreML: cannot use provided model, expected 1 input feature, got: " +
                                     std::to_string(description.inputDescriptionsByName.size()));
  }
  // ProcessInput relies on this check: with at least one output requested, an empty result there
  // can only mean that the prediction failed.
  if (outputs.empty()) throw RuntimeErrorWithStackTrace("CoreML: cannot use provided model, no output tensors defined");
  input_name_ = description.inputDescriptionsByName.front().name;
  input_shape_ = FeatureShape(description.inputDescriptionsByName.front());
  for (const CoreMlInferenceEngine::OutputTensor& output : outputs) {
    const coreml::FeatureDescription* feature = description.output(output.name);
    if (feature == nullptr) {
      throw RuntimeErrorWithStackTrace("CoreML: cannot use provided model, output feature is missing " + output.name);
    }
    // Kept in the order of the request, not of the model's description, since ProcessInput returns
    // its arrays in this order.
    outputs_.emplace_back(output.name, FeatureShape(*feature));
  }
}

void CoreMLModel::ProcessInput(const coreml::FeatureProvider& input,
                               std::vector<std::shared_ptr<coreml::MultiArray>>& outputs,
                               const coreml::PredictionOptions& options) {
  coreml::Error error;
  std::shared_ptr<coreml::FeatureProvider> prediction = model_->predictionFromFeatures(input, options, &error);
  // Emptied before the result is looked at, so a failed prediction leaves none of an earlier
  // call's arrays behind.
  outputs.clear();
  if (prediction) {
    for (const auto& [name, shape] : outputs_) {
      std::optional<coreml::FeatureValue> value = prediction->featureValueForName(name);
      // A feature absent from the prediction counts as Invalid, so one test covers missing,
      // wrongly typed and null values.
      coreml::FeatureType type = value ? value->type() : coreml::FeatureType::Invalid;
      if (type != coreml::FeatureType::MultiArray || !value->multiArrayValue()) {
        throw RuntimeErrorWithStackTrace("CoreML: failed to process image and get output: " +
                                         std::to_string(static_cast<std::int32_t>(type)));
      }
      outputs.push_back(value->multiArrayValue());
    }
  }
  // Reached with nothing only when no prediction came back; the framework's error then supplies
  // the text.
  if (outputs.empty()) {
    throw RuntimeErrorWithStackTrace("CoreML: failed to process image and get output: " + ErrorText(error));
  }
}

}  // namespace hvx::detect
