// The Core ML inference engine: the frame into the input array, the prediction, the outputs as
// tensors.
#include "hvx/detect/coreml_inference_engine.hpp"

#include <exception>

#include "coreml_model.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::detect {
namespace {

// The single-precision number nearest to 1/255.
constexpr float kInputScale = 0.003921569f;

using Layout = CoreMlInferenceEngine::TensorLayout;

// The model's input feature with its Float32 array, allocated once and rewritten per frame.
class MLFeatureProviderTensorFloat : public coreml::FeatureProvider {
 public:
  // Empty (after a Trace record) when the array cannot be allocated.
  static std::unique_ptr<MLFeatureProviderTensorFloat> initWithShape(const std::vector<std::int64_t>& shape,
                                                                      const std::string& name) {
    coreml::Error error;
    auto array = coreml::MultiArray::Create(shape, coreml::MultiArrayDataType::Float32, &error);
    // Failure is reported as an empty pointer; the Impl constructor turns it into an exception.
    if (!array) {
      HVX_LOG_TRACE() << "Failed to allocate MLMultiArray for feature" << name << ":" << ErrorText(error);
      return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<MLFeatureProviderTensorFloat>(new MLFeatureProviderTensorFloat(std::move(array), name));
  }

  std::vector<std::string> featureNames() const override { return {featureName_}; }
  std::optional<coreml::FeatureValue> featureValueForName(const std::string& name) const override {
    if (name != featureName_) return std::nullopt;
    return coreml::FeatureValue::featureValueWithMultiArray(rawData_);
  }

  const std::vector<std::int64_t>& shape() const { return rawData_->shape(); }
  const std::vector<std::int64_t>& strides() const { return rawData_->strides(); }
  // Needs no layout: {1, 192, 256, 3} as NHWC and {3, 192, 256} as CHW both give width 256 and
  // height 192.
  Size resolution2d() const { return {static_cast<std::int32_t>(shape()[2]), static_cast<std::int32_t>(shape()[1])}; }
  // The cast holds because initWithShape creates the array as Float32.
  float* floatData() { return static_cast<float*>(rawData_->dataPointer()); }
  std::uint64_t dataSize() const { return static_cast<std::uint64_t>(rawData_->count()); }

 private:
  MLFeatureProviderTensorFloat(std::shared_ptr<coreml::MultiArray> array, std::string name)
      : rawData_(std::move(array)), featureName_(std::move(name)) {}
  std::shared_ptr<coreml::MultiArray> rawData_;
  std::string featureName_;
};

std::string FrameworkText(const coreml::Exception& e) {
  return e.name() + (e.reason().empty() ? "" : ", : " + e.reason());
}

// The index serves both the shape and the strides: the last of four dimensions for NHWC, the first
// of three for CHW.
std::size_t ChannelDimension(Layout layout) { return layout == Layout::NHWC ? 3 : 0; }

}  // namespace

std::string ToString(CoreMlInferenceEngine::TensorLayout layout) {
  switch (layout) {
    case Layout::NHWC: return "NHWC";
    case Layout::CHW: return "CHW";
  }
  // Reached only by a value cast into the enumeration from outside its two enumerators.
  return "TensorLayout(" + std::to_string(static_cast<int>(layout)) + ")";
}

// Carries one frame through the model: WriteInput fills the input array, the model predicts into
// arrays, and WriteTensor describes each of those as a tensor. The input array, conversion buffers
// and tensor list are set up once and reused, so one object can handle only one frame at a time.
struct CoreMlInferenceEngine::Impl {
  Impl(std::span<const std::uint8_t> archive, const std::string& name, Layout layout, std::vector<OutputTensor> outs)
      : model(archive, name, outs), input_layout(layout), outputs(std::move(outs)) {
    const auto& shape = model.input_shape();
    // The resolution and channel reads need every dimension the layout names.
    std::size_t needed = layout == Layout::NHWC ? 4 : 3;
    if (shape.size() < needed) {
      throw RuntimeErrorWithStackTrace("CoreML: cannot use provided model, input shape of rank " +
                                       std::to_string(shape.size()) + " does not fit the input layout " +
                                       ToString(layout));
    }
    input = MLFeatureProviderTensorFloat::initWithShape(shape, model.input_name());
    if (!input) throw RuntimeErrorWithStackTrace("CoreML: failed to create engine: failed to allocate input buffer");
    // One buffer per output, because the tensors of several converted outputs must stay readable
    // together.
    conversion.resize(outputs.size());
    tensors.reserve(outputs.size());
    // Empty placeholders let WriteTensor assign by index and fix the number of tensors at the
    // number of requested outputs.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      tensors.emplace_back(std::span<const float>(), ml::Tensor::Shape{}, static_cast<ml::TensorLayout>(0));
    }
  }

  Size resolution() const { return input->resolution2d(); }
  // Does nothing until a calculator has been set.
  void Checkpoint(const char* name) {
    if (calculator) calculator->AddCheckpointNow(name);
  }

  void WriteInput(const image::Frame& frame) {
    // The three colour views are taken from this view, so it has to stay in scope until the copy
    // loop ends.
    image::Frame::ReadOnlyDataView view(frame);
    const std::int64_t channels = model.input_shape()[ChannelDimension(input_layout)];
    // Checked per frame, not at construction, so a model with another channel count can be created
    // but fails on its first image.
    if (channels != 3) {
      throw RuntimeErrorWithStackTrace("CoreML: current model doesn't expect 3 channels (RGB) but: " +
                                       std::to_string(channels));
    }
    // The loops below run to the frame's size, so a larger frame would write outside the input
    // array.
    if (frame.size() != input->resolution2d()) {
      throw RuntimeErrorWithStackTrace("CoreML: Cannot copy data from frame with size " + ToString(frame.size()) +
                                       " to TensorFloat with size " + ToString(input->resolution2d()));
    }
    ConstMatrixView<std::uint8_t> r, g, b;
    try {
      r = image::RMatrixViewFromFrameView(view);
      g = image::GMatrixViewFromFrameView(view);
      b = image::BMatrixViewFromFrameView(view);
    } catch (const std::exception& e) {
      throw RuntimeErrorWithStackTrace(std::string("CoreML: Failed to Get RGB components from input frame: ") +
                                       e.what());
    } catch (...) {
      throw RuntimeErrorWithStackTrace("CoreML: Failed to Get RGB components from input frame: UNKNOWN ERROR");
    }
    const auto& strides = input->strides();
    // Offsets come from the array's own strides, counted in elements, because Core ML may pad its
    // rows. Dimensions 1 and 2 are rows and columns in both layouts, so only the channel stride
    // depends on the layout.
    const std::int64_t channel_stride = strides[ChannelDimension(input_layout)];
    const std::int64_t row_stride = strides[1], column_stride = strides[2];
    float* data = input->floatData();
    const Size size = frame.size();
    for (std::int32_t y = 0; y < size.height; ++y) {
      for (std::int32_t x = 0; x < size.width; ++x) {
        // With CHW strides {20, 5, 1}, x = 2 and y = 1 give base 7 and channels at 7, 27 and 47.
        // With NHWC strides {60, 15, 3, 1} the base is 21 and the channels are at 21, 22 and 23.
        std::int64_t base = y * row_stride + x * column_stride;
        // Byte 0 becomes about -0.5 and 255 about 0.5. Blue goes to channel 0 and red to channel
        // 2, the reverse of RGB.
        data[base] = (static_cast<float>(b.at(y, x)) - 127.5f) * kInputScale;
        data[base + channel_stride] = (static_cast<float>(g.at(y, x)) - 127.5f) * kInputScale;
        data[base + 2 * channel_stride] = (static_cast<float>(r.at(y, x)) - 127.5f) * kInputScale;
      }
    }
  }

  // Float32 output is not copied: the tensor points into arrays[i]. Double output is narrowed into
  // conversion[i], and the tensor points there.
  void WriteTensor(std::size_t i) {
    const coreml::MultiArray& array = *arrays[i];
    const std::uint64_t count = static_cast<std::uint64_t>(array.count());
    std::span<const float> data;
    if (array.dataType() == coreml::MultiArrayDataType::Float32) {
      data = std::span<const float>(static_cast<const float*>(array.dataPointer()), count);
    } else if (array.dataType() == coreml::MultiArrayDataType::Double) {
      std::vector<float>& buffer = conversion[i];
      // The size normally repeats from frame to frame, and then no new memory is allocated.
      buffer.resize(count);
      const double* values = static_cast<const double*>(array.dataPointer());
      for (std::uint64_t k = 0; k < count; ++k) buffer[k] = static_cast<float>(values[k]);
      data = buffer;
    } else {
      throw RuntimeErrorWithStackTrace("CoreML: failed to process NN output with data type: " +
                                       std::to_string(static_cast<std::int32_t>(array.dataType())));
    }
    const auto& s = array.shape();
    const bool nhwc = outputs[i].layout == Layout::NHWC;
    std::uint64_t channels = 0, height = 0, width = 0;
    auto u = [&](std::size_t k) { return static_cast<std::uint64_t>(s[k]); };
    if (s.size() == 2) {
      // Two dimensions become a single column of one channel: {1, 10} as NHWC gives height 10,
      // taken from dimension 1, while CHW takes it from dimension 0.
      channels = 1, height = nhwc ? u(1) : u(0), width = 1;
    } else if (s.size() == 3) {
      if (nhwc) {
        // Three dimensions carry no batch entry, so {48, 64, 2} means height 48, width 64 and 2
        // channels.
        channels = u(2), height = u(0), width = u(1);
      } else {
        channels = u(0), height = u(1), width = u(2);
      }
    } else if (s.size() == 4 && nhwc) {
      // Dimension 0 is the batch entry and is skipped: {1, 48, 64, 2} reads like {48, 64, 2}.
      channels = u(3), height = u(1), width = u(2);
    } else if (s.size() == 4 && outputs[i].layout == Layout::CHW) {
      channels = u(1), height = u(2), width = u(3);
    } else {
      // Ranks below 2 or above 4 end here, as does rank 4 with a layout that is neither
      // enumerator.
      throw RuntimeErrorWithStackTrace("Unhandled shape type of size:" + std::to_string(s.size()));
    }
    ml::Tensor::Shape shape;
    // Planes one after another are read as planes; pixels of interleaved channels as neighbours.
    if (!nhwc && channels > 1) {
      // An output {2, 48, 64} becomes {48, 64, 2}; the order of the dimensions changes together
      // with the layout tag, so both must be edited as a pair.
      shape.dimensions = {height, width, channels};
      tensors[i] = ml::Tensor(data, shape, ml::TensorLayout::ChannelsPlanar);
    } else {
      // A single CHW channel also comes here, since with one channel planar and interleaved data
      // lie the same way in memory.
      shape.dimensions = {channels, height, width};
      tensors[i] = ml::Tensor(data, shape, ml::TensorLayout::ChannelsInterleaved);
    }
  }

  // The order is fixed: the prediction reads what WriteInput stored, and WriteTensor reads the
  // arrays it delivered. Each checkpoint closes the phase before it. An exception in WriteTensor
  // leaves the earlier tensors already replaced.
  void Infer(const image::Frame& frame) {
    WriteInput(frame);
    Checkpoint("InputProcessed");
    model.ProcessInput(*input, arrays, options);
    Checkpoint("EngineProcessed");
    for (std::size_t i = 0; i < outputs.size(); ++i) WriteTensor(i);
    Checkpoint("EngineOutputWrittenToTensor");
  }

  // Members are built in declaration order, so the model reads the output list before the outputs
  // member takes it over by move. Declaring outputs above it would hand the model a moved-from
  // list.
  CoreMLModel model;
  coreml::PredictionOptions options;
  std::unique_ptr<MLFeatureProviderTensorFloat> input;
  Layout input_layout;
  std::vector<OutputTensor> outputs;
  std::vector<std::vector<float>> conversion;
  // Holds the output arrays between calls, because Float32 tensors point into their memory.
  std::vector<std::shared_ptr<coreml::MultiArray>> arrays;
  std::vector<ml::Tensor> tensors;
  // Not owned; the calculator must outlive its use by this engine.
  ml::EngineTimingsCalculator* calculator = nullptr;
};

CoreMlInferenceEngine::CoreMlInferenceEngine(std::span<const std::uint8_t> model, const std::string& name,
                                             TensorLayout input_layout, std::vector<OutputTensor> outputs) {
  // A cast can put another number into the enumeration; testing first avoids unpacking a model for
  // it.
  if (input_layout != Layout::NHWC && input_layout != Layout::CHW) {
    throw RuntimeErrorWithStackTrace("CoreMl: invalid input layout: " +
                                     std::to_string(static_cast<int>(input_layout)));
  }
  // Only framework exceptions are rewrapped; errors thrown by Impl itself pass through with their
  // own text.
  try {
    impl_ = std::make_unique<Impl>(model, name, input_layout, std::move(outputs));
  } catch (const coreml::Exception& e) {
    throw RuntimeErrorWithStackTrace("CoreML: failed to create engine: " + FrameworkText(e));
  }
}

// Defaulted here because Impl is complete only in this source file, which std::unique_ptr needs to
// destroy it. A moved-from engine has no Impl, so methods that use it must not be called until it
// is assigned again.
CoreMlInferenceEngine::CoreMlInferenceEngine(CoreMlInferenceEngine&& other) noexcept = default;
CoreMlInferenceEngine& CoreMlInferenceEngine::operator=(CoreMlInferenceEngine&& other) noexcept = default;
CoreMlInferenceEngine::~CoreMlInferenceEngine() = default;

std::span<const ml::Tensor> CoreMlInferenceEngine::ProcessImage(const image::Frame& frame) {
  // Refuses a wrong size before any engine state is touched, so the tensors of the previous call
  // are unchanged.
  if (frame.size() != impl_->resolution()) {
    throw RuntimeErrorWithStackTrace("CoreMl: cannot process image size: " + ToString(frame.size()) +
                                     "; expecting images with size: " + ToString(impl_->resolution()));
  }
  try {
    impl_->Infer(frame);
  } catch (const coreml::Exception& e) {
    throw RuntimeErrorWithStackTrace("CoreML: failed to process frame: " + FrameworkText(e));
  }
  // The list keeps its length after construction, so successive calls return a span over the same
  // elements, rewritten in place.
  return impl_->tensors;
}

std::uint64_t CoreMlInferenceEngine::GetNumberOfOutputTensors() const { return impl_->outputs.size(); }
Size CoreMlInferenceEngine::GetProcessingSize() const { return impl_->resolution(); }
std::string CoreMlInferenceEngine::GetName() const { return "CoreML"; }
void CoreMlInferenceEngine::SetTimingsCalculator(ml::EngineTimingsCalculator& calculator) {
  impl_->calculator = &calculator;
}
std::string CoreMlInferenceEngine::model_folder() const { return impl_->model.folder(); }

}  // namespace hvx::detect
