// The backends a model folder can name, made from the folder, its weights file and parameters.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "platform/coreml/ml.hpp"
#include "storage_file.hpp"

namespace hvx::platform::coreml::backends {

// A cascade's weights file, read by OpenCV's FileStorage, whose reader recurses once per level of
// nesting: XML nested 30,000 deep (210 KB), JSON 70,000 or YAML 100,000 ended the program on its
// stack. OpenCV's own cascades nest 7 levels (10 in the old format) and take at most 2.7 MB; a file
// of 8 MiB of numbers costs the reader about 25 MB and a second and a half.
inline constexpr StorageBounds kCascadeWeightsBounds{8u << 20, 32};

// Empty with an error when the weights cannot be loaded or a parameter is wrong.
std::unique_ptr<Backend> MakeCascade(const ModelDescription& description, const std::string& weights,
                                     const nlohmann::json& params, Error* error);
std::unique_ptr<Backend> MakeOnnx(const ModelDescription& description, const std::string& weights,
                                  const nlohmann::json& params, Error* error);

}  // namespace hvx::platform::coreml::backends
