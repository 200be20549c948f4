// Times the Vexo family as a user interface sees it: from the device emulator's arrival of a
// mouse to the agent's "/devices/arrival" broadcast (the protocol handshake, the catalogue
// lookup and the responders in between), and the agent's resident memory with no Vexo
// device, one and ten. The emulator, CadroUpdater and CadroAgent run as processes under a
// temporary CADRO_ROOT.
// Run by hand: vexo_arrival_bench [arrivals]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent_suite.hpp"
#include "detection/hid_detector.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace hvx::testing;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

// Mice of the same product, told apart by serial number, port and feature indexes.
nlohmann::json mice(int count) {
  std::vector<emu::emulated_vexo> list;
  for (int i = 0; i < count; ++i) {
    auto mouse = emu::haptic_mouse("mouse" + std::to_string(i + 1));
    mouse.serial = "2304HM" + std::to_string(1000 + i);
    mouse.ports = {i + 1};
    mouse.present = false;
    list.push_back(mouse);
  }
  return emu::vexo_scenario(list);
}

struct running {
  std::filesystem::path root;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
  ~running() {
    ui.reset();
    processes.reset();
    if (!root.empty()) std::filesystem::remove_all(root);
  }
};

bool bring_up(running& run, int count) {
  run.root = fresh_cadro_root("cadro-vexo-bench");
  run.processes = std::make_unique<suite>(run.root, mice(count));
  if (!run.processes->emulator_ready() || !run.processes->start()) return false;
  run.ui = std::make_unique<api_client>(run.processes->socket_path());
  return run.ui->connected() && run.ui->subscribe("/devices/arrival") && run.ui->subscribe("/devices/removal");
}

int run_latency(int arrivals) {
  running run;
  if (!bring_up(run, 1)) {
    std::fprintf(stderr, "vexo_arrival_bench: the programs did not start\n");
    return 1;
  }
  auto& emulator = run.processes->emulator();
  const long none = settled_resident_kb(run.processes->agent_pid());
  std::vector<double> ms;
  std::vector<double> from_open;
  for (int i = 0; i < arrivals; ++i) {
    const auto opened_before = emulator.timed_requests("hid_open").size();
    const auto start = clock_type::now();
    emulator.command({{"cmd", "plug"}, {"device", "mouse1"}});
    if (!run.ui->wait_for_broadcast("/devices/arrival", std::chrono::seconds(10))) {
      std::fprintf(stderr, "vexo_arrival_bench: arrival %d not announced\n", i + 1);
      return 1;
    }
    const auto now = clock_type::now();
    ms.push_back(std::chrono::duration<double, std::milli>(now - start).count());
    // The emulator logs on the same monotonic clock, in whole milliseconds.
    const auto opens = emulator.timed_requests("hid_open");
    if (opens.size() > opened_before) {
      const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      from_open.push_back(static_cast<double>(now_ms - opens[opened_before].time_ms));
    }
    if (i + 1 == arrivals) break;
    emulator.command({{"cmd", "unplug"}, {"device", "mouse1"}});
    if (!run.ui->wait_for_broadcast("/devices/removal", std::chrono::seconds(10))) return 1;
  }
  const long one = settled_resident_kb(run.processes->agent_pid());
  std::sort(ms.begin(), ms.end());
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("mouse arrival to /devices/arrival over %d plugs: min %.1f ms, median %.1f ms, mean %.1f ms, max %.1f ms "
              "(device detection holds a HID report %lld ms)\n",
              arrivals, ms.front(), ms[ms.size() / 2], mean, ms.back(),
              static_cast<long long>(device_detection::HidClassDetector::report_delay.count()));
  if (!from_open.empty()) {
    // The handshake, the catalogue lookup and the responders: from the agent's first opening
    // of the mouse's transport.
    std::sort(from_open.begin(), from_open.end());
    std::printf("first transport open to /devices/arrival: min %.0f ms, median %.0f ms, max %.0f ms\n",
                from_open.front(), from_open[from_open.size() / 2], from_open.back());
  }
  std::printf("agent resident memory: no Vexo device %ld kB, one mouse %ld kB\n", none, one);
  return 0;
}

int run_ten() {
  running run;
  if (!bring_up(run, 10)) return 1;
  const auto start = clock_type::now();
  for (int i = 1; i <= 10; ++i) run.processes->emulator().command({{"cmd", "plug"}, {"device", "mouse" + std::to_string(i)}});
  int seen = 0;
  while (seen < 10 && run.ui->wait_for_broadcast("/devices/arrival", std::chrono::seconds(20))) ++seen;
  if (seen != 10) {
    std::fprintf(stderr, "vexo_arrival_bench: %d of ten mice announced\n", seen);
    return 1;
  }
  const double all = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  std::printf("ten mice plugged at once: all announced after %.1f ms; agent resident memory %ld kB\n", all,
              settled_resident_kb(run.processes->agent_pid()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int arrivals = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (int status = run_latency(arrivals); status != 0) return status;
  return run_ten();
}
