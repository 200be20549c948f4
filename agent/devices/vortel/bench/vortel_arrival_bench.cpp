// Times the Vortel family's arrivals as a user interface sees them: from the device emulator's
// arrival of a wired headset, and of a dock, to the agent's "/devices/arrival" broadcast, set
// against the exchanges the agent needed with the device before it (every whole request the
// emulator received: the ping, the identity, one index request per feature, the attach reads)
// times the bus's round trip of one ping, measured on an emulator of its own. Device detection
// holds every HID report for a fixed time before any family hears of it, so the time from the
// agent's first opening of the device's transport is printed too. The emulator,
// CadroUpdater and CadroAgent run as processes under a temporary CADRO_ROOT; the arrival's
// delayed start is set to 0 so that only the work is timed.
// Run by hand: vortel_arrival_bench [arrivals]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "agent/devices/vortel/bench/vortel_bench_support.h"
#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "agent_suite.hpp"
#include "bus_rig.h"
#include "detection/hid_detector.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace {

using hvx::vortel_bench::fresh_root;
using hvx::vortel_bench::median;

using clock_type = std::chrono::steady_clock;
using hvx::testing::api_client;
using hvx::testing::suite;
using json = nlohmann::json;
namespace emu = hvx::devices::vortel_emulation;
namespace pd = hvx::protocol::devices;

constexpr char features[] = "vortel_delayed_start_ms = 0\n";

// The round trip of one ping (the root feature's function 1) of a wired headset on the bus.
double ping_round_trip_ms(int count) {
  const hvx::devices::vortelpp_catalog catalog;
  emu::emulated_headset h{"hs", {1}, "", "HB-0001"};
  h.audio = false;
  const auto entries = emu::wired_headset(emu::usb_row(catalog, "Hollin", 7), h);
  json hid;
  for (const auto& e : entries) {
    if (e["kind"] == "hid") hid = e;
  }
  vortelpp::testing::bus_rig rig(std::vector<json>{hid});
  auto transport = rig.hid("hs", static_cast<unsigned short>(hid.value("report_size", 63) + 1));
  if (!transport) return -1;
  const auto tag = static_cast<std::uint16_t>(std::stoi(hid["vortel"]["tag"].get<std::string>(), nullptr, 16));
  auto device = vortelpp::VppDeviceFactory::create(transport, 0x0D, tag, false);
  if (!device->init()) return -1;
  const double ms = hvx::vortel_bench::median_ping_ms(*device, count);
  device->deinit();
  return ms;
}

// Whole requests of the device with the tag: reports whose control byte ends a message.
int exchanges(hvx::testing::emulator_process& emulator, const std::string& tag) {
  int n = 0;
  for (const auto& r : emulator.requests("hid_output")) {
    const std::string data = r["data"];
    if (data.size() < 8 || data.compare(0, 4, tag) != 0) continue;
    if ((std::stoi(data.substr(6, 2), nullptr, 16) & 1) == 0) ++n;
  }
  return n;
}

struct product {
  const char* name;
  json scenario;
  std::vector<std::string> plugs;
  std::string tag;  // lower-case hex, as the emulator logs the reports
  pd::Device::Type type;
};

product wired_headset(const hvx::devices::vortelpp_catalog& catalog) {
  emu::emulated_headset h{"hollin", {1}, "", "HL-0001"};
  h.present = false;
  auto entries = emu::wired_headset(emu::usb_row(catalog, "Hollin", 7), h);
  product p{"wired headset (Hollin)", json{{"devices", entries}}, {}, {}, pd::Device::HEADSET};
  for (const auto& e : entries) {
    p.plugs.push_back(e["id"]);
    if (e.contains("vortel")) p.tag = e["vortel"]["tag"];
  }
  return p;
}

product dock(const hvx::devices::vortelpp_catalog& catalog) {
  emu::emulated_headset d{"zubrik", {2}, "", "ZB-0001"};
  emu::emulated_headset headset{"trevvan", {}, "00-1b-66-a0-00-02", "TV-0002"};
  d.present = false;
  auto entries = emu::dock(catalog, emu::usb_row(catalog, "Zubrik", 12), d, emu::bluetooth_row(catalog, "Trevvan"),
                           headset, 130);
  product p{"dock (Zubrik)", json{{"devices", entries}}, {}, {}, pd::Device::HUB};
  for (auto& e : p.scenario["devices"]) {
    e["present"] = false;
    p.plugs.push_back(e["id"]);
    if (e["id"] == "zubrik") p.tag = e["vortel"]["tag"];
  }
  return p;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Plugs every entry of the product and times the arrival of the device of its type.
int run(product p, int arrivals, double round_trip) {
  const auto root = fresh_root();
  suite processes(root, p.scenario, features);
  if (!processes.emulator_ready() || !processes.start()) {
    std::fprintf(stderr, "vortel_arrival_bench: the programs did not start\n");
    return 1;
  }
  api_client ui(processes.socket_path());
  if (!ui.connected() || !ui.subscribe("/devices/arrival") || !ui.subscribe("/devices/removal")) return 1;
  std::vector<double> ms;
  std::vector<double> from_open;
  std::vector<int> counts;
  for (int i = 0; i < arrivals; ++i) {
    const int before = exchanges(processes.emulator(), lower(p.tag));
    const auto opened_before = processes.emulator().timed_requests("hid_open").size();
    ui.forget_kept();
    const auto start = clock_type::now();
    for (const auto& id : p.plugs) processes.emulator().command({{"cmd", "plug"}, {"device", id}});
    const auto arrived = ui.wait_for(
        [&](const hvx::testing::Message& m) {
          pd::Device d;
          return m.path() == "/devices/arrival" && m.payload().UnpackTo(&d) && d.type() == p.type;
        },
        std::chrono::seconds(20));
    if (!arrived) {
      std::fprintf(stderr, "vortel_arrival_bench: %s arrival %d not announced\n", p.name, i + 1);
      return 1;
    }
    const auto now = clock_type::now();
    ms.push_back(std::chrono::duration<double, std::milli>(now - start).count());
    // The emulator logs on the same monotonic clock, in whole milliseconds.
    const auto opens = processes.emulator().timed_requests("hid_open");
    if (opens.size() > opened_before) {
      const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      from_open.push_back(static_cast<double>(now_ms - opens[opened_before].time_ms));
    }
    counts.push_back(exchanges(processes.emulator(), lower(p.tag)) - before);
    for (auto it = p.plugs.rbegin(); it != p.plugs.rend(); ++it) {
      processes.emulator().command({{"cmd", "unplug"}, {"device", *it}});
    }
    // Every device of the product is gone before the next plug.
    for (;;) {
      const auto listed = ui.ask(hvx::testing::Message::GET, "/devices");
      pd::Devices devices;
      if (listed && listed->payload().UnpackTo(&devices) && devices.devices_size() == 0) break;
      ui.wait_for_broadcast("/devices/removal", std::chrono::milliseconds(200));
    }
  }
  const double typical = median(ms);
  const int needed = static_cast<int>(median(std::vector<double>(counts.begin(), counts.end())));
  const double work = from_open.empty() ? -1 : median(from_open);
  std::printf("%s, %d plugs: plug to /devices/arrival min %.1f ms, median %.1f ms, max %.1f ms "
              "(device detection holds a HID report %lld ms); first transport open to /devices/arrival median "
              "%.0f ms; %d exchanges x %.3f ms ping round trip = %.1f ms\n",
              p.name, arrivals, *std::min_element(ms.begin(), ms.end()), typical, *std::max_element(ms.begin(), ms.end()),
              static_cast<long long>(device_detection::HidClassDetector::report_delay.count()), work, needed,
              round_trip, needed * round_trip);
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int arrivals = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto scratch = fresh_root();
  const double round_trip = ping_round_trip_ms(200);
  std::filesystem::remove_all(scratch);
  if (round_trip <= 0) {
    std::fprintf(stderr, "vortel_arrival_bench: the ping round trip could not be measured\n");
    return 1;
  }
  std::printf("ping round trip on the device bus: median %.3f ms over 200 pings\n", round_trip);
  const hvx::devices::vortelpp_catalog catalog;
  if (run(wired_headset(catalog), arrivals, round_trip) != 0) return 1;
  return run(dock(catalog), arrivals, round_trip);
}
