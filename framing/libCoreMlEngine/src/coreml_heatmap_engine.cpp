// The Core ML heatmap engines: the templates fixed to the Core ML inference engine.
#include "hvx/detect/coreml_heatmap_engine.hpp"

namespace hvx::detect {

// Instantiates both heatmap templates for the Core ML engine, matching the extern declarations in
// the header, so users of the header link to this one copy. The two classes add no behaviour here
// beyond constructors that forward to their template base.
template class ImageHeatmapEngine<CoreMlInferenceEngine>;
template class ImageDualHeatmapEngine<CoreMlInferenceEngine>;

// The converter goes first to the base; the remaining arguments keep the order of the
// CoreMlInferenceEngine constructor, and the output list is moved on.
CoreMlHeatmapEngine::CoreMlHeatmapEngine(std::span<const std::uint8_t> model, const std::string& name,
                                         const HeatmapConverter& converter,
                                         CoreMlInferenceEngine::TensorLayout input_layout,
                                         std::vector<CoreMlInferenceEngine::OutputTensor> outputs)
    : ImageHeatmapEngine(converter, model, name, input_layout, std::move(outputs)) {}
CoreMlHeatmapEngine::~CoreMlHeatmapEngine() = default;

// Forwards in the same order as the single-heatmap engine; only the base differs.
CoreMlDualHeatmapEngine::CoreMlDualHeatmapEngine(std::span<const std::uint8_t> model, const std::string& name,
                                                 const HeatmapConverter& converter,
                                                 CoreMlInferenceEngine::TensorLayout input_layout,
                                                 std::vector<CoreMlInferenceEngine::OutputTensor> outputs)
    : ImageDualHeatmapEngine(converter, model, name, input_layout, std::move(outputs)) {}
CoreMlDualHeatmapEngine::~CoreMlDualHeatmapEngine() = default;

}  // namespace hvx::detect
