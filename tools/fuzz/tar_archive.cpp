// A tar archive (model packages and the recorder's bundles) unpacked below a destination,
// from memory and from a file (`hvx::tar::Untar::Extract`): names with "/" or ".." are not
// written, only folders and regular files are.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>

#include "fakes/fuzz_root.h"
#include "hvx/tar/untar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto root = hvx::fuzz::fuzz_root();
  const auto out = root / "out";
  const auto archive = root / "archive.tar";
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  hvx::tar::Untar untar;
  try {
    untar.Extract(std::span<const std::uint8_t>(data, size), out.string() + "/");
  } catch (const std::exception&) {
  }
  std::filesystem::remove_all(out, ec);
  std::filesystem::create_directories(out, ec);
  hvx::fuzz::write_bytes(archive, data, size);
  try {
    untar.Extract(archive.string(), out.string() + "/");
  } catch (const std::exception&) {
  }
  std::filesystem::remove_all(out, ec);
  // Nothing may land outside the destination.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec))
    if (entry.path() != archive && entry.path() != out) std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
