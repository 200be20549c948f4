// Our stand-in for the machine-learning framework that the auto-framing stack's model loader
// and inference engine call: compiled-model folders opened by their description file, model
// descriptions with feature types and multi-array constraints, multi-arrays, feature values and
// providers, prediction options and predictions. A model folder's "metadata.json" names its
// inputs and outputs, the backend that computes it ("cascade": OpenCV's cascade face detector
// painted into a head heatmap; "onnx": an ONNX network through OpenCV's DNN module), the backend's
// weights file inside the folder and its parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::coreml {

// The framework's numbers of the feature types.
enum class FeatureType : std::int32_t {
  Invalid = 0,
  Int64 = 1,
  Double = 2,
  String = 3,
  Image = 4,
  MultiArray = 5,
  Dictionary = 6,
  Sequence = 7,
};

// The framework's numbers of the multi-array element types.
enum class MultiArrayDataType : std::int32_t {
  Float16 = 65552,
  Float32 = 65568,
  Double = 65600,
  Int32 = 131104,
};

// A failure the framework reports through an error object: its localised description.
struct Error {
  std::string description;
};

// A failure the framework raises as an exception, with its name and reason.
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

// A dense array of numbers in C order: the last dimension's stride is 1 element.
class MultiArray {
 public:
  // Empty with an error for a shape without elements, a negative dimension, an unsupported
  // element type or more bytes than can be held.
  static std::shared_ptr<MultiArray> Create(const std::vector<std::int64_t>& shape, MultiArrayDataType type,
                                            Error* error);

  const std::vector<std::int64_t>& shape() const { return shape_; }
  // In elements.
  const std::vector<std::int64_t>& strides() const { return strides_; }
  MultiArrayDataType dataType() const { return type_; }
  std::int64_t count() const { return count_; }
  void* dataPointer() { return data_.data(); }
  const void* dataPointer() const { return data_.data(); }

  // The element at a flat index, as a double, and stored from a double, in the array's type.
  double valueAt(std::int64_t index) const;
  void setValueAt(std::int64_t index, double value);

 private:
  MultiArray() = default;
  std::vector<std::int64_t> shape_;
  std::vector<std::int64_t> strides_;
  MultiArrayDataType type_ = MultiArrayDataType::Float32;
  std::int64_t count_ = 0;
  std::vector<std::uint8_t> data_;
};

struct MultiArrayConstraint {
  std::vector<std::int64_t> shape;
  MultiArrayDataType dataType = MultiArrayDataType::Float32;
};

struct FeatureDescription {
  std::string name;
  FeatureType type = FeatureType::Invalid;
  MultiArrayConstraint multiArrayConstraint;
};

// Features in the order the description file lists them.
struct ModelDescription {
  std::vector<FeatureDescription> inputDescriptionsByName;
  std::vector<FeatureDescription> outputDescriptionsByName;
  const FeatureDescription* output(const std::string& name) const;
};

class FeatureValue {
 public:
  FeatureValue() = default;
  static FeatureValue featureValueWithMultiArray(std::shared_ptr<MultiArray> array);
  FeatureType type() const { return type_; }
  const std::shared_ptr<MultiArray>& multiArrayValue() const { return array_; }

 private:
  FeatureType type_ = FeatureType::Invalid;
  std::shared_ptr<MultiArray> array_;
};

class FeatureProvider {
 public:
  virtual ~FeatureProvider();
  virtual std::vector<std::string> featureNames() const = 0;
  // Empty for a name the provider does not have.
  virtual std::optional<FeatureValue> featureValueForName(const std::string& name) const = 0;
};

// The features a prediction gives back.
class DictionaryFeatureProvider : public FeatureProvider {
 public:
  explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> features) : features_(std::move(features)) {}
  std::vector<std::string> featureNames() const override;
  std::optional<FeatureValue> featureValueForName(const std::string& name) const override;

 private:
  std::map<std::string, FeatureValue> features_;
};

// Defaults only; every backend computes on the processor.
struct PredictionOptions {};

// What computes a model's outputs from its inputs.
class Backend {
 public:
  virtual ~Backend();
  virtual std::string name() const = 0;
  // One array per output of the description, in its order. Throws Exception for failures of
  // the computation.
  virtual std::vector<std::shared_ptr<MultiArray>> predict(const ModelDescription& description,
                                                           const std::vector<std::shared_ptr<MultiArray>>& inputs) = 0;
};

class Model {
 public:
  // Opens a compiled-model folder; empty with an error when the folder, its description or the
  // backend's weights cannot be read.
  static std::shared_ptr<Model> modelWithContentsOfURL(const std::string& folder, Error* error);

  const ModelDescription& modelDescription() const { return description_; }
  // "cascade" or "onnx".
  std::string backendName() const { return backend_->name(); }

  // Empty with an error when an input is missing or does not fit its description; the
  // backend's exceptions pass.
  std::shared_ptr<FeatureProvider> predictionFromFeatures(const FeatureProvider& input,
                                                          const PredictionOptions& options, Error* error);

 private:
  Model() = default;
  ModelDescription description_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace hvx::platform::coreml
