// Speed of the tar reader on an archive of 8,190 small files (4 MiB of records), unpacked from a
// file and from memory, next to GNU tar unpacking the same archive in the same run; on a 2 MiB
// entry followed by 4,000 empty entries of its name, with the bytes each unpacking writes; and on
// one entry of 256 MiB from a sparse file, with how far each unpacking raised the peak of its
// resident memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "hvx/tar/untar.hpp"
#include "hvx/testing/bytes_written.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int Entries = 8190;
constexpr int Repeats = 4000;
constexpr std::uint64_t LargeEntry = 256ull << 20;

// The bytes this process has handed to write(2) so far; 0 where the kernel does not say.
std::uint64_t BytesWritten() { return hvx::testing::BytesWrittenSoFar().value_or(0); }

// A private folder below the temporary folder, with the archive GNU tar made of 8,190 files of a
// few bytes each; removed at the end of the run.
struct Workspace {
  fs::path root;
  fs::path archive;
  std::vector<std::uint8_t> bytes;
  fs::path repeats;
  std::vector<std::uint8_t> repeat_bytes;
  fs::path large;

  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "kf4-tar-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    const fs::path files = root / "files";
    fs::create_directories(files);
    std::ofstream names(root / "names");
    for (int n = 0; n < Entries; ++n) {
      std::ofstream(files / ("f" + std::to_string(n))) << n;
      names << "f" << n << "\n";
    }
    names.close();
    archive = root / "many.tar";
    const std::string command =
        "tar -cf '" + archive.string() + "' -C '" + files.string() + "' -T '" + (root / "names").string() + "'";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    repeats = root / "repeats.tar";
    const std::string make_repeats =
        "/usr/bin/python3 -c \"import io, sys, tarfile\n"
        "data = bytes(range(256)) * 8192\n"
        "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
        "  i = tarfile.TarInfo('big'); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
        "  for n in range(" + std::to_string(Repeats) + "): t.addfile(tarfile.TarInfo('big'), io.BytesIO(b''))\" '" +
        repeats.string() + "'";
    if (std::system(make_repeats.c_str()) != 0) return;
    std::ifstream repeated(repeats, std::ios::binary);
    repeat_bytes.assign(std::istreambuf_iterator<char>(repeated), std::istreambuf_iterator<char>());
    // One entry's header, then holes: the file takes no room, its data read as zeros.
    const fs::path made = root / "large.tar";
    const std::string make_large =
        "/usr/bin/python3 -c \"import sys, tarfile\n"
        "i = tarfile.TarInfo('large'); i.size = " + std::to_string(LargeEntry) + "\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "  f.write(i.tobuf(format=tarfile.USTAR_FORMAT)); f.truncate(512 + i.size + 1024)\" '" + made.string() + "'";
    if (std::system(make_large.c_str()) == 0) large = made;
  }
  ~Workspace() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  // A fresh, empty destination for one round.
  fs::path Destination() {
    const fs::path out = root / "out";
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directories(out);
    return out;
  }
};

Workspace& Work() {
  static Workspace work;
  return work;
}

template <typename Extract>
void Unpack(benchmark::State& state, Extract extract, int items = Entries) {
  Workspace& work = Work();
  if (work.bytes.empty() || work.repeat_bytes.empty()) {
    state.SkipWithError("no archive");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = work.Destination().string() + "/";
    state.ResumeTiming();
    extract(work, out);
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_UntarFileOf8190Entries(benchmark::State& state) {
  Unpack(state, [](Workspace& work, const std::string& out) { hvx::tar::Untar().Extract(work.archive.string(), out); });
}
BENCHMARK(BM_UntarFileOf8190Entries)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_UntarMemoryOf8190Entries(benchmark::State& state) {
  Unpack(state, [](Workspace& work, const std::string& out) { hvx::tar::Untar().Extract(work.bytes, out); });
}
BENCHMARK(BM_UntarMemoryOf8190Entries)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GnuTarOf8190Entries(benchmark::State& state) {
  Unpack(state, [&state](Workspace& work, const std::string& out) {
    const std::string command = "tar -xf '" + work.archive.string() + "' -C '" + out + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("GNU tar failed");
  });
}
BENCHMARK(BM_GnuTarOf8190Entries)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_UntarMemoryOf2MiBEntryRepeated4000Times(benchmark::State& state) {
  Workspace& work = Work();
  if (work.repeat_bytes.empty()) {
    state.SkipWithError("no archive");
    return;
  }
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = work.Destination().string() + "/";
    const std::uint64_t before = BytesWritten();
    state.ResumeTiming();
    hvx::tar::Untar().Extract(work.repeat_bytes, out);
    state.PauseTiming();
    written += BytesWritten() - before;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (Repeats + 1));
  state.counters["MiB_written"] =
      benchmark::Counter(static_cast<double>(written) / (1 << 20), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UntarMemoryOf2MiBEntryRepeated4000Times)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GnuTarOf2MiBEntryRepeated4000Times(benchmark::State& state) {
  Unpack(state, [&state](Workspace& work, const std::string& out) {
    const std::string command = "tar -xf '" + work.repeats.string() + "' -C '" + out + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("GNU tar failed");
  }, Repeats + 1);
}
BENCHMARK(BM_GnuTarOf2MiBEntryRepeated4000Times)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Sets the peak of this process's resident memory back to what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The entry's bytes per second, and for an unpacking in this process the most it raised the
// resident peak above what was resident before it.
template <typename Extract>
void UnpackLarge(benchmark::State& state, Extract extract, bool in_process) {
  Workspace& work = Work();
  if (work.large.empty()) {
    state.SkipWithError("no archive");
    return;
  }
  long growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = work.Destination().string() + "/";
    ResetPeak();
    const long before = hvx::testing::resident_kb(::getpid());
    state.ResumeTiming();
    extract(work, out);
    state.PauseTiming();
    growth = std::max(growth, hvx::testing::peak_resident_kb(::getpid()) - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(LargeEntry));
  if (in_process) state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024;
}

void BM_UntarFileOf256MiBEntry(benchmark::State& state) {
  UnpackLarge(
      state, [](Workspace& work, const std::string& out) { hvx::tar::Untar().Extract(work.large.string(), out); }, true);
}
BENCHMARK(BM_UntarFileOf256MiBEntry)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void BM_GnuTarOf256MiBEntry(benchmark::State& state) {
  UnpackLarge(state, [&state](Workspace& work, const std::string& out) {
    const std::string command = "tar -xf '" + work.large.string() + "' -C '" + out + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("GNU tar failed");
  }, false);
}
BENCHMARK(BM_GnuTarOf256MiBEntry)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
