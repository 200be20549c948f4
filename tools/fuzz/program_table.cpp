// The text of the program table, looked up for each identifier the suite checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/peer_identity/program_table.h"

// Looks up three fixed identifiers in the same text and traps when a result breaks its rules: a
// found entry needs an absolute path and a sha256 of 0 or 64 characters, and a miss needs a
// reason.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* identifier : {"com.harvenix.cadro.updater", "com.harvenix.cadro.agent",
                                 "com.harvenix.cadro.helper.Renderer"}) {
    auto found = hvx::platform::peer_identity::find_program_in_text(text, identifier, "programs.json");
    if (found.entry && (!found.entry->path.is_absolute() || (found.entry->sha256.size() != 0 && found.entry->sha256.size() != 64)))
      __builtin_trap();
    if (!found.entry && found.reason.empty()) __builtin_trap();
  }
  return 0;
}
