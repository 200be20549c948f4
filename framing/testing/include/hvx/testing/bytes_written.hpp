// Test and benchmark support: the bytes this process has handed to write(2) so far, as the
// kernel counts them ("wchar:" of /proc/self/io), to tell what an unpacking writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace hvx::testing {

// Nothing when /proc/self/io does not say.
inline std::optional<std::uint64_t> BytesWrittenSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

}  // namespace hvx::testing
