// A private CADRO_ROOT for the fuzz targets that read files: made once per process in the
// system's temporary folder, named in the environment, removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace hvx::fuzz {

inline const std::filesystem::path& fuzz_root() {
  static const std::filesystem::path root = [] {
    char pattern[] = "/tmp/cadro-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    std::filesystem::path folder = made ? made : "/tmp/cadro-fuzz";
    ::setenv("CADRO_ROOT", folder.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fuzz_root(), ignored);
    });
    return folder;
  }();
  return root;
}

// Writes the bytes to the file (folders made), replacing what was there.
inline void write_bytes(const std::filesystem::path& file, const void* data, std::size_t size) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace hvx::fuzz
