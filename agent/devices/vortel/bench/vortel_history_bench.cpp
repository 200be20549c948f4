// Times GET "/devices/%s/bt/connection_history_list" as a user interface sees it, for a Bluetooth
// headset that keeps 8 paired hosts of which 4 are connected, set against the exchanges the
// endpoint needs for it (the paired count, each host's entry and connection state, and the name
// and A2DP mute of each connected one: 25) times the bus's round trip of one ping over the
// headset's serial channel, measured on an emulator of its own. The emulator, CadroUpdater and
// CadroAgent run as processes under a temporary CADRO_ROOT.
// Run by hand: vortel_history_bench [requests]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/devices/vortel/bench/vortel_bench_support.h"
#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "agent_suite.hpp"
#include "bus_rig.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace {

using hvx::vortel_bench::fresh_root;
using hvx::vortel_bench::median;

using clock_type = std::chrono::steady_clock;
using hvx::testing::api_client;
using hvx::testing::Message;
using hvx::testing::suite;
using json = nlohmann::json;
namespace emu = hvx::devices::vortel_emulation;
namespace pd = hvx::protocol::devices;

// Builds one scripted headset, measures a ping on it in this process, then hands the same scenario
// to the emulator and agent processes and times the endpoint through their socket. The "vortel"
// member that history_headset fills is the link between the two halves: the ping rig answers from
// the same function table as the full run. The ping comes first, under a scratch root of its own,
// and a failure there ends the run before any process is started. Each timed request is bracketed
// by two readings of the emulator's write count, so the summary can set measured writes beside the
// expected exchanges.
constexpr char features[] = "vortel_delayed_start_ms = 0\nvortel_transport_period_ms = 50\n";
constexpr int hosts = 8;
constexpr int connected_hosts = 4;
// Has to follow the rows that history_headset scripts. With 8 hosts, 4 of them connected, it is 1
// + 8 + 8 + 2 * 4 = 25. It is only printed beside the measured writes, so a mismatch does not fail
// the run.
constexpr int expected_exchanges = 1 + hosts + hosts + 2 * connected_hosts;

// The mask matters for characters of a host name: a negative char would otherwise print as
// ffffffe9 and be cut to "ff" by the three-byte buffer, where "e9" is wanted.
std::string hex_byte(int b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", b & 0xFF);
  return text;
}

// Host i: 12 34 56 78 9a 0i, a phone; the first ones are connected, named "Host i".
std::string host_address(int i) { return "123456789a" + hex_byte(i); }

// The params field lets one function number carry a different answer for each host.
json row(const char* function, int fn, const std::string& params, const std::string& answer) {
  return {{"feature", function}, {"function", fn}, {"params", params}, {"answer", answer}};
}

// Returns the whole scenario and also copies the finished "vortel" member out for the ping rig.
json history_headset(const hvx::devices::vortelpp_catalog& catalog, json& vortel_out) {
  emu::emulated_headset headset{"yarrick", {}, "00-1b-66-c0-00-08", "YR-0008"};
  auto entries = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Yarrick"), headset, 100);
  for (auto& e : entries) {
    // The microphone and speaker entries have no "vortel" member, and indexing it on them would
    // create one. The literal must stay equal to the id given to the headset above.
    if (e["id"] != "yarrick") continue;
    auto& functions = e["vortel"]["functions"];
    functions.push_back({{"feature", "0501"}, {"function", 9}, {"answer", hex_byte(hosts)}});
    for (int i = 0; i < hosts; ++i) {
      // The paired list is read by index: for host 3 the params are "03" and the answer is
      // "01123456789a03". The rows below are keyed by the address instead.
      functions.push_back(row("0501", 10, hex_byte(i), "01" + host_address(i)));
      const bool connected = i < connected_hosts;
      functions.push_back(row("0501", 3, host_address(i), connected ? "01" : "00"));
      // Hosts that are not connected get no name or mute row, which is why those two exchanges
      // count only connected_hosts times.
      if (!connected) continue;
      const std::string name = "Host " + std::to_string(i);
      std::string text;
      for (char c : name) text += hex_byte(c);
      // The text is preceded by a zero byte and its length: "Host 0" has 6 characters, so the
      // answer is "0006486f73742030".
      functions.push_back(row("0501", 2, host_address(i), "00" + hex_byte(static_cast<int>(name.size())) + text));
      functions.push_back(row("0501", 7, host_address(i), "00"));
    }
    // Taken after the loop, so that the copy holds the host rows too.
    vortel_out = e["vortel"];
  }
  return json{{"devices", entries}};
}

// The round trip of one ping (the root feature's function 1) over a serial channel of the bus.
double ping_round_trip_ms(const json& vortel, int count) {
  const std::string address = "00-1b-66-c0-00-09";
  vortelpp::testing::bus_rig rig(std::vector<json>{vortelpp::testing::vortel_bt_entry("ping", address, vortel)});
  // The tag is stored as hexadecimal text, hence base 16. vortel_member writes it only for a
  // nonzero packet tag, so the row used here must have one.
  const auto tag = static_cast<std::uint16_t>(std::stoi(vortel["tag"].get<std::string>(), nullptr, 16));
  auto device = vortelpp::VppDeviceFactory::create(rig.rfcomm(address), 0x0C, tag, false);
  if (!device || !device->init()) return -1;
  const double ms = hvx::vortel_bench::median_ping_ms(*device, count);
  device->deinit();
  return ms;
}

// A count over the emulator's recorded requests; main uses the difference of two readings, not the
// value itself.
int rfcomm_writes(hvx::testing::emulator_process& emulator) {
  return static_cast<int>(emulator.requests("rfcomm_write").size());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi and is raised to 1, so the sample vectors are not
  // empty when the minimum and maximum are dereferenced.
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const hvx::devices::vortelpp_catalog catalog;
  json vortel;
  auto scenario = history_headset(catalog, vortel);
  const auto scratch = fresh_root();
  // The rig is a local of this call and is gone when it returns, so the scratch root can be
  // removed before the suite gets its own.
  const double round_trip = ping_round_trip_ms(vortel, 200);
  std::filesystem::remove_all(scratch);
  if (round_trip <= 0) {
    std::fprintf(stderr, "vortel_history_bench: the ping round trip could not be measured\n");
    return 1;
  }
  const auto root = fresh_root();
  suite processes(root, scenario, features);
  // The agent is started only once the emulator is ready, because the second operand is not
  // evaluated otherwise.
  if (!processes.emulator_ready() || !processes.start()) {
    std::fprintf(stderr, "vortel_history_bench: the programs did not start\n");
    return 1;
  }
  api_client ui(processes.socket_path());
  if (!ui.connected() || !ui.subscribe("/devices/arrival")) return 1;
  const auto arrival = ui.wait_for_broadcast("/devices/arrival", std::chrono::seconds(20));
  pd::Device device;
  if (!arrival || !arrival->payload().UnpackTo(&device)) {
    std::fprintf(stderr, "vortel_history_bench: the headset was not announced\n");
    return 1;
  }
  std::string path = "/devices/%s/bt/connection_history_list";
  path.replace(path.find("%s"), 2, device.id());
  std::vector<double> ms;
  std::vector<int> writes;
  for (int i = 0; i < requests; ++i) {
    const int before = rfcomm_writes(processes.emulator());
    const auto start = clock_type::now();
    const auto reply = ui.ask(Message::GET, path, nullptr, std::chrono::seconds(20));
    // The clock is read before the reply is unpacked and the writes are counted, so neither adds
    // to the measured time.
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    hvx::protocol::wireless::ConnectionHistory history;
    // A reply with another number of hosts stops the run, since its time could not be compared
    // with the expected exchanges.
    if (!reply || !reply->payload().UnpackTo(&history) || history.connections_size() != hosts) {
      std::fprintf(stderr, "vortel_history_bench: request %d did not list the %d hosts\n", i + 1, hosts);
      return 1;
    }
    writes.push_back(rfcomm_writes(processes.emulator()) - before);
  }
  std::printf("ping round trip on the device bus (serial channel): median %.3f ms over 200 pings\n", round_trip);
  // The last figure is the time the bus alone would need: at a round trip of 2 ms it is 25 * 2 =
  // 50 ms. What the median request takes beyond that is not explained by the pings.
  std::printf("GET %s, %d hosts (%d connected), %d requests: min %.1f ms, median %.1f ms, max %.1f ms; "
              "%d writes to the headset per request (expected %d exchanges) x %.3f ms = %.1f ms\n",
              path.c_str(), hosts, connected_hosts, requests, *std::min_element(ms.begin(), ms.end()), median(ms),
              *std::max_element(ms.begin(), ms.end()), static_cast<int>(median(std::vector<double>(writes.begin(), writes.end()))),
              expected_exchanges, round_trip, expected_exchanges * round_trip);
  std::filesystem::remove_all(root);
  return 0;
}
