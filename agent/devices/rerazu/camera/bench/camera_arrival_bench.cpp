// Times the webcam family as a user interface sees it: from the device emulator's arrival
// of a camera to the agent's "/devices/arrival" broadcast, and the agent's resident memory
// with no camera, one camera and ten cameras. The emulator, CadroUpdater and CadroAgent
// run as processes under a temporary CADRO_ROOT.
// Run by hand: camera_arrival_bench [arrivals]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "camera_suite.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace hvx::camera_e2e;
namespace emu = hvx::devices::emulation;

std::filesystem::path fresh_root() { return fresh_cadro_root("cadro-camera-bench"); }

nlohmann::json cameras(int count, bool present) {
  const hvx::devices::camera_catalog catalog;
  const auto grove = emu::row_by_codename(catalog, "Grove");
  std::vector<std::pair<hvx::devices::camera_nameplate, emu::emulated_camera>> list;
  for (int i = 0; i < count; ++i) {
    auto camera = emu::emulated_camera_at("cam" + std::to_string(i + 1), {1, i + 1}, "0xbe0" + std::to_string(i));
    camera.present = present;
    list.emplace_back(grove, camera);
  }
  return emu::camera_scenario(list);
}

bool subscribe_all(api_client& ui) {
  return ui.subscribe("/devices/arrival") && ui.subscribe("/devices/removal");
}

int arrivals_seen(api_client& ui, int wanted, std::chrono::milliseconds limit) {
  int seen = 0;
  while (seen < wanted && ui.wait_for_broadcast("/devices/arrival", limit)) ++seen;
  return seen;
}

long settled_rss(pid_t agent) { return settled_resident_kb(agent); }

int run_latency(int arrivals) {
  const auto root = fresh_root();
  suite processes(root, cameras(1, false));
  if (!processes.emulator_ready() || !processes.start()) {
    std::fprintf(stderr, "camera_arrival_bench: the programs did not start\n");
    return 1;
  }
  api_client ui(processes.socket_path());
  if (!ui.connected() || !subscribe_all(ui)) return 1;
  std::vector<double> ms;
  const long before = settled_rss(processes.agent_pid());
  for (int i = 0; i < arrivals; ++i) {
    const auto start = clock_type::now();
    processes.emulator().command({{"cmd", "plug"}, {"device", "cam1"}});
    if (!ui.wait_for_broadcast("/devices/arrival", std::chrono::seconds(10))) {
      std::fprintf(stderr, "camera_arrival_bench: arrival %d not announced\n", i + 1);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    processes.emulator().command({{"cmd", "unplug"}, {"device", "cam1"}});
    if (!ui.wait_for_broadcast("/devices/removal", std::chrono::seconds(10))) return 1;
  }
  processes.emulator().command({{"cmd", "plug"}, {"device", "cam1"}});
  processes.emulator().command({{"cmd", "plug"}, {"device", "cam1-hid"}});
  if (arrivals_seen(ui, 1, std::chrono::seconds(10)) != 1) return 1;
  const long one = settled_rss(processes.agent_pid());

  std::sort(ms.begin(), ms.end());
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("arrival to /devices/arrival over %d plugs: min %.1f ms, median %.1f ms, mean %.1f ms, max %.1f ms\n",
              arrivals, ms.front(), ms[ms.size() / 2], mean, ms.back());
  std::printf("agent resident memory: no camera %ld kB, one camera %ld kB\n", before, one);
  std::filesystem::remove_all(root);
  return 0;
}

int run_ten() {
  const auto root = fresh_root();
  suite processes(root, cameras(10, false));
  if (!processes.emulator_ready() || !processes.start()) return 1;
  api_client ui(processes.socket_path());
  if (!ui.connected() || !subscribe_all(ui)) return 1;
  const auto start = clock_type::now();
  for (int i = 1; i <= 10; ++i) {
    for (const std::string suffix : {"", "-hid"}) {
      processes.emulator().command({{"cmd", "plug"}, {"device", "cam" + std::to_string(i) + suffix}});
    }
  }
  if (arrivals_seen(ui, 10, std::chrono::seconds(20)) != 10) {
    std::fprintf(stderr, "camera_arrival_bench: not every one of ten cameras was announced\n");
    return 1;
  }
  const double all = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  const long ten = settled_rss(processes.agent_pid());
  std::printf("ten cameras plugged at once: all announced after %.1f ms; agent resident memory %ld kB\n", all, ten);
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int arrivals = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (run_latency(arrivals) != 0) return 1;
  return run_ten();
}
