// The packaged head-detection model: the heatmap engine that finds heads in a 273 × 161 RGB
// snapshot, unpacked from the archive this library carries.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/detect/engines.hpp"
#include "hvx/ml/neural_network_engine_type.hpp"

namespace hvx::keen_frame::web_cam {

// 273 × 161: the size the packaged model works at.
HVX_API Size DefaultProcessingSize();

// A fresh engine over the packaged model in a temporary folder of its own. Every engine type
// gives the same engine; the type is only logged. Throws what unpacking and opening throw, and
// RuntimeErrorWithStackTrace when the model does not work at DefaultProcessingSize().
HVX_API std::unique_ptr<detect::HeatmapEngine> CreateHeadEngine(config::NeuralNetworkEngineType engine_type);

// The packaged archive's bytes.
HVX_API std::span<const std::uint8_t> PackagedHeadModel();

namespace details {
// CreateHeadEngine over another archive of a model named "KF4RerAzusHeads", so that the size
// check can be tried.
HVX_API std::unique_ptr<detect::HeatmapEngine> CreateHeadEngineFrom(std::span<const std::uint8_t> archive,
                                                                    config::NeuralNetworkEngineType engine_type);
}  // namespace details

}  // namespace hvx::keen_frame::web_cam
