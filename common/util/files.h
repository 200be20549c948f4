// File access that never throws: failures are logged and come back as false,
// an empty value or -1.
#pragma once

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>

namespace hvx::util {

// fopen, logging a failure at information level.
FILE* open_file(const std::filesystem::path& path, const char* mode);
// The whole file; empty on any failure.
std::string bin_read(const std::filesystem::path& path);
// Creates the parent folders and writes the whole file; true when every byte was written.
bool bin_write(const std::filesystem::path& path, const std::string& bytes);

namespace file {
// Replaces the file so that readers see the old or the new bytes, never a
// partial or missing file; creates missing folders.
bool write(const std::filesystem::path& path, const std::string& bytes);
}  // namespace file

namespace fs {
bool remove(const std::filesystem::path& path);
bool remove_all(const std::filesystem::path& path);
bool create_directories(const std::filesystem::path& path);
// Creates the destination's folders and copies over an existing destination.
bool copy(const std::filesystem::path& source, const std::filesystem::path& destination);
bool rename(const std::filesystem::path& source, const std::filesystem::path& destination, bool overwrite);
bool exists(const std::filesystem::path& path);
// The size, or all bits set on failure.
std::uintmax_t size(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);
bool permissions(const std::filesystem::path& path, std::filesystem::perms permissions,
                 std::filesystem::perm_options options);
}  // namespace fs

}  // namespace hvx::util
