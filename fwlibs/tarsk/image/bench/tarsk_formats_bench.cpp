// Times the reading of a 0x200020-byte full image (the flash CRC-16, each image's checks and its
// CRC-16 and CRC-32) against python's binascii.crc_hqx over the same 2 MiB flash, timed inside
// one python process, and prints both medians and their ratio.
// Run by hand: tarsk_formats_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarsk/checksums.hpp"
#include "tarsk/read_image_file.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  std::ifstream in(fs::path(TARSK_FIXTURE_DIR) / "full_0x200020.bin", std::ios::binary);
  const tarsk::Bytes file(std::istreambuf_iterator<char>(in), {});
  if (file.size() != 0x200020) {
    std::fprintf(stderr, "tarsk_formats_bench: no 0x200020-byte fixture in %s\n", TARSK_FIXTURE_DIR);
    return 1;
  }
  // The library log goes to the current folder: give it one of its own.
  char pattern[] = "/tmp/tarsk-bench-XXXXXX";
  if (!::mkdtemp(pattern) || ::chdir(pattern) != 0) return 1;
  const fs::path folder = pattern;
  const fs::path flash = folder / "flash.bin";
  std::ofstream(flash, std::ios::binary).write(reinterpret_cast<const char*>(file.data() + 32), 0x200000);

  std::vector<double> read_ms, crc_ms;
  std::size_t images = 0;
  bool sound = true;
  for (int i = 0; i < runs; ++i) {
    const auto began = clock_type::now();
    const tarsk::ReadImageFile read(file, true);
    read_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - began).count());
    images = read._listImageInfo.size();
    for (const auto& image : read._listImageInfo) sound = sound && !image.check_failed;
  }
  std::uint16_t ours = 0;
  for (int i = 0; i < runs; ++i) {
    const auto began = clock_type::now();
    ours = tarsk::Crc16::calc(tarsk::ByteView(file).subspan(32));
    crc_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - began).count());
  }

  const std::string program =
      "import binascii, time\n"
      "d = open('" + flash.string() + "', 'rb').read()\n"
      "t = []\n"
      "for _ in range(" + std::to_string(runs) + "):\n"
      "    s = time.perf_counter(); c = binascii.crc_hqx(d, 0xFFFF); t.append(time.perf_counter() - s)\n"
      "print(sorted(t)[len(t) // 2] * 1000, c)\n";
  const fs::path script = folder / "crc_hqx.py";
  std::ofstream(script) << program;
  double python_ms = 0;
  unsigned python_crc = 0;
  FILE* p = ::popen(("/usr/bin/python3 " + script.string()).c_str(), "r");
  const bool python_ok = p && std::fscanf(p, "%lf %u", &python_ms, &python_crc) == 2;
  if (p) ::pclose(p);
  std::error_code ignored;
  if (::chdir("/") != 0) return 1;
  fs::remove_all(folder, ignored);
  if (!python_ok || python_crc != ours) {
    std::fprintf(stderr, "tarsk_formats_bench: python's crc_hqx did not agree (%u, ours %u)\n", python_crc, ours);
    return 1;
  }

  const double read = median(read_ms), crc = median(crc_ms);
  std::printf("file                      0x200020 bytes, %zu images%s\n", images, sound ? "" : " (a check FAILED)");
  std::printf("ReadImageFile             %.3f ms (median of %d)\n", read, runs);
  std::printf("Crc16::calc, 2 MiB        %.3f ms\n", crc);
  std::printf("binascii.crc_hqx, 2 MiB   %.3f ms (inside python)\n", python_ms);
  std::printf("read / crc_hqx            %.2f\n", read / python_ms);
  std::printf("Crc16 / crc_hqx           %.2f\n", crc / python_ms);
  return sound && images == 5 ? 0 : 1;
}
