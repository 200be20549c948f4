// An update package as an administrator (or anyone who can put a file where packages are
// read) leaves it: the archive's central directory read at once (`zip_reader::open`), then
// every member extracted (`extract`: stored or deflated, sizes and offsets checked) with the
// bound of a manifest and, past it, with the bound of an image as large as the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/updates/zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto reader = hvx::pipeline::zip_reader::open(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& name : reader->file_names()) {
      for (std::size_t limit : {std::size_t{512 * 1024}, std::size_t{8} * size + 65536}) {
        try {
          reader->extract(name, limit);
          break;
        } catch (const hvx::pipeline::zip_exception&) {
        }
      }
    }
    reader->contains("manifest.json");
  } catch (const hvx::pipeline::zip_exception&) {
  }
  return 0;
}
