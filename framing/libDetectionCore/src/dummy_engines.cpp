// The dummy inference engine and its heatmap engines.
#include "hvx/detect/dummy_engines.hpp"

#include <stdexcept>

#include "hvx/core/number_text.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::detect {
namespace {

std::string FormatName(image::ColorFormat format) { return image::ToString(format); }

}  // namespace

// The checks read params_ because params has already been moved from. The colour format is settled
// before the values are looked at, since Check judges each value against it.
DummyInferenceEngine::DummyInferenceEngine(Params params) : params_(std::move(params)) {
  if (params_.color_format != image::ColorFormat::Grey && params_.color_format != image::ColorFormat::YFloat32) {
    throw std::runtime_error("DummyEngine: color format is expected Grey or YFloat32 but " +
                             FormatName(params_.color_format) + " provided");
  }
  if (params_.fill_values.empty()) throw std::runtime_error("DummyEngine: fill values cannot be empty");
  for (const FillValue& value : params_.fill_values) Check(value);
  tensor_.reserve(1);
}

DummyInferenceEngine::~DummyInferenceEngine() = default;

// A list of rectangles is accepted in both formats; a bare number must match the format's own
// type. Every failure is reported by throwing, so a caller that stores values only after this
// returns keeps its old ones on a bad input.
void DummyInferenceEngine::Check(const FillValue& value) const {
  const image::ColorFormat format = params_.color_format;
  if (format == image::ColorFormat::Grey && std::holds_alternative<float>(value)) {
    throw std::runtime_error("DummyEngine color format is " + FormatName(format) + ". Out value must be uint8_t");
  }
  if (format == image::ColorFormat::YFloat32) {
    if (std::holds_alternative<std::uint8_t>(value)) {
      throw std::runtime_error("DummyEngine color format is " + FormatName(format) + ". Out value must be float");
    }
    // The range test is negated as a whole so that NaN, for which both comparisons are false, is
    // refused as well.
    if (const float* f = std::get_if<float>(&value); f != nullptr && !(*f >= 0.0f && *f <= 1.0f)) {
      throw std::runtime_error("DummyEngine color format is " + FormatName(format) +
                               ". Out value must be float in range from 0 to 1 but " + FloatToStringImpl(*f, 2) +
                               " provided");
    }
  }
  if (const auto* rects = std::get_if<std::vector<FillRect>>(&value)) {
    const std::int64_t W = params_.output_size.width, H = params_.output_size.height;
    for (const FillRect& fill : *rects) {
      const Rect& r = fill.rect;
      if (r.width < 1 || r.height < 1) throw std::runtime_error("Invalid fill rect for Dummy Engine: " + ToString(r));
      // Compares the last covered column and row, in 64 bits so that large coordinates cannot
      // overflow. With W = 10, x = 8 and width 2 end at column 9 and pass, while width 3 ends at
      // column 10 and throws.
      if (r.x < 0 || r.y < 0 || std::int64_t{r.x} + r.width - 1 > W - 1 || std::int64_t{r.y} + r.height - 1 > H - 1) {
        throw std::runtime_error("Dummy Heatmap fill values has to be inside output heatmap " +
                                 ToString(Rect{0, 0, params_.output_size.width, params_.output_size.height}) +
                                 ", dummy rect " + ToString(r) + " - is not");
      }
    }
  }
}

// Only the size of the frame matters; its pixels are not read. Each fill value is drawn as one
// plane of output_size and appended to buffer_ in list order. The returned span refers to the
// member tensor_, which the next call clears, so results have to be used before the engine runs
// again.
std::span<const ml::Tensor> DummyInferenceEngine::ProcessImage(const image::Frame& frame) {
  if (frame.size() != params_.processing_size) {
    throw std::logic_error("Dummy engine: frame of wrong size passed: " + ToString(frame.size()) +
                           ", Expected size: " + ToString(params_.processing_size));
  }
  // Keeps SetFillValue and SetFillValues from replacing the list while it is being walked, and
  // keeps two runs from sharing buffer_, work_frame_ and tensor_.
  std::lock_guard lock(mutex_);
  buffer_.clear();
  const Size out = params_.output_size;
  for (const FillValue& value : params_.fill_values) {
    work_frame_.Clear();
    work_frame_.Allocate(params_.color_format, out);
    image::Frame::ReadWriteDataView view(work_frame_);
    const auto* rects = std::get_if<std::vector<FillRect>>(&value);
    if (params_.color_format == image::ColorFormat::Grey) {
      MatrixView<std::uint8_t> plane = image::MatrixViewFromGreyFrameView(view);
      const std::uint8_t* byte = std::get_if<std::uint8_t>(&value);
      for (std::int32_t r = 0; r < out.height; ++r) {
        // When the value is a list of rectangles, byte is null and the plane starts as zeros, the
        // background the rectangles are painted on.
        for (std::int32_t c = 0; c < out.width; ++c) plane.at(r, c) = byte ? *byte : 0;
      }
      if (rects) {
        // Painted in list order, so where rectangles overlap the later one wins. No bounds test is
        // needed here, as Check has held every rectangle inside output_size.
        for (const FillRect& fill : *rects) {
          for (std::int32_t r = fill.rect.y; r < fill.rect.y + fill.rect.height; ++r) {
            for (std::int32_t c = fill.rect.x; c < fill.rect.x + fill.rect.width; ++c) plane.at(r, c) = fill.value;
          }
        }
      }
      // Grey values keep their byte scale in the float output: 200 becomes 200.0, not a fraction
      // of 255.
      for (std::uint8_t b : view.buffer()) buffer_.push_back(static_cast<float>(b));
    } else {
      MatrixView<float> plane = image::YFloat32MatrixViewFromFrameView(view);
      const float* number = std::get_if<float>(&value);
      for (std::int32_t r = 0; r < out.height; ++r) {
        for (std::int32_t c = 0; c < out.width; ++c) plane.at(r, c) = number ? *number : 0.0f;
      }
      if (rects) {
        for (const FillRect& fill : *rects) {
          for (std::int32_t r = fill.rect.y; r < fill.rect.y + fill.rect.height; ++r) {
            for (std::int32_t c = fill.rect.x; c < fill.rect.x + fill.rect.width; ++c) {
              // Rectangle values are given on the byte scale in both formats, so here they are
              // brought to 0..1: 51 becomes 0.2 and 255 becomes 1.
              plane.at(r, c) = static_cast<float>(fill.value) / 255.0f;
            }
          }
        }
      }
      auto bytes = view.buffer();
      const float* floats = reinterpret_cast<const float*>(bytes.data());
      // The view hands out bytes, so the element count is the byte count divided by the size of a
      // float: 32 bytes give 8 values.
      buffer_.insert(buffer_.end(), floats, floats + bytes.size() / sizeof(float));
    }
  }
  ml::Tensor::Shape shape;
  // Rows, columns, then planes: two fill values at 913x513 give {513, 913, 2}. The planes still
  // lie one after another in buffer_, which is what the planar layout states.
  shape.dimensions = {static_cast<std::uint64_t>(out.height), static_cast<std::uint64_t>(out.width),
                      static_cast<std::uint64_t>(params_.fill_values.size())};
  // Built only once buffer_ is complete, because appending a plane may move the buffer's storage.
  tensor_.clear();
  tensor_.emplace_back(buffer_, shape, ml::TensorLayout::ChannelsPlanar);
  return tensor_;
}

std::uint64_t DummyInferenceEngine::GetNumberOfOutputTensors() const { return 1; }
Size DummyInferenceEngine::GetProcessingSize() const { return params_.processing_size; }
std::string DummyInferenceEngine::GetName() const { return "Dummy"; }
void DummyInferenceEngine::SetTimingsCalculator(ml::EngineTimingsCalculator& calculator) { calculator_ = &calculator; }

// Check throws before the assignment, so a refused value leaves the current list in place. The
// list shrinks to one entry however many it had, and the next run then yields a single plane.
void DummyInferenceEngine::SetFillValue(const FillValue& value) {
  std::lock_guard lock(mutex_);
  Check(value);
  params_.fill_values = {value};
}

// All values are checked before any is stored, so one bad entry leaves the whole old list in
// force. The empty test comes before the lock because it touches only the argument.
void DummyInferenceEngine::SetFillValues(const std::vector<FillValue>& values) {
  if (values.empty()) throw std::runtime_error("DummyEngine: fill values cannot be empty");
  std::lock_guard lock(mutex_);
  for (const FillValue& value : values) Check(value);
  params_.fill_values = values;
}

std::size_t DummyInferenceEngine::fill_value_count() const {
  std::lock_guard lock(mutex_);
  return params_.fill_values.size();
}

// Explicit instantiations: the members of both templates are generated for this engine in this
// source file.
template class ImageHeatmapEngine<DummyInferenceEngine>;
template class ImageDualHeatmapEngine<DummyInferenceEngine>;

// The count is asked of engine_ because params has been moved into the base by then. SetFillValue
// replaces the list with a single entry, so the count of one also holds afterwards.
DummyHeatmapEngine::DummyHeatmapEngine(DummyInferenceEngine::Params params, const HeatmapConverter& converter)
    : ImageHeatmapEngine(converter, std::move(params)) {
  if (engine_.fill_value_count() != 1) throw std::runtime_error("DummyEngine: one fill value is expected");
}
DummyHeatmapEngine::~DummyHeatmapEngine() = default;
void DummyHeatmapEngine::SetFillValue(const DummyInferenceEngine::FillValue& value) { engine_.SetFillValue(value); }

DummyDualHeatmapEngine::DummyDualHeatmapEngine(DummyInferenceEngine::Params params, const HeatmapConverter& converter)
    : ImageDualHeatmapEngine(converter, std::move(params)) {
  if (engine_.fill_value_count() != 2) throw std::runtime_error("DummyEngine: two fill values is expected");
}
DummyDualHeatmapEngine::~DummyDualHeatmapEngine() = default;
// The order is the plane order of the output: first fills plane 0 and second plane 1. Passing both
// in one call swaps them under a single lock, so no run sees a new first with an old second.
void DummyDualHeatmapEngine::SetFillValues(const DummyInferenceEngine::FillValue& first,
                                           const DummyInferenceEngine::FillValue& second) {
  engine_.SetFillValues({first, second});
}

namespace {

// One size serves as both processing and output size, so the heatmap has the resolution of the
// frame passed in. The zero is spelled as uint8_t to pick the byte alternative, the only plain
// number Check accepts for Grey.
DummyInferenceEngine::Params DummyParams(std::optional<Size> size, std::size_t channels) {
  Size s = size.value_or(Size{913, 513});
  return {s, s, image::ColorFormat::Grey, std::vector<DummyInferenceEngine::FillValue>(channels, std::uint8_t{0})};
}

// Goes with the Grey format set in DummyParams, whose tensor values are already on the byte scale.
const HeatmapConverter kAsIs =
    ConstructHeatmapDataFromNnOutput<image::ColorFormat::Grey, std::uint8_t, NnToDataConvertors::FloatToUint8t_AsIs>;

}  // namespace

std::unique_ptr<HeatmapEngine> CreateDummyHeatmapEngine(std::optional<Size> size) {
  return std::make_unique<DummyHeatmapEngine>(DummyParams(size, 1), kAsIs);
}

std::unique_ptr<DualHeatmapEngine> CreateDualDummyHeatmapEngine(std::optional<Size> size) {
  return std::make_unique<DummyDualHeatmapEngine>(DummyParams(size, 2), kAsIs);
}

}  // namespace hvx::detect
