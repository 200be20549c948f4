// Download and extraction speed: a 200 MiB body from the local HTTPS test
// server (python3 http.server in an ssl context) through the downloader into
// its temporary file, and through `curl -o /dev/null` against the same server;
// a 100 MiB deflated member extracted by the zip reader, and by python's
// zipfile (timed inside python, without the interpreter's start).
//
//   build/bench/update_bench [--benchmark_filter=...]
//
// bytes_per_second is the figure to compare (MB/s as the library prints it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "agent/updates/networking/downloader.h"
#include "agent/updates/testing/update_testing.h"
#include "agent/updates/zip/zip.h"
#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;

constexpr uint64_t download_size = 200ull << 20;
constexpr size_t member_size = 100u << 20;

// One CADRO_ROOT with the test deployment and one server for the whole run.
struct environment {
  hvx::update_testing::scratch_root scratch{"cadro-update-bench"};
  std::filesystem::path root = scratch.path();
  std::unique_ptr<hvx::update_testing::https_server> server;
  std::filesystem::path archive;
  std::string member;

  environment() {
    server = std::make_unique<hvx::update_testing::https_server>(root / "server");
    if (!server->started()) std::abort();
    hvx::update_testing::response big;
    big.body_size = download_size;
    server->script("/big", {big});
  }
  ~environment() { server.reset(); }

  // A member of text-like bytes that deflates about as well as firmware logs.
  void make_archive() {
    if (!archive.empty()) return;
    std::mt19937 generator(42);
    member.resize(member_size);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz      0123456789\n";
    for (auto& c : member) c = alphabet[generator() % (sizeof alphabet - 1)];
    write_file(root / "member.bin", member);
    archive = root / "big.zip";
    auto r = run_command("python3 -c \"import zipfile; z = zipfile.ZipFile('" + archive.string() +
                         "', 'w', zipfile.ZIP_DEFLATED); z.write('" + (root / "member.bin").string() +
                         "', 'member.bin'); z.close()\"");
    if (r.status != 0) std::abort();
  }
};

environment& env() {
  static environment e;
  return e;
}

void BM_downloader_to_file(benchmark::State& state) {
  hvx::networking::downloader d;
  hvx::networking::downloader::config c;
  c.url = env().server->url("/big");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = d.download_to_file_sync(c);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (result.code != 200 || std::filesystem::file_size(result.path) != download_size) {
      state.SkipWithError("download failed");
    }
    std::filesystem::remove(result.path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * download_size));
}
BENCHMARK(BM_downloader_to_file)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_curl_to_dev_null(benchmark::State& state) {
  const std::string command = "curl -s -f --noproxy '*' --cacert '" +
                              hvx::update_testing::signing_keys::instance().certificate().string() +
                              "' -o /dev/null '" + env().server->url("/big") + "'";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = run_command(command);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (r.status != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * download_size));
}
BENCHMARK(BM_curl_to_dev_null)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_zip_reader_extract(benchmark::State& state) {
  env().make_archive();
  const std::string archive = read_file(env().archive);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto reader = hvx::pipeline::zip_reader::open(archive);
    std::string content = reader->extract("member.bin", member_size);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (content != env().member) state.SkipWithError("wrong content");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * member_size));
}
BENCHMARK(BM_zip_reader_extract)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_python_zipfile_extract(benchmark::State& state) {
  env().make_archive();
  // The archive's bytes are read into memory first, as the reader gets them.
  const std::string program = "import zipfile, io, time; data = open('" + env().archive.string() +
                              "', 'rb').read(); t = time.perf_counter(); "
                              "n = len(zipfile.ZipFile(io.BytesIO(data)).read('member.bin')); "
                              "print(time.perf_counter() - t, n)";
  for (auto _ : state) {
    auto r = run_command("python3 -c \"" + program + "\"");
    double seconds = 0;
    size_t length = 0;
    if (r.status != 0 || std::sscanf(r.output.c_str(), "%lf %zu", &seconds, &length) != 2 || length != member_size) {
      state.SkipWithError("zipfile failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * member_size));
}
BENCHMARK(BM_python_zipfile_extract)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
