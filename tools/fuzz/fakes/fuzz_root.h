// The files of the fuzz targets that read files: a folder of the process's own in the temporary
// folder (TMPDIR when set), removed with what it holds when the process ends; and the private
// CADRO_ROOT in it that the targets reading the suite's folders name in the environment.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace hvx::fuzz {

// A folder made fresh below the temporary folder, removed by its destructor. As a function's
// static it goes when the process exits, after everything made later, so a target's files in it
// go with it.
class temporary_folder {
 public:
  explicit temporary_folder(const std::string& prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      made_ = true;
    } else {
      path_ = base / prefix;
    }
  }
  ~temporary_folder() {
    std::error_code ignored;
    if (made_) std::filesystem::remove_all(path_, ignored);
  }
  temporary_folder(const temporary_folder&) = delete;
  temporary_folder& operator=(const temporary_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

// The process's own folder for the files its target writes.
inline const std::filesystem::path& private_folder() {
  static const temporary_folder folder("cadro-fuzz");
  return folder.path();
}

// The private folder as CADRO_ROOT, named in the environment on the first call.
inline const std::filesystem::path& fuzz_root() {
  static const bool named = ::setenv("CADRO_ROOT", private_folder().c_str(), 1) == 0;
  (void)named;
  return private_folder();
}

// Writes the bytes to the file (folders made), replacing what was there.
inline void write_bytes(const std::filesystem::path& file, const void* data, std::size_t size) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace hvx::fuzz
