// The suite's program table "programs.json": each signing identifier names the
// absolute path of its installed executable and optionally its SHA-256.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hvx::platform::peer_identity {

struct program_entry {
  std::filesystem::path path;  // absolute
  std::string sha256;          // 64 lower-case hex digits, or empty
};

struct program_lookup {
  std::optional<program_entry> entry;
  int status = 0;  // errno-style reason when entry is empty
  std::string reason;
};

// Reads the table (which must be trusted: owned by root, under CADRO_ROOT
// also by the running user, writable by no one else) and finds the identifier.
program_lookup find_program(const std::filesystem::path& table, const std::string& identifier);

}  // namespace hvx::platform::peer_identity
