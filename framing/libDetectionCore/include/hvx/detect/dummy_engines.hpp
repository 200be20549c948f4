// Engines that give configured constant heatmaps without a network: a dummy inference engine
// whose output channels are filled with values and rectangles, and heatmap engines over it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/detect/engines.hpp"
#include "hvx/detect/image_heatmap_engine.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/ml/inference.hpp"

namespace hvx::detect {

class HVX_API DummyInferenceEngine : public ml::FrameInferenceEngine {
 public:
  struct FillRect {
    Rect rect;
    std::uint8_t value = 0;
  };
  // One output channel: a byte (Grey), a float in 0..1 (YFloat32), or rectangles on zero.
  using FillValue = std::variant<std::uint8_t, float, std::vector<FillRect>>;

  struct Params {
    Size processing_size;
    Size output_size;
    image::ColorFormat color_format = image::ColorFormat::Grey;
    std::vector<FillValue> fill_values;
  };

  // Throws std::runtime_error for a format other than Grey or YFloat32 and for fill values that
  // do not fit it or the output.
  explicit DummyInferenceEngine(Params params);
  ~DummyInferenceEngine() override;

  // One tensor (height, width, channels; planar), valid until the next call.
  std::span<const ml::Tensor> ProcessImage(const image::Frame& frame) override;
  std::uint64_t GetNumberOfOutputTensors() const override;
  Size GetProcessingSize() const override;
  std::string GetName() const override;
  void SetTimingsCalculator(ml::EngineTimingsCalculator& calculator) override;

  // Checked first; a refused value changes nothing. Safe beside ProcessImage on another thread.
  void SetFillValue(const FillValue& value);
  void SetFillValues(const std::vector<FillValue>& values);
  std::size_t fill_value_count() const;

 private:
  void Check(const FillValue& value) const;

  Params params_;
  image::MemoryFrame work_frame_;
  std::vector<float> buffer_;
  std::vector<ml::Tensor> tensor_;
  ml::EngineTimingsCalculator* calculator_ = nullptr;
  mutable std::mutex mutex_;
};

extern template class HVX_API ImageHeatmapEngine<DummyInferenceEngine>;
extern template class HVX_API ImageDualHeatmapEngine<DummyInferenceEngine>;

class HVX_API DummyHeatmapEngine : public ImageHeatmapEngine<DummyInferenceEngine> {
 public:
  // Throws std::runtime_error unless the parameters hold exactly one fill value.
  DummyHeatmapEngine(DummyInferenceEngine::Params params, const HeatmapConverter& converter);
  ~DummyHeatmapEngine() override;
  void SetFillValue(const DummyInferenceEngine::FillValue& value);
};

class HVX_API DummyDualHeatmapEngine : public ImageDualHeatmapEngine<DummyInferenceEngine> {
 public:
  // Throws std::runtime_error unless the parameters hold exactly two fill values.
  DummyDualHeatmapEngine(DummyInferenceEngine::Params params, const HeatmapConverter& converter);
  ~DummyDualHeatmapEngine() override;
  void SetFillValues(const DummyInferenceEngine::FillValue& first, const DummyInferenceEngine::FillValue& second);
};

// Grey engines of the given size (913 × 513 when none is given) whose heatmaps are 0 until set.
HVX_API std::unique_ptr<HeatmapEngine> CreateDummyHeatmapEngine(std::optional<Size> size = std::nullopt);
HVX_API std::unique_ptr<DualHeatmapEngine> CreateDualDummyHeatmapEngine(std::optional<Size> size = std::nullopt);

}  // namespace hvx::detect
