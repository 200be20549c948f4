// A metadata stream of JSON objects one after the other (the camera recorder's per-frame
// metadata files), pulled out one object at a time (`MetaInfoParser::ParseToNext`) and parsed
// (`GetJsonObject`).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "hvx/core/meta_info_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stream = std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size));
  hvx::MetaInfoParser parser(std::move(stream));
  for (int objects = 0; objects < 10000 && parser.ParseToNext(); ++objects) {
    try {
      parser.GetJsonObject();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
