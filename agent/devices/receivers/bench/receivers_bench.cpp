// Times the receivers and the dock as a user interface sees them: from an emulated Zintra
// receiver's 0x41 connection notification to the agent's "/devices/arrival" of the paired mouse
// (the tunnel item, the Vexo family's handshake over the tunnel, its catalogue and responders),
// and a dock command's round trip through the agent (SET "/devices/%s/drosk/send" to its reply,
// the Drosk library's packets and the dock's acknowledgements in between). The emulator,
// CadroUpdater and CadroAgent run as processes under a temporary CADRO_ROOT.
// Run by hand: receivers_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace hvx::testing;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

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

bool bring_up(running& run, const nlohmann::json& scenario, const char* name) {
  run.root = fresh_cadro_root(name);
  run.processes = std::make_unique<suite>(run.root, scenario);
  if (!run.processes->emulator_ready() || !run.processes->start()) return false;
  run.ui = std::make_unique<api_client>(run.processes->socket_path());
  return run.ui->connected() && run.ui->subscribe("/devices/arrival") && run.ui->subscribe("/devices/removal");
}

bool paired_mouse(const hvx::protocol::Message& m, const std::string& path) {
  hvx::protocol::devices::Device d;
  return m.verb() == hvx::protocol::Message::BROADCAST && m.path() == path && m.payload().UnpackTo(&d) &&
         d.id().size() > 2 && d.id().compare(d.id().size() - 2, 2, ":0") == 0;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s: median %.1f ms (min %.1f, max %.1f, %zu rounds)\n", what, ms[ms.size() / 2], ms.front(), ms.back(),
              ms.size());
}

int run_paired_arrival(int rounds) {
  running run;
  if (!bring_up(run, emu::receivers_scenario(emu::zintra_receiver()), "cadro-receivers-bench")) {
    std::fprintf(stderr, "receivers_bench: the programs did not start\n");
    return 1;
  }
  if (!run.ui->wait_for([](const auto& m) { return paired_mouse(m, "/devices/arrival"); }, 30s)) {
    std::fprintf(stderr, "receivers_bench: the paired mouse did not arrive\n");
    return 1;
  }
  auto receiver = [&](const char* action) {
    run.processes->emulator().command({{"cmd", "personality"}, {"device", "zintra_parent"}, {"action", action}, {"slot", 0}});
  };
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    receiver("disconnect");
    if (!run.ui->wait_for([](const auto& m) { return paired_mouse(m, "/devices/removal"); }, 10s)) {
      std::fprintf(stderr, "receivers_bench: removal %d not announced\n", i + 1);
      return 1;
    }
    const auto start = clock_type::now();
    receiver("connect");
    if (!run.ui->wait_for([](const auto& m) { return paired_mouse(m, "/devices/arrival"); }, 10s)) {
      std::fprintf(stderr, "receivers_bench: arrival %d not announced\n", i + 1);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  report("receiver 0x41 to the paired mouse's /devices/arrival", ms);
  return 0;
}

int run_dock_round_trip(int rounds) {
  auto scenario = nlohmann::json::parse(
      read_file(std::string(CADRO_SOURCE_DIR) + "/tools/device_emulator/scenarios/dock.json"));
  for (auto& device : scenario["devices"])
    if (device["id"] == "dock_soc") device["drosk"]["echo"] = false;
  running run;
  if (!bring_up(run, scenario, "cadro-dock-bench")) {
    std::fprintf(stderr, "receivers_bench: the programs did not start\n");
    return 1;
  }
  if (!run.ui->wait_for_broadcast("/devices/arrival", 30s)) {
    std::fprintf(stderr, "receivers_bench: the dock did not arrive\n");
    return 1;
  }
  google::protobuf::Struct command;
  google::protobuf::util::JsonStringToMessage(R"({"cmd": "ping", "n": 1})", &command);
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock_type::now();
    auto reply = run.ui->ask(hvx::protocol::Message::SET, "/devices/2B9A_6620_DRK0001/drosk/send", &command, 20s);
    if (!reply || reply->result().code() != hvx::protocol::Result::SUCCESS) {
      std::fprintf(stderr, "receivers_bench: send %d failed\n", i + 1);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  report("dock send round trip through the agent", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (run_paired_arrival(rounds) != 0) return 1;
  return run_dock_round_trip(rounds);
}
