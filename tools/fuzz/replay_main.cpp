// The fuzz target without libFuzzer: runs every file of the folders (or the files) named on the
// command line through the target once, so that the seeds and every finding's input replay in
// the test pass. Exits 0 when all ran; a crash or a sanitizer report ends it otherwise, and so
// does an input that runs longer than the fuzz runs allow one (10 s): a hang is a finding too.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

constexpr unsigned per_input_seconds = 10;  // libFuzzer's -timeout of scripts/fuzz.sh
char current_input[4096];

void on_input_timeout(int) {
  static const char text[] = "replay: the input ran longer than 10 s: ";
  (void)!::write(2, text, sizeof text - 1);
  (void)!::write(2, current_input, std::strlen(current_input));
  (void)!::write(2, "\n", 1);
  ::_exit(1);
}

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of its own size, so that a read past the input's end is a read past an allocation.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  std::snprintf(current_input, sizeof current_input, "%s", file.c_str());
  ::alarm(per_input_seconds);
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  ::alarm(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGALRM, on_input_timeout);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        ok = replay(file) && ok;
        ++count;
      }
    } else {
      ok = replay(path) && ok;
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  std::printf("replay: %zu inputs\n", count);
  return ok ? 0 : 1;
}
