// A block of bytes written into a new file with a unique name, removed again when the object
// ends; for interfaces that only take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx {

class HVX_API ScopedBinaryFile {
 public:
  // In the per-user temporary folder (mode 0700).
  ScopedBinaryFile(const std::uint8_t* data, std::size_t length);
  // Created with O_EXCL|O_NOFOLLOW and mode 0600; a file that cannot be created or written in
  // full throws std::runtime_error "Cannot create binary file: <path>" and is removed.
  ScopedBinaryFile(const std::string& directory, const std::uint8_t* data, std::size_t length);
  ~ScopedBinaryFile();
  ScopedBinaryFile(const ScopedBinaryFile&) = delete;
  ScopedBinaryFile& operator=(const ScopedBinaryFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace hvx
