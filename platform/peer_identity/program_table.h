// The suite's program table "programs.json": each signing identifier names the
// absolute path of its installed executable and optionally its SHA-256.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Reads the table and finds the identifier. The table must be trusted: a
// regular file, no symbolic link, owned by root (under CADRO_ROOT also by the
// running user) and writable by no one else, in folders that only root or
// the running user may change; it is opened once and checked on that descriptor.
program_lookup find_program(const std::filesystem::path& table, const std::string& identifier);

// Finds the identifier in the text of a table; table names it in the reasons.
program_lookup find_program_in_text(std::string_view text, const std::string& identifier, const std::string& table);

// Every entry of the table, read and trusted as find_program reads it; an
// entry in error makes the whole table so.
struct program_listing {
  std::map<std::string, program_entry> programs;  // by signing identifier
  int status = 0;  // errno-style reason when the table cannot be taken
  std::string reason;
};
program_listing list_programs(const std::filesystem::path& table);

}  // namespace hvx::platform::peer_identity
