// The heatmap engines with the Core ML inference engine inside: one heatmap from output 0, or two
// from the two channels of output 0.
#pragma once

#include "hvx/core/export.hpp"
#include "hvx/detect/coreml_inference_engine.hpp"
#include "hvx/detect/image_heatmap_engine.hpp"

namespace hvx::detect {

extern template class HVX_API ImageHeatmapEngine<CoreMlInferenceEngine>;
extern template class HVX_API ImageDualHeatmapEngine<CoreMlInferenceEngine>;

class HVX_API CoreMlHeatmapEngine : public ImageHeatmapEngine<CoreMlInferenceEngine> {
 public:
  CoreMlHeatmapEngine(std::span<const std::uint8_t> model, const std::string& name, const HeatmapConverter& converter,
                      CoreMlInferenceEngine::TensorLayout input_layout,
                      std::vector<CoreMlInferenceEngine::OutputTensor> outputs);
  ~CoreMlHeatmapEngine() override;
};

class HVX_API CoreMlDualHeatmapEngine : public ImageDualHeatmapEngine<CoreMlInferenceEngine> {
 public:
  CoreMlDualHeatmapEngine(std::span<const std::uint8_t> model, const std::string& name,
                          const HeatmapConverter& converter, CoreMlInferenceEngine::TensorLayout input_layout,
                          std::vector<CoreMlInferenceEngine::OutputTensor> outputs);
  ~CoreMlDualHeatmapEngine() override;
};

}  // namespace hvx::detect
