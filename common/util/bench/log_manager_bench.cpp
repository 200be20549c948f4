// Log manager benchmark: the caller's cost per call and the lines per second
// written to the file, from 1 and 4 threads, beside spdlog's asynchronous
// logger writing the same lines to a file.
//
//   build/bench/log_manager_bench [--benchmark_filter=...]
//
// "caller" rows: time per log call on the calling thread (the writer runs
// beside it). "written" rows: batches of lines followed by a wait until the
// file has them all; items_per_second is lines per second on the disk.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "common/util/log.h"
#include "common/util/log_manager.h"

namespace {

constexpr int lines_per_batch = 10000;

std::filesystem::path bench_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadro-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// One log manager for the whole run, as in a process.
void ensure_log_manager() {
  static bool created = [] {
    hvx::util::log_manager::create()->init(bench_folder() / "cadro", "bench", false, false, true);
    return true;
  }();
  (void)created;
}

std::shared_ptr<spdlog::logger> spdlog_logger() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    spdlog::init_thread_pool(8192, 1);
    auto l = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", (bench_folder() / "spdlog.log").string(),
                                                                     true);
    // The same fields as the log manager's lines: level, time with milliseconds, thread id, text.
    l->set_pattern("%-5!l %y-%m-%d %H:%M:%S.%e %t %v");
    return l;
  }();
  return logger;
}

void spdlog_wait_written() {
  spdlog_logger()->flush();
  while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::yield();
}

void cadro_caller(benchmark::State& state) {
  ensure_log_manager();
  int i = 0;
  for (auto _ : state) hvx::util::log_info("[bench] line %d with a typical payload of text\n", ++i);
  state.SetItemsProcessed(state.iterations());
  hvx::util::log_manager::instance()->flush();  // outside the timing: keep the next run clean
}

void cadro_written(benchmark::State& state) {
  ensure_log_manager();
  for (auto _ : state) {
    for (int i = 0; i < lines_per_batch; ++i) hvx::util::log_info("[bench] line %d with a typical payload of text\n", i);
    hvx::util::log_manager::instance()->flush();
  }
  state.SetItemsProcessed(state.iterations() * lines_per_batch);
}

void spdlog_caller(benchmark::State& state) {
  auto logger = spdlog_logger();
  int i = 0;
  for (auto _ : state) logger->info("[bench] line {} with a typical payload of text", ++i);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) spdlog_wait_written();
}

void spdlog_written(benchmark::State& state) {
  auto logger = spdlog_logger();
  for (auto _ : state) {
    for (int i = 0; i < lines_per_batch; ++i) logger->info("[bench] line {} with a typical payload of text", i);
    spdlog_wait_written();
  }
  state.SetItemsProcessed(state.iterations() * lines_per_batch);
}

BENCHMARK(cadro_caller)->Name("caller/cadro_log_manager")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(spdlog_caller)->Name("caller/spdlog_async")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(cadro_written)->Name("written/cadro_log_manager")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(spdlog_written)->Name("written/spdlog_async")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hvx::util::log_manager::release();
  spdlog::shutdown();
  std::filesystem::remove_all(bench_folder());
  return 0;
}
