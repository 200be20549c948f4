// The image files ZubrikRealtekUpdater checks before it writes a component: the first byte
// picks the component (PD, MST, main board, hub, audio board), the rest is the file. A refused
// image is an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/fuzz_root.h"
#include "fwupdaters/zubrik/fw_validation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The checks say on standard output why they refuse.
  std::cout.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The checks read files: the input goes to one of its own.
  static const std::string path = (hvx::fuzz::private_folder() / "image.bin").string();
  if (size == 0) return 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  using hvx::zubrik::fw_validation::target_component;
  hvx::zubrik::fw_validation::validate_fw(path, static_cast<target_component>(data[0] % 5));
  return 0;
}
