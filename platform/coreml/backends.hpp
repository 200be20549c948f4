// The backends a model folder can name, made from the folder, its weights file and parameters.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "platform/coreml/ml.hpp"

namespace hvx::platform::coreml::backends {

// Empty with an error when the weights cannot be loaded or a parameter is wrong.
std::unique_ptr<Backend> MakeCascade(const ModelDescription& description, const std::string& weights,
                                     const nlohmann::json& params, Error* error);
std::unique_ptr<Backend> MakeOnnx(const ModelDescription& description, const std::string& weights,
                                  const nlohmann::json& params, Error* error);

}  // namespace hvx::platform::coreml::backends
