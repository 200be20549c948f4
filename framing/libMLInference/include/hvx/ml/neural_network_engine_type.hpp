// The daemon's setting that names the processor for the neural network.
#pragma once

#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx::keen_frame::web_cam::config {

enum class NeuralNetworkEngineType : std::int32_t { Default = 0, CPU = 1, GPU = 2, GPU_With_CPU_Fallback = 3 };

// "Default", "CPU", "GPU", "GPU_With_CPU_Fallback"; "NeuralNetworkEngineType(<n>)" otherwise.
HVX_API std::string ToString(NeuralNetworkEngineType type);

}  // namespace hvx::keen_frame::web_cam::config
