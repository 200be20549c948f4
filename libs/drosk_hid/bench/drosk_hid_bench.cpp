// Times the Drosk HID library against the emulated dock (the device emulator, another process,
// over the device bus): the throughput of a 64 KiB command (65 chunks, each with its transport
// and session acknowledgements), the round trip of a 100-byte command (to its delivery, and to
// the dock's echo of it), and the CPU time an idle connection costs.
// Run by hand: drosk_hid_bench [repeats]
#include <drosk/hid_controller.hpp>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator_process.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint32_t, result_code> results;
  int received = 0;
  bool connected = false;

  hvx::drosk::hid_controller_callbacks callbacks() {
    hvx::drosk::hid_controller_callbacks c;
    c.on_connect = [this](result_code code) { note([&] { connected = code == result_code::connected; }); };
    c.on_send_result = [this](std::uint32_t id, result_code code) { note([&] { results[id] = code; }); };
    c.on_receive = [this](const std::vector<std::uint8_t>&) { note([&] { ++received; }); };
    return c;
  }
  template <typename F>
  void note(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  template <typename P>
  bool wait(P predicate, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void describe(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("%-34s median %8.2f %s   min %8.2f   p90 %8.2f   (%zu runs)\n", what, values[values.size() / 2], unit,
              values.front(), values[values.size() * 9 / 10], values.size());
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
  nlohmann::json scenario = nlohmann::json::parse(std::ifstream(DROSK_DOCK_SCENARIO));
  for (auto& d : scenario["devices"])
    if (d.contains("drosk")) d["drosk"]["ready_after"] = 0;
  hvx::testing::emulator_process emulator(scenario);
  if (!emulator.ready()) {
    std::fprintf(stderr, "drosk_hid_bench: the device emulator did not start\n");
    return 1;
  }
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);

  outcomes got;
  auto controller = std::make_unique<hvx::drosk::hid_controller>(got.callbacks());
  controller->connect();
  if (!got.wait([&] { return got.connected; })) {
    std::fprintf(stderr, "drosk_hid_bench: the dock did not connect\n");
    return 1;
  }
  auto send_and_wait = [&](const std::vector<std::uint8_t>& payload) {
    std::uint32_t id = controller->send_command(payload);
    got.wait([&] { return got.results.count(id) > 0; });
    return got.results[id] == result_code::delivered;
  };

  // 64 KiB commands; the dock echoes every command, so its echo is waited for too, before the
  // next one, and not counted.
  std::vector<std::uint8_t> big(64 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>('a' + i % 26);
  std::vector<double> throughput;
  for (int i = 0; i < std::max(3, repeats / 4); ++i) {
    int echoes = got.received;
    auto start = clock_type::now();
    if (!send_and_wait(big)) {
      std::fprintf(stderr, "drosk_hid_bench: a 64 KiB command failed\n");
      return 1;
    }
    throughput.push_back(64.0 / (ms(clock_type::now() - start) / 1000.0));
    got.wait([&] { return got.received > echoes; });
  }

  // 100-byte commands: to the delivery, and to the dock's echo.
  std::vector<std::uint8_t> small(100, 'x');
  std::vector<double> delivered, echoed;
  for (int i = 0; i < repeats; ++i) {
    int echoes = got.received;
    auto start = clock_type::now();
    if (!send_and_wait(small)) {
      std::fprintf(stderr, "drosk_hid_bench: a 100-byte command failed\n");
      return 1;
    }
    delivered.push_back(ms(clock_type::now() - start));
    got.wait([&] { return got.received > echoes; });
    echoed.push_back(ms(clock_type::now() - start));
  }

  // An idle connection: nothing but the polls.
  std::this_thread::sleep_for(500ms);
  const auto idle = 5s;
  double cpu_start = cpu_seconds();
  auto wall_start = clock_type::now();
  std::this_thread::sleep_for(idle);
  double cpu = cpu_seconds() - cpu_start;
  double wall = ms(clock_type::now() - wall_start) / 1000.0;

  describe("64 KiB command, throughput", throughput, "KiB/s");
  describe("100-byte command, to delivered", delivered, "ms");
  describe("100-byte command, to the dock's echo", echoed, "ms");
  std::printf("%-34s %.1f ms CPU over %.1f s (%.2f %% of one core)\n", "idle connection", cpu * 1000.0, wall,
              100.0 * cpu / wall);
  controller.reset();
  return 0;
}
