// A JSON DFU file as VexoUpdater reads it before a resumable update: the document, the
// content item of the entity the first byte names, its identifier and the payload's blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fwupdaters/vexo/dfu_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t entity = data[0] % 4;
  std::vector<std::uint8_t> identifier;
  std::vector<std::vector<std::uint8_t>> blocks;
  hvx::vexo_updater::parse_dfu_file(entity, std::vector<std::uint8_t>(data + 1, data + size), identifier, blocks);
  return 0;
}
