// Multi-arrays, feature values and providers, and opening a model folder by its description.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "backends.hpp"
#include "common/util/json_scan.h"
#include "platform/coreml/ml.hpp"

namespace hvx::platform::coreml {
namespace {

// Arrays and objects of a description nest no deeper: a description needs four levels (the
// features, a feature, its shape), and the JSON library copies and writes values recursively,
// so that a file nested 100,000 deep once ended the program on its stack.
constexpr int kMaxNesting = 32;

// Why the JSON library refused a text, when it is a number no double holds (such as 1e400): that
// number, which the reader names; a text of any other fault is "not a JSON object". The library's
// own parse reports only that it failed.
class NumberPastDouble : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The number's text, cut to a length a message can carry; empty for any other fault.
  static std::string Find(const std::string& text) {
    // The result of sax_parse goes unused, since a text refused for any other fault leaves number_
    // empty, which the opener then reports as "not a JSON object".
    NumberPastDouble finder;
    nlohmann::json::sax_parse(text, &finder);
    return finder.number_;
  }

  // These callbacks build nothing and return true so that the parse goes on until it reaches the
  // fault.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // The parser calls this at the fault it stops on. An unfinished array, for instance, comes with
  // another id and leaves number_ empty.
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) override {
    // The library's number of this fault: "number overflow".
    constexpr int kNumberOverflow = 406;
    // For {"a": 1e400} the token is "1e400" and is kept whole, while a number of 45 characters
    // keeps its first 40 and gains "...".
    if (error.id == kNumberOverflow) number_ = token.size() > 40 ? token.substr(0, 40) + "..." : token;
    return false;
  }

 private:
  std::string number_;
};

std::size_t ElementBytes(MultiArrayDataType type) {
  switch (type) {
    case MultiArrayDataType::Float16: return 2;
    case MultiArrayDataType::Float32: return 4;
    case MultiArrayDataType::Double: return 8;
    case MultiArrayDataType::Int32: return 4;
  }
  // Reached by a value outside the enumerators, as a cast could make. Create takes the 0 as its
  // sign to refuse the type.
  return 0;
}

// Element types and feature kinds as the description file names them.
std::optional<MultiArrayDataType> DataTypeNamed(const std::string& name) {
  if (name == "Float32") return MultiArrayDataType::Float32;
  if (name == "Double") return MultiArrayDataType::Double;
  if (name == "Int32") return MultiArrayDataType::Int32;
  if (name == "Float16") return MultiArrayDataType::Float16;
  return std::nullopt;
}

// An unknown name gives Invalid and no error, so a description with such a feature still opens. As
// an input, the feature is refused later, in predictionFromFeatures.
FeatureType TypeNamed(const std::string& name) {
  static const std::map<std::string, FeatureType> kinds = {
      {"int64", FeatureType::Int64},   {"double", FeatureType::Double},         {"string", FeatureType::String},
      {"image", FeatureType::Image},   {"multiArray", FeatureType::MultiArray}, {"dictionary", FeatureType::Dictionary},
      {"sequence", FeatureType::Sequence}};
  auto found = kinds.find(name);
  return found == kinds.end() ? FeatureType::Invalid : found->second;
}

// A text member of the description: absent leaves `out` as it is; one of another type is a
// problem, as the JSON reader would otherwise throw it out of the model's opening.
bool ReadText(const nlohmann::json& object, const std::string& key, std::string& out, std::string& problem) {
  // Because an absent member counts as success, a caller sets its default in `out` beforehand, as
  // ReadFeatures does with "Float32" for "dataType".
  auto found = object.find(key);
  if (found == object.end()) return true;
  if (!found->is_string()) {
    problem = "\"" + key + "\" is not a text";
    return false;
  }
  out = found->get<std::string>();
  return true;
}

// Appends the features in the order of the list. That order must be kept: inputs and outputs are
// handed to and from a backend by position, and the names are matched to them by index. On failure
// `out` keeps the features read so far, and the opener then drops the whole model.
bool ReadFeatures(const nlohmann::json& list, const char* what, std::vector<FeatureDescription>& out,
                  std::string& problem) {
  if (!list.is_array()) {
    problem = std::string("\"") + what + "\" is not a list";
    return false;
  }
  for (const nlohmann::json& item : list) {
    // The order of these tests matters: looking up "name" is valid on an object that has it, and
    // get<std::string>() below would throw for a value of another type.
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
      problem = std::string("a feature of \"") + what + "\" has no name";
      return false;
    }
    FeatureDescription feature;
    feature.name = item["name"].get<std::string>();
    feature.type = item.contains("type") && item["type"].is_string() ? TypeNamed(item["type"].get<std::string>())
                                                                     : FeatureType::Invalid;
    if (feature.type == FeatureType::MultiArray) {
      std::string type = "Float32";
      if (!ReadText(item, "dataType", type, problem)) {
        // ReadText knows the member but not the feature, so its text is extended here, giving for
        // example: feature "x": "dataType" is not a text.
        problem = "feature \"" + feature.name + "\": " + problem;
        return false;
      }
      auto data_type = DataTypeNamed(type);
      if (!data_type) {
        problem = "feature \"" + feature.name + "\" has the unknown element type \"" + type + "\"";
        return false;
      }
      feature.multiArrayConstraint.dataType = *data_type;
      // A missing shape is no error here and stays empty. An array from Create has at least one
      // dimension, so it never equals an empty shape, and an input described this way is refused
      // at prediction.
      if (item.contains("shape")) {
        if (!item["shape"].is_array()) {
          problem = "feature \"" + feature.name + "\" has a shape that is not a list";
          return false;
        }
        for (const nlohmann::json& d : item["shape"]) {
          // The type test comes first because get would throw for a text. Accepted are 1 to
          // 16777216 (1 << 24): 224 passes, while 0, -1 and 224.0 do not, the last being a
          // floating-point number to the JSON library.
          if (!d.is_number_integer() || d.get<std::int64_t>() < 1 || d.get<std::int64_t>() > (1 << 24)) {
            problem = "feature \"" + feature.name + "\" has a dimension that is not a positive integer";
            return false;
          }
          feature.multiArrayConstraint.shape.push_back(d.get<std::int64_t>());
        }
      }
    }
    out.push_back(std::move(feature));
  }
  return true;
}

}  // namespace

std::shared_ptr<MultiArray> MultiArray::Create(const std::vector<std::int64_t>& shape, MultiArrayDataType type,
                                               Error* error) {
  // Lets a check report and return null in one statement. `error` may be null, and then the reason
  // is lost but the null result still tells of the failure.
  auto fail = [&](const std::string& text) -> std::shared_ptr<MultiArray> {
    if (error) error->description = text;
    return nullptr;
  };
  std::size_t element = ElementBytes(type);
  if (element == 0) return fail("unsupported multi-array element type " + std::to_string(static_cast<int>(type)));
  if (shape.empty()) return fail("a multi-array needs at least one dimension");
  std::int64_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 1) return fail("multi-array dimensions must be positive");
    // Dividing first keeps the product below from overflowing. The extra factor of 8, the widest
    // element, leaves room for the multiplication by `element` after the loop as well.
    if (count > (std::numeric_limits<std::int64_t>::max() / 8) / d) return fail("multi-array too large");
    count *= d;
  }
  // The limit is 4 GiB of data, itself included: 1073741824 Float32 elements pass and one more is
  // refused.
  if (static_cast<std::uint64_t>(count) * element > (std::uint64_t{1} << 32)) return fail("multi-array too large");
  std::shared_ptr<MultiArray> array(new MultiArray());
  array->shape_ = shape;
  array->strides_.assign(shape.size(), 1);
  // Strides count elements, not bytes, with the last dimension varying fastest. Shape {2, 3, 4}
  // gives strides {12, 4, 1}: from 1, then 1 * 4, then 4 * 3. The earlier refusal of an empty
  // shape keeps size() - 1 from wrapping round.
  for (std::size_t i = shape.size() - 1; i > 0; --i) array->strides_[i - 1] = array->strides_[i] * shape[i];
  array->type_ = type;
  array->count_ = count;
  array->data_.assign(static_cast<std::size_t>(count) * element, 0);
  return array;
}

// `index` is the flat position in the order of the strides, from 0 to count() - 1, and is not
// checked. In shape {2, 3, 4} the element (1, 2, 3) is at 12 + 8 + 3 = 23.
double MultiArray::valueAt(std::int64_t index) const {
  const std::uint8_t* p = data_.data();
  switch (type_) {
    case MultiArrayDataType::Float32: return reinterpret_cast<const float*>(p)[index];
    case MultiArrayDataType::Double: return reinterpret_cast<const double*>(p)[index];
    case MultiArrayDataType::Int32: return reinterpret_cast<const std::int32_t*>(p)[index];
    case MultiArrayDataType::Float16: break;
  }
  return 0;
}

void MultiArray::setValueAt(std::int64_t index, double value) {
  std::uint8_t* p = data_.data();
  switch (type_) {
    case MultiArrayDataType::Float32: reinterpret_cast<float*>(p)[index] = static_cast<float>(value); return;
    case MultiArrayDataType::Double: reinterpret_cast<double*>(p)[index] = value; return;
    // The cast drops the fraction towards zero, so 2.9 is stored as 2 and -2.9 as -2. The value
    // must fit 32 bits.
    case MultiArrayDataType::Int32: reinterpret_cast<std::int32_t*>(p)[index] = static_cast<std::int32_t>(value); return;
    case MultiArrayDataType::Float16: return;
  }
}

const FeatureDescription* ModelDescription::output(const std::string& name) const {
  // Of two features with one name the first is found. The pointer is into the description's own
  // vector, so it holds only as long as that vector lives and is not changed.
  for (const FeatureDescription& feature : outputDescriptionsByName) {
    if (feature.name == name) return &feature;
  }
  return nullptr;
}

FeatureValue FeatureValue::featureValueWithMultiArray(std::shared_ptr<MultiArray> array) {
  FeatureValue value;
  value.type_ = FeatureType::MultiArray;
  value.array_ = std::move(array);
  return value;
}

FeatureProvider::~FeatureProvider() = default;
Backend::~Backend() = default;

std::vector<std::string> DictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : features_) names.push_back(name);
  return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValueForName(const std::string& name) const {
  auto found = features_.find(name);
  if (found == features_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<Model> Model::modelWithContentsOfURL(const std::string& folder, Error* error) {
  auto fail = [&](const std::string& text) -> std::shared_ptr<Model> {
    if (error) error->description = text;
    return nullptr;
  };
  struct stat info {};
  // stat follows symbolic links, so a link to a folder is accepted, while a plain file of that
  // name is refused.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("no compiled model folder at " + folder + ": " + std::strerror(ENOENT));
  }
  std::string description_path = folder + "/metadata.json";
  std::ifstream in(description_path, std::ios::binary);
  if (!in) return fail("the model at " + folder + " has no readable metadata.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // This has to run on the raw text, before parse builds values that later steps copy.
  if (hvx::util::json_nests_deeper_than(text, kMaxNesting)) {
    return fail("the metadata.json of the model at " + folder + " is nested deeper than " +
                std::to_string(kMaxNesting) + " levels");
  }
  // With the last argument false, a fault gives a discarded value instead of an exception, so a
  // malformed file is reported through `error`.
  nlohmann::json metadata = nlohmann::json::parse(text, nullptr, false);
  if (metadata.is_discarded()) {
    const std::string number = NumberPastDouble::Find(text);
    if (!number.empty()) {
      return fail("the metadata.json of the model at " + folder + ": the number " + number +
                  " is out of range (no double holds it)");
    }
  }
  if (metadata.is_discarded() || !metadata.is_object()) {
    return fail("the metadata.json of the model at " + folder + " is not a JSON object");
  }
  std::shared_ptr<Model> model(new Model());
  std::string problem;
  // The second list is read only if the first succeeded, so `problem` describes the first fault. A
  // missing list counts as empty.
  if (!ReadFeatures(metadata.value("inputs", nlohmann::json::array()), "inputs",
                    model->description_.inputDescriptionsByName, problem) ||
      !ReadFeatures(metadata.value("outputs", nlohmann::json::array()), "outputs",
                    model->description_.outputDescriptionsByName, problem)) {
    return fail("the metadata.json of the model at " + folder + ": " + problem);
  }
  // Both stay empty when their member is absent: an empty weights name is refused just below, and
  // an empty backend name ends as an unknown backend.
  std::string backend, weights;
  if (!ReadText(metadata, "backend", backend, problem) || !ReadText(metadata, "weights", weights, problem)) {
    return fail("the metadata.json of the model at " + folder + ": " + problem);
  }
  // The weights are a file of the folder itself.
  if (weights.empty() || weights.find('/') != std::string::npos || weights == "." || weights == "..") {
    return fail("the metadata.json of the model at " + folder + " names no weights file of its folder");
  }
  nlohmann::json params = metadata.value("params", nlohmann::json::object());
  if (!params.is_object()) return fail("the metadata.json of the model at " + folder + ": \"params\" is not an object");
  if (backend == "cascade") {
    model->backend_ = backends::MakeCascade(model->description_, folder + "/" + weights, params, error);
  } else if (backend == "onnx") {
    model->backend_ = backends::MakeOnnx(model->description_, folder + "/" + weights, params, error);
  } else {
    return fail("the model at " + folder + " names the unknown backend \"" + backend + "\"");
  }
  // The maker was given `error` and MakeOnnx writes its own reason there, so nothing is added here
  // that would overwrite it.
  if (!model->backend_) return nullptr;
  return model;
}

std::shared_ptr<FeatureProvider> Model::predictionFromFeatures(const FeatureProvider& input,
                                                               const PredictionOptions&, Error* error) {
  std::vector<std::shared_ptr<MultiArray>> inputs;
  // Walks the description rather than the provider, so `inputs` gets the description's order and
  // extra features of the provider are ignored.
  for (const FeatureDescription& feature : description_.inputDescriptionsByName) {
    std::optional<FeatureValue> value = input.featureValueForName(feature.name);
    // Covers an absent feature, a value of another kind and a multi-array value whose pointer is
    // null, which makes the dereference below valid.
    if (!value || value->type() != FeatureType::MultiArray || !value->multiArrayValue()) {
      if (error) error->description = "Feature " + feature.name + " is required but not specified.";
      return nullptr;
    }
    const MultiArray& array = *value->multiArrayValue();
    // The shape must match exactly, so {1, 3} does not stand in for {3}. The element type is not
    // compared.
    if (feature.type != FeatureType::MultiArray || array.shape() != feature.multiArrayConstraint.shape) {
      if (error) error->description = "Feature " + feature.name + " does not have the shape of its description.";
      return nullptr;
    }
    inputs.push_back(value->multiArrayValue());
  }
  std::vector<std::shared_ptr<MultiArray>> outputs = backend_->predict(description_, inputs);
  std::map<std::string, FeatureValue> features;
  // Pairs results with names by position and stops at the shorter list. An exception from predict,
  // such as the ones OnnxBackend throws, passes through to the caller and does not fill `error`.
  for (std::size_t i = 0; i < outputs.size() && i < description_.outputDescriptionsByName.size(); ++i) {
    features[description_.outputDescriptionsByName[i].name] = FeatureValue::featureValueWithMultiArray(outputs[i]);
  }
  return std::make_shared<DictionaryFeatureProvider>(std::move(features));
}

}  // namespace hvx::platform::coreml
