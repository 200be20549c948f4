// One file entry of an update manifest (version, link with its expiry, hash and its
// algorithm, size), as the manifest reader fills it (`parse_manifest_file`); members of the
// wrong type raise the JSON library's type error, which the reader catches.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "agent/updates/manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entry = nlohmann::json::parse(data, data + size, nullptr, false);
  if (entry.is_discarded()) return 0;
  hvx::updates::manifest_fields out;
  out.name = "component";
  try {
    hvx::updates::parse_manifest_file(entry, out);
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
