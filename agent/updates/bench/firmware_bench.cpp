// How fast a firmware controller answers: from request_manifest to the update-information
// broadcast, with the manifest fetched from the local HTTPS test server every time (cold)
// and from the process's manifest cache (cached); and from SET "/dfu/<id>" to the first
// "/dfu_progress" broadcast. The controller runs on a worker thread of its own with the
// real setup queue, as in the agent.
//
//   build/bench/firmware_bench [--benchmark_filter=...]
//
// The manual time of each iteration is the figure (the library prints it per iteration).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "agent/updates/firmware/fw_controller_impl.h"
#include "agent/updates/firmware/fw_update_queue.h"
#include "agent/updates/firmware/tests/firmware_test_support.h"
#include "agent/updates/testing/update_testing.h"
#include "common/ipc/router.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace {

using hvx::protocol::Message;
using clock_type = std::chrono::steady_clock;

// The two paths below contain this id, so the three strings must change together. The waiters and
// the SET request meet the controller only through them, and a mismatch would leave wait_past with
// no broadcast to count.
constexpr char device_id[] = "2B9A_0120_BENCH";
constexpr char info_path[] = "/devices/2B9A_0120_BENCH/update_info";
constexpr char update_path[] = "/dfu/2B9A_0120_BENCH";

// Counts the broadcasts of one path and wakes who waits for the next.
class broadcast_waiter {
 public:
  // The handler is registered in the constructor's body, when the mutex and the counters are
  // already initialized, because a broadcast may arrive on another thread as soon as the router
  // knows the handler.
  explicit broadcast_waiter(const std::string& path) {
    token_ = hvx::router::router::instance()->add_handler(false, this, Message::SUBSCRIBE, path,
                                                          [this](std::shared_ptr<hvx::router::request> r) {
                                                            {
                                                              // The count and the time change under one lock, so a
                                                              // waiter that sees the new count also sees a time at
                                                              // least as recent. The time is taken here, in the
                                                              // handler, which keeps the wake-up of the
                                                              // benchmark's thread out of the figure.
                                                              std::lock_guard guard(mutex_);
                                                              ++count_;
                                                              last_ = clock_type::now();
                                                            }
                                                            wake_.notify_all();
                                                            return r->complete_success();
                                                          },
                                                          nullptr);
  }
  // The handler holds a raw pointer to this object, so it is taken out of the router before the
  // members it uses are destroyed.
  ~broadcast_waiter() { hvx::router::router::instance()->remove_handler(token_); }
  int count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  // When the broadcast after `seen` came.
  clock_type::time_point wait_past(int seen) {
    // The predicate compares counts, so a broadcast that came between the caller's count() and
    // this wait still ends it. With seen = 4 the wait ends as soon as the count is 5, even if that
    // happened before the call. The wait is limited to 30 seconds.
    std::unique_lock guard(mutex_);
    wake_.wait_for(guard, std::chrono::seconds(30), [&] { return count_ > seen; });
    return last_;
  }

 private:
  std::uint32_t token_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  int count_ = 0;
  clock_type::time_point last_;
};

// The scratch folder is declared first because root is read from it, and it is destroyed last,
// after the members that work inside it. The provider comes before the queue and the controller,
// which are both built on a reference to it.
struct environment {
  hvx::update_testing::scratch_root scratch{"cadro-firmware-bench"};
  std::filesystem::path root = scratch.path();
  std::unique_ptr<hvx::update_testing::https_server> server;
  std::unique_ptr<hvx::fw_testing::worker_fifo> worker;
  std::unique_ptr<hvx::fw_testing::fifo_linker> linker;
  hvx::fw_testing::recording_provider provider;
  std::unique_ptr<hvx::devices::fw_update_queue> queue;
  std::unique_ptr<hvx::devices::fw_controller_impl> controller;

  environment() {
    server = std::make_unique<hvx::update_testing::https_server>(root / "server");
    if (!server->started()) std::abort();
    // The manifest offers 2.6.0 while the controller is configured below with 2.5.0. Its rerazu
    // key is the name of the one configured component, and size 4 is the length of the image body
    // "abcd".
    const nlohmann::json manifest = {
        {"name", "Bench Camera"},
        {"ver", "2.6.0"},
        {"rerazu",
         {{"ver", "2.6.0"},
          {"url", server->url("/images/rerazu")},
          {"metadata",
           {{"filename", "rerazu.fw"}, {"size", 4}, {"hash", {{"alg", "SHA_512"}, {"base64", "AAAA"}}}}}}}};
    // The image reaches the agent but not the protected folder: no updater serves the copy.
    server->script("/images/rerazu", {{200, {}, "abcd"}});
    // The signature covers these exact bytes, so the same string is signed and served. Dumping the
    // manifest again with another indentation would give a text that the signature doesn't match.
    const std::string text = manifest.dump(2);
    server->script("/api/firmware/manifest/latest",
                   {{200, {{"X-Hvx-Sig", hvx::update_testing::signing_keys::instance().signature_value(text)}}, text}});
    hvx::testing::write_file(hvx::util::paths::features_file(),
                             "FWUpdateManifestUrl = \"" + server->url("/api/firmware/manifest/latest") + "\"\n");
    hvx::features::create();
    hvx::router::router::create("backend", true, false);
    worker = std::make_unique<hvx::fw_testing::worker_fifo>();
    linker = std::make_unique<hvx::fw_testing::fifo_linker>(*worker);
    queue = std::make_unique<hvx::devices::fw_update_queue>(provider);
    hvx::devices::fw_controller::component_configuration config;
    config.device_id = device_id;
    config.version = "2.5.0";
    config.product = "Bench Camera";
    config.update_mode = 2;
    hvx::devices::fw_controller::component_entry main;
    main.name = "rerazu";
    main.version = "2.5.0";
    main.state = 2;
    main.executable = "CameraFwUpdater";
    main.weight = 1;
    config.components = {main};
    config.product_kind = 1;
    // The waiter subscribes before the controller exists, so the broadcast that follows the
    // controller's creation can't be missed.
    broadcast_waiter first(info_path);
    worker->run([&] {
      hvx::router::protobuf_responder responder(device_id, *linker);
      controller = std::make_unique<hvx::devices::fw_controller_impl>(
          hvx::devices::fw_controller::arguments{responder, config, {}, provider, *worker, queue.get(), nullptr});
    });
    // Waiting here for the first broadcast keeps it out of the benchmarks, where it would be taken
    // for the answer to the first measured request.
    first.wait_past(0);
  }
  ~environment() {
    // The controller goes first, on the worker where it was built, since it holds the queue, the
    // linker and the worker itself. The router is released after them.
    worker->run([&] { controller.reset(); });
    queue.reset();
    linker.reset();
    worker.reset();
    hvx::router::router::release();
    hvx::features::release();
    server.reset();
  }
};

environment& env() {
  // Built at the first call, whichever benchmark the filter lets run first, and shared by all of
  // them until the process exits.
  static environment e;
  return e;
}

void manifest_check(benchmark::State& state, bool cached) {
  // env() has to come before the waiter: the environment's constructor creates the router that the
  // waiter registers with.
  auto& e = env();
  broadcast_waiter info(info_path);
  for (auto _ : state) {
    // The count is read before the request is posted. Read afterwards, it could already include
    // the answer, and the wait would go on for a broadcast nobody asked for.
    const int seen = info.count();
    const auto start = clock_type::now();
    // A cold run passes true, true, true and a cached run false, true, false. The clock starts
    // before the post, so the time the task spends in the worker's queue is part of the figure.
    e.worker->post_task([&e, cached] { e.controller->request_manifest(!cached, true, !cached); }, nullptr);
    const auto end = info.wait_past(seen);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_firmware_check_cold(benchmark::State& state) { manifest_check(state, false); }
void BM_firmware_check_cached(benchmark::State& state) { manifest_check(state, true); }

void BM_update_request_to_first_progress(benchmark::State& state) {
  auto& e = env();
  broadcast_waiter progress("/dfu_progress");
  for (auto _ : state) {
    const int seen = progress.count();
    Message set;
    set.set_verb(Message::SET);
    set.set_path(update_path);
    const auto start = clock_type::now();
    hvx::router::router::instance()->push(set, nullptr, true);
    const auto end = progress.wait_past(seen);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The figure is already recorded, so the rest of the iteration is only settling. If seen was
    // 4, the first wait ended at 5 and the next one ends at 6. Without it, the late broadcast
    // could pass for the first progress of the next iteration.
    state.PauseTiming();
    // The image cannot reach the protected folder here, so the update ends at once.
    progress.wait_past(seen + 1);
    e.worker->drain();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_firmware_check_cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_firmware_check_cached)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_update_request_to_first_progress)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
