// A cascade model's weights file (XML, JSON or YAML as OpenCV's FileStorage reads it), as the Core
// ML stand-in opens a folder of the packaged head model's description around it
// (`hvx::platform::coreml::Model::modelWithContentsOfURL`): bounded in size and nesting, then
// read by OpenCV's cascade loader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes/fuzz_root.h"
#include "platform/coreml/ml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string metadata =
      R"({"inputs": [{"name": "x", "type": "multiArray", "dataType": "Float32", "shape": [1, 161, 273, 3]}],)"
      R"( "outputs": [{"name": "Identity", "type": "multiArray", "dataType": "Float32", "shape": [1, 161, 273, 1]}],)"
      R"( "backend": "cascade", "weights": "weights",)"
      R"( "params": {"scale_factor": 1.1, "min_neighbors": 3, "min_size": 12, "upscale": 2}})";
  const auto folder = hvx::fuzz::fuzz_root() / "model.mlmodelc";
  hvx::fuzz::write_bytes(folder / "metadata.json", metadata.data(), metadata.size());
  hvx::fuzz::write_bytes(folder / "weights", data, size);
  hvx::platform::coreml::Error error;
  auto model = hvx::platform::coreml::Model::modelWithContentsOfURL(folder.string(), &error);
  if (model) model->modelDescription();
  return 0;
}
