// The factory of the packaged head engine.
#include "hvx/keen_frame/web_cam/head_engine.hpp"

#include "heads_weights.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/detect/coreml_heatmap_engine.hpp"
#include "hvx/detect/image_heatmap_engine.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

// Builds the heatmap engine for the head model carried in this library and refuses a model of any
// other processing size than the default one. CreateHeadEngine hands the packaged bytes to
// details::CreateHeadEngineFrom, which takes the archive as a parameter so that another one can go
// through the same size check. The engine gets HeadHeatmap as the step that turns its output
// values into a grey frame.
constexpr const char* kModelName = "KF4RerAzusHeads";

// A grey heatmap of the output's size, each likelihood as value × 255 + 0.5.
void HeadHeatmap(image::AllocatableFrame& frame, std::span<const float> values, const Size& size) {
  detect::ConstructHeatmapDataFromNnOutput<image::ColorFormat::Grey, std::uint8_t, detect::NnToDataConvertors::ChToByte>(
      frame, values, size);
}

}  // namespace

Size DefaultProcessingSize() { return {273, 161}; }

// A view of the library's own read-only data: nothing is copied, and the caller has nothing to
// free.
std::span<const std::uint8_t> PackagedHeadModel() {
  return {KF4RerAzusHeadsWeights, static_cast<std::size_t>(KF4RerAzusHeadsWeightsSize)};
}

namespace details {

// The engine type reaches the log line alone; the engine is built the same way for each value.
std::unique_ptr<detect::HeatmapEngine> CreateHeadEngineFrom(std::span<const std::uint8_t> archive,
                                                            config::NeuralNetworkEngineType engine_type) {
  // Logged as the factory's own record, whichever archive it is given.
  logger::MessageLogger::Get().debug.GetStream(logger::LogContextBase{__FILE__, "CreateHeadEngine", __LINE__})
      << "Creating Head Engine with" << config::ToString(engine_type) << "engine type";
  using Engine = detect::CoreMlInferenceEngine;
  std::vector<Engine::OutputTensor> outputs{{"Identity", Engine::TensorLayout::NHWC}};
  auto engine = std::make_unique<detect::CoreMlHeatmapEngine>(archive, kModelName, HeadHeatmap,
                                                              Engine::TensorLayout::NHWC, std::move(outputs));
  const Size size = engine->GetProcessingSize();
  if (size != DefaultProcessingSize()) {
    // The size was copied out above, so the message can still name it once the engine is gone.
    engine.reset();
    throw RuntimeErrorWithStackTrace("Current CoreML weights support only " + ToString(size) +
                                     " processing size, requested: " + ToString(DefaultProcessingSize()));
  }
  return engine;
}

}  // namespace details

std::unique_ptr<detect::HeatmapEngine> CreateHeadEngine(config::NeuralNetworkEngineType engine_type) {
  return details::CreateHeadEngineFrom(PackagedHeadModel(), engine_type);
}

}  // namespace hvx::keen_frame::web_cam
