// A timed tool, run by hand: a 1 MiB update through the emulated RFCOMM headset against its
// floor: the update's data transfer (every request on the channel from its first write to its
// last, the same bytes but their numbers and handle) sent again to the same headset, one at a
// time, by the plain C floor client right after each update. The ratio (the update's span over
// the floor's, first to last request) says how much the library's phases, timers and FIFO add
// to the bus's own cost. Rounds alternate the update and its floor.
// quenzal_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "common/util/fwu_clock.h"
#include "driver.h"
#include "emulator_process.hpp"
#include "floor_replay.hpp"
#include "state.h"

namespace {

using nlohmann::json;
using clock_type = std::chrono::steady_clock;

int silent_sink_count = 0;
void count_sink(int, const void*) { ++silent_sink_count; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  hvx::fwu::clock::set_percent_for_testing(1);
  json devices = json::array();
  devices.push_back({{"id", "hs"}, {"kind", "bluetooth"}, {"address", "00:11:22:33:44:55"}, {"name", "Quenzal"},
                     {"serial_port", {{"channel", 5}}}, {"rfcomm_channels", {5}}, {"reboot_ms", 20},
                     {"personality", "quenzal_headset"}});
  hvx::testing::emulator_process emulator(json{{"devices", devices}});
  if (!emulator.ready()) {
    std::fprintf(stderr, "emulator did not start\n");
    return 1;
  }
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  char folder[] = "/tmp/quenzal-bench-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) return 1;

  std::vector<std::uint8_t> image(1024 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  quenzal::state().sink = count_sink;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    emulator.command({{"cmd", "requests"}, {"clear", true}});
    const auto update_start = clock_type::now();
    const int result = quenzal::otau_update("00:11:22:33:44:55", image);
    const double update_s = std::chrono::duration<double>(clock_type::now() - update_start).count();
    if (result != 0) {
      std::fprintf(stderr, "update failed\n");
      return 1;
    }
    // The data go on the channel that carries the most writes.
    const auto all = emulator.timed_requests();
    std::map<std::pair<int, long long>, std::size_t> writes;
    for (const auto& t : all)
      if (t.request.value("op", "") == "rfcomm_write") ++writes[{t.client, t.request.value("handle", -1LL)}];
    const auto busiest = std::max_element(writes.begin(), writes.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (busiest == writes.end()) return 1;
    const auto [client, handle] = busiest->first;
    auto on_channel = [handle = handle](const json& q) {
      return q.value("op", "") == "rfcomm_write" && q.value("handle", -1LL) == handle;
    };
    const auto window = hvx::testing::window_of(all, client, on_channel, on_channel);
    bus_floor_run floor{};
    if (!hvx::testing::floor_replay(emulator.bus_path(), {{"op", "rfcomm_open"}, {"device", "hs"}, {"channel", 5}},
                                    "rfcomm_close", hvx::testing::floor_bodies(window), 0, floor)) {
      return 1;
    }
    const double span = hvx::testing::window_span_s(window);
    std::printf("1 MiB update: %.3f s (fixed waits scaled to 1%%); its data %zu requests in %.1f ms; floor %zu requests "
                "(%zu events back) in %.1f ms\n",
                update_s, window.size(), span * 1e3, floor.requests, floor.events, floor.span_s * 1e3);
    ratios.push_back(span / floor.span_s);
  }
  std::fflush(stdout);
  hvx::testing::print_ratios("quenzal update data", ratios);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
