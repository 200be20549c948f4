// A compiled model folder's "metadata.json" (inputs, outputs, backend, weights, parameters), as
// the Core ML stand-in opens the folder (`hvx::platform::coreml::Model::modelWithContentsOfURL`);
// the weights file beside it stays empty, so that the backends refuse it at once.
#include <cstddef>
#include <cstdint>

#include "fakes/fuzz_root.h"
#include "platform/coreml/ml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = hvx::fuzz::fuzz_root() / "model.mlmodelc";
  hvx::fuzz::write_bytes(folder / "metadata.json", data, size);
  hvx::fuzz::write_bytes(folder / "weights", "", 0);
  hvx::platform::coreml::Error error;
  auto model = hvx::platform::coreml::Model::modelWithContentsOfURL(folder.string(), &error);
  if (model) model->modelDescription();
  return 0;
}
