// The "onnx" backend: an ONNX network read by OpenCV's DNN module, run on the processor with the
// input arrays as they stand and the outputs taken by name.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cstring>

#include "backends.hpp"

namespace hvx::platform::coreml::backends {
namespace {

class OnnxBackend : public Backend {
 public:
  explicit OnnxBackend(cv::dnn::Net net) : net_(std::move(net)) {}

  std::string name() const override { return "onnx"; }

  std::vector<std::shared_ptr<MultiArray>> predict(const ModelDescription& description,
                                                   const std::vector<std::shared_ptr<MultiArray>>& inputs) override {
    // forward returns its results in the order of these names, so results[i] belongs to the
    // description's output i.
    std::vector<std::string> names;
    for (const FeatureDescription& output : description.outputDescriptionsByName) names.push_back(output.name);
    std::vector<cv::Mat> results;
    try {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const MultiArray& array = *inputs[i];
        std::vector<int> sizes(array.shape().begin(), array.shape().end());
        cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
        float* data = blob.ptr<float>();
        // Flat copying works because a newly made Mat has no gaps and, like MultiArray, varies its
        // last dimension fastest. valueAt widens to double, and the cast narrows to the blob's
        // float.
        for (std::int64_t k = 0; k < array.count(); ++k) data[k] = static_cast<float>(array.valueAt(k));
        // Matching by index relies on `inputs` following the description's order, as
        // predictionFromFeatures builds it.
        net_.setInput(blob, description.inputDescriptionsByName[i].name);
      }
      net_.forward(results, names);
    } catch (const cv::Exception& e) {
      throw Exception("cv::Exception", e.what());
    }
    std::vector<std::shared_ptr<MultiArray>> outputs;
    for (std::size_t i = 0; i < results.size() && i < names.size(); ++i) {
      // The loop below reads the values as one flat run, so a result with gaps between its rows is
      // first copied into one without.
      cv::Mat out = results[i].isContinuous() ? results[i] : results[i].clone();
      std::vector<std::int64_t> shape;
      for (int d = 0; d < out.dims; ++d) shape.push_back(out.size[d]);
      Error error;
      // The shape is the network's own and the element type is the description's. A described
      // output shape is not compared with it.
      auto array = MultiArray::Create(shape, description.outputDescriptionsByName[i].multiArrayConstraint.dataType,
                                      &error);
      if (!array) throw Exception("NSMallocException", error.description);
      cv::Mat floats;
      out.convertTo(floats, CV_32F);
      const float* values = floats.ptr<float>();
      // A network's 2.7 becomes 2 where the description asks for Int32.
      for (std::int64_t k = 0; k < array->count(); ++k) array->setValueAt(k, values[k]);
      outputs.push_back(std::move(array));
    }
    return outputs;
  }

 private:
  // Keeps the inputs set between setInput and forward, so two predictions on one backend must not
  // overlap.
  cv::dnn::Net net_;
};

}  // namespace

std::unique_ptr<Backend> MakeOnnx(const ModelDescription&, const std::string& weights, const nlohmann::json&,
                                  Error* error) {
  // OpenCV reports an unreadable or malformed network by throwing; the opener expects null and a
  // filled `error` instead.
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(weights);
    if (net.empty()) {
      if (error) error->description = "cannot read the network " + weights;
      return nullptr;
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return std::make_unique<OnnxBackend>(std::move(net));
  } catch (const cv::Exception& e) {
    if (error) error->description = "cannot read the network " + weights + ": " + e.what();
    return nullptr;
  }
}

}  // namespace hvx::platform::coreml::backends
