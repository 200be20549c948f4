// cadro-scramble: passes a file through the update packages' scrambler, as
// administrators' packages are made (a zip archive in, a package out) and read
// back (a package in, the archive out).
//   cadro-scramble [--seed N] <input> <output>
// Without --seed the deployment's seed is used. Exit status 0, 1 on failure,
// 2 for a wrong command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/crypto.h"
#include "common/util/files.h"
#include "common/util/update_source.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool seeded = false;
  uint32_t seed = 0;
  if (args.size() == 4 && args[0] == "--seed") {
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(args[1].c_str(), &end, 0);
    if (errno != 0 || end == args[1].c_str() || *end != '\0' || value > UINT32_MAX) {
      std::fprintf(stderr, "cadro-scramble: not a 32-bit seed: %s\n", args[1].c_str());
      return 2;
    }
    seed = static_cast<uint32_t>(value);
    seeded = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: cadro-scramble [--seed N] <input> <output>\n");
    return 2;
  }
  if (!seeded) {
    seed = hvx::util::crypto::scramble_seed();
    if (seed == 0) {
      std::fprintf(stderr, "cadro-scramble: no scramble seed is deployed; give --seed\n");
      return 1;
    }
  }
  if (!hvx::util::fs::is_regular_file(args[0])) {
    std::fprintf(stderr, "cadro-scramble: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::string input = hvx::util::bin_read(args[0]);
  if (input.empty() && hvx::util::fs::size(args[0]) != 0) {
    std::fprintf(stderr, "cadro-scramble: cannot read %s\n", args[0].c_str());
    return 1;
  }
  if (!hvx::util::file::write(args[1], hvx::util::crypto::scramble(input, seed))) {
    std::fprintf(stderr, "cadro-scramble: cannot write %s\n", args[1].c_str());
    return 1;
  }
  return 0;
}
