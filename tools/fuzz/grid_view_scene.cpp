// A grid-view scene document as the API library reads it (`hvx::keen_frame::grid_view::FromJson`,
// its one reader): tiles with their crops, sizes and metadata.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "hvx/keen_frame/grid_view_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    hvx::keen_frame::grid_view::FromJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}
