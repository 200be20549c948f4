// Writing, reading and comparing whole binary files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hvx/core/export.hpp"

namespace hvx {

// Creates or truncates the file. Throws RuntimeErrorWithStackTrace.
HVX_API void WriteBinaryFile(const std::string& path, std::span<const std::uint8_t> bytes);
// The first min(file size, max_size) bytes; a warning is logged when the file is longer.
HVX_API void ReadBinaryFile(std::vector<std::uint8_t>& output, const std::string& path, std::uint64_t max_size);
// Fills the view from the file's start; the view is narrowed to the bytes read.
HVX_API void ReadBinaryFile(std::span<std::uint8_t>& view, const std::string& path);
// False when a file cannot be opened or the contents differ.
HVX_API bool FileContentMatches(const std::string& path_a, const std::string& path_b);
HVX_API bool FileContentMatches(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace hvx
