// The agent at rest beside the demo's devices: each family's demo scenario under an agent of
// its own, then all five together under one agent, and an agent without devices for the cost
// of the agent itself. Once the devices have arrived and the list of devices has stayed the same
// for a while, the agent's CPU time (user and system time from /proc/<pid>/stat, in clock ticks,
// threads that ended meanwhile included; beside it the nanosecond time on a processor of the
// threads still alive, from their schedstat) and its threads' voluntary context switches (their
// wake-ups) are read over the idle period.
// Run by hand: agent_idle_bench [idle seconds] [only] (60 s by default; "only" runs just the
// measurement of that scenario file, "none" or "all").
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

struct usage {
  double cpu_seconds = 0;     // user and system time of the whole process, threads gone included
  double alive_seconds = 0;   // time on a processor of the threads alive now, to the nanosecond
  long long wakeups = 0;      // voluntary context switches of the threads alive now
};

usage read_usage(pid_t pid) {
  usage u;
  {
    // Fields 14 and 15 of /proc/<pid>/stat, after the command name in parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    u.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) u.alive_seconds += static_cast<double>(ns) / 1e9;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups += std::atoll(line.c_str() + 24);
    }
  }
  return u;
}

using hvx::bench::scenario_file;

json all_scenarios(const std::vector<std::string>& names) {
  std::vector<json> scenarios;
  for (const auto& name : names) scenarios.push_back(scenario_file(name));
  return hvx::bench::side_by_side(scenarios);
}

int listed_devices(api_client& ui) {
  auto reply = ui.ask(Message::GET, "/devices", nullptr, 10s);
  hvx::protocol::devices::Devices listed;
  if (!reply || !reply->payload().UnpackTo(&listed)) return -1;
  return listed.devices_size();
}

struct measured {
  bool ok = false;
  int devices = 0;
  usage idle;
};

measured measure(const char* name, const json& scenario, int seconds) {
  measured m;
  const fs::path root = fresh_cadro_root(std::string("cadro-idle-bench-") + name);
  if (root.empty()) return m;
  {
    suite processes(root, scenario);
    if (!processes.emulator_ready() || !processes.start()) {
      std::fprintf(stderr, "agent_idle_bench: %s: the programs did not start\n", name);
      return m;
    }
    api_client ui(processes.socket_path());
    if (!ui.connected()) return m;
    // Settled: the same number of devices listed for 10 s (at most 2 min of waiting).
    int last = -2;
    auto same_since = std::chrono::steady_clock::now();
    const auto give_up = same_since + 120s;
    while (std::chrono::steady_clock::now() < give_up) {
      const int now = listed_devices(ui);
      if (now != last) {
        last = now;
        same_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - same_since >= 10s) {
        break;
      }
      std::this_thread::sleep_for(500ms);
    }
    m.devices = last;
    const pid_t agent = processes.agent_pid();
    const usage before = read_usage(agent);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const usage after = read_usage(agent);
    m.idle.cpu_seconds = after.cpu_seconds - before.cpu_seconds;
    m.idle.alive_seconds = after.alive_seconds - before.alive_seconds;
    m.idle.wakeups = after.wakeups - before.wakeups;
    m.ok = listed_devices(ui) == m.devices;
    if (std::getenv("CADRO_IDLE_BENCH_KEEP")) {
      std::fprintf(stderr, "agent_idle_bench: %s: kept %s\n", name, root.c_str());
      return m;
    }
  }
  fs::remove_all(root);
  return m;
}

void print(const char* name, const measured& m, int seconds) {
  std::printf("%-18s %3d devices  CPU %.2f s in %d s = %.3f %% of a core (threads alive: %.4f s)  %.0f wake-ups/s%s\n",
              name, m.devices, m.idle.cpu_seconds, seconds, 100.0 * m.idle.cpu_seconds / seconds, m.idle.alive_seconds,
              static_cast<double>(m.idle.wakeups) / seconds, m.ok ? "" : "  (the device list changed meanwhile)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::string only = argc > 2 ? argv[2] : "";
  const auto wanted = [&](const std::string& name) { return only.empty() || only == name; };
  const std::vector<std::pair<const char*, std::string>> families = {
      {"camera", "camera.json"},   {"Vortel headsets", "headset.json"}, {"Vexo devices", "vexo.json"},
      {"Drosk dock", "dock.json"}, {"receivers", "receivers.json"},
  };
  std::printf("agent idle for %d s after its devices settled (Debian, %u cores)\n", seconds,
              std::thread::hardware_concurrency());
  bool ok = true;
  if (wanted("none")) {
    const auto bare = measure("none", json{{"devices", json::array()}}, seconds);
    print("no devices", bare, seconds);
    ok = ok && bare.ok;
  }
  std::vector<std::string> names;
  for (const auto& [family, file] : families) {
    names.push_back(file);
    if (!wanted(file)) continue;
    const auto m = measure(file.c_str(), scenario_file(file), seconds);
    print(family, m, seconds);
    ok = ok && m.ok;
  }
  if (only.find('/') != std::string::npos) print(only.c_str(), measure("file", scenario_file(only), seconds), seconds);
  if (wanted("all")) {
    const auto all = measure("all", all_scenarios(names), seconds);
    print("all five together", all, seconds);
    ok = ok && all.ok && all.devices > 0;
  }
  return ok ? 0 : 1;
}
