// The agent beside many devices: 1, 10 and 40 cameras, and 40 devices of every family (24 of
// them cameras). For each, the time from the agent's start until GET "/devices" lists the last device
// (the list then stays the same for 3 s), and once the devices have held still, the agent's
// resident memory (VmRSS) and its threads, beside those of an agent without devices. The goal:
// 40 devices of any families under 40 MB, and no thread for a device beyond its worker.
// Run by hand: agent_scale_bench [runs] (3 by default; min / median / max of the runs).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "agent_suite.hpp"
#include "bench_scenarios.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace {

using namespace hvx::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

struct sample {
  bool ok = false;
  int devices = 0;
  double arrival_s = 0;  // agent start to the last change of the device list
  double rss_mb = 0;
  int threads = 0;
};

double rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

int threads_of(pid_t pid) {
  std::error_code ec;
  const fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  return ec ? 0 : static_cast<int>(std::distance(tasks, fs::directory_iterator()));
}

int listed_devices(api_client& ui) {
  auto reply = ui.ask(Message::GET, "/devices", nullptr, 10s);
  hvx::protocol::devices::Devices listed;
  if (!reply || !reply->payload().UnpackTo(&listed)) return -1;
  return listed.devices_size();
}

sample measure(const std::string& name, const json& scenario) {
  sample m;
  const fs::path root = fresh_cadro_root("cadro-scale-bench-" + name);
  if (root.empty()) return m;
  {
    suite processes(root, scenario);
    if (!processes.emulator_ready()) return m;
    const auto started = std::chrono::steady_clock::now();
    if (!processes.start()) {
      std::fprintf(stderr, "agent_scale_bench: %s: the programs did not start\n", name.c_str());
      return m;
    }
    api_client ui(processes.socket_path());
    if (!ui.connected()) return m;
    int last = -2;
    auto changed = std::chrono::steady_clock::now();
    const auto give_up = changed + 120s;
    while (std::chrono::steady_clock::now() < give_up) {
      const int now = listed_devices(ui);
      if (now != last) {
        last = now;
        changed = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - changed >= 3s) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    m.devices = last;
    m.arrival_s = std::chrono::duration<double>(changed - started).count();
    // The heap's free pages go back 2 s after the last arrival: read after that.
    std::this_thread::sleep_for(3s);
    m.rss_mb = rss_mb(processes.agent_pid());
    m.threads = threads_of(processes.agent_pid());
    m.ok = listed_devices(ui) == m.devices;
  }
  fs::remove_all(root);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<std::pair<std::string, json>> cases = {
      {"no devices", json{{"devices", json::array()}}},
      {"1 camera", hvx::bench::cameras(1)},
      {"10 cameras", hvx::bench::cameras(10)},
      {"40 cameras", hvx::bench::cameras(40)},
      {"24 cameras + every family",
       hvx::bench::side_by_side({hvx::bench::cameras(24), hvx::bench::scenario_file("headset.json"),
                                 hvx::bench::scenario_file("vexo.json"), hvx::bench::scenario_file("vexo-wheels.json"),
                                 hvx::bench::scenario_file("dock.json"), hvx::bench::scenario_file("receivers.json")})},
  };
  std::printf("agent beside many devices, %d runs each (min / median / max; Debian, %u cores)\n", runs,
              std::thread::hardware_concurrency());
  bool ok = true;
  int bare_threads = 0;
  for (const auto& [name, scenario] : cases) {
    std::vector<double> arrival, rss, threads;
    int devices = 0;
    for (int r = 0; r < runs; ++r) {
      const sample s = measure(std::to_string(r), scenario);
      ok = ok && s.ok;
      devices = s.devices;
      arrival.push_back(s.arrival_s);
      rss.push_back(s.rss_mb);
      threads.push_back(s.threads);
    }
    if (name == "no devices") bare_threads = static_cast<int>(median(threads));
    const auto [amin, amax] = std::minmax_element(arrival.begin(), arrival.end());
    const auto [rmin, rmax] = std::minmax_element(rss.begin(), rss.end());
    const double extra = devices > 0 ? (median(threads) - bare_threads) / devices : 0;
    std::printf("%-27s %3d devices  listed after %.2f / %.2f / %.2f s  RSS %.1f / %.1f / %.1f MB%s  "
                "threads %.0f (%.2f a device beyond the agent's own)\n",
                name.c_str(), devices, *amin, median(arrival), *amax, *rmin, median(rss), *rmax,
                devices >= 40 ? (median(rss) < 40.0 ? " (under 40 MB)" : " (over 40 MB)") : "", median(threads), extra);
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
