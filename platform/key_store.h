// The system key store: private keys kept as PEM files in one folder that only
// root and the suite's users can read (under CADRO_ROOT: the running user).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hvx::platform::key_store {

struct read_result {
  std::string pem;  // empty on failure
  int error = 0;    // ENOENT when no key of that name exists
};

// The file that holds the key of that name.
std::filesystem::path key_file(std::string_view name);

// Reads the stored key.
read_result read(std::string_view name);

// Stores a new key under a name that must be free. The key is written and
// flushed under a temporary name and then linked into place, so a reader never
// sees half a key; EEXIST when another process stored one first (read() then
// gives the winner's). 0 or errno.
int create(std::string_view name, std::string_view pem);

// Removes the stored key; 0, ENOENT when there was none, or errno.
int remove(std::string_view name);

}  // namespace hvx::platform::key_store
