// Unpacks a tar archive, from a file or from memory, below a destination prefix: folders and
// regular files are written, every other kind of entry is skipped with a Debug record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx::tar {

class HVX_API Untar {
 public:
  Untar();
  ~Untar();
  Untar(const Untar&) = delete;
  Untar& operator=(const Untar&) = delete;

  // The destination is a prefix: each output path is the destination followed directly by the
  // entry name, so callers end it with a separator. Entries named from "/" or with a ".."
  // component are not written. Throws RuntimeErrorWithStackTrace ("Failed to open tar
  // descriptor", "Failed to read header from archive: ..." for an entry past 4 GiB, before
  // anything is written, "Failed to read data from archive", ...) and boost::filesystem's
  // errors; files written before a failure stay, a file cut short does not.
  void Extract(const std::string& archive_path, const std::string& destination);
  // The bytes stay valid and unchanged for the whole call.
  void Extract(std::span<const std::uint8_t> archive, const std::string& destination);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hvx::tar
