// Times a 1 MiB update through the class A dongle (libtarsk.so's aw_start_fwu_via_dongle against
// the emulated headset, with the firmware clock at 1 % so that the flow's fixed pauses cost
// almost nothing) against its floor: the update's image transfer (its requests from the first
// data block to the last, the same bytes but their numbers and handle) sent again to the same
// dongle, one at a time, by the plain C floor client right after each update. The ratio is the
// transfer's span over the floor's, first to last request; rounds alternate the update and its
// floor. Run by hand: tarsk_update_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "floor_replay.hpp"
#include "tarsk/libtarsk.h"

namespace {

using clock_type = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

double seconds_since(clock_type::time_point start) { return std::chrono::duration<double>(clock_type::now() - start).count(); }

// An output report 08 80 N carrying a PA packet (50 41, task 6, sequence, length) of a data
// block (command 0x37).
bool data_block(const json& r) {
  if (r.value("op", "") != "hid_output") return false;
  const std::string data = r.value("data", "");
  return data.size() >= 20 && data.compare(0, 4, "0880") == 0 && data.compare(6, 6, "504106") == 0 &&
         data.compare(18, 2, "37") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path root = fs::temp_directory_path() / ("tarsk-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "local");
  hvx::testing::write_file(root / "local" / "cadro-features.cfg", "fwu_time_percent = 1\n");
  ::setenv("CADRO_ROOT", root.c_str(), 1);
  fs::current_path(root);
  std::ifstream in(fs::path(TARSK_FIXTURE_DIR) / "full_update_1m.bin", std::ios::binary);
  std::string image(std::istreambuf_iterator<char>(in), {});
  if (image.empty()) {
    std::fprintf(stderr, "tarsk_update_bench: no full_update_1m.bin in %s\n", TARSK_FIXTURE_DIR);
    return 1;
  }
  const char* descriptor = "0600ff0901a1018508150026ff007508963f0009018102967e0009019102c0";
  json scenario = {
      {"devices",
       {{{"id", "dongle"}, {"kind", "hid"}, {"vendor_id", 0x1A7C}, {"product_id", 0xA101}, {"serial", "SN1"}, {"ports", {1}},
         {"report_descriptor", descriptor}, {"personality", "tarsk_headset"}, {"reboot_ms", 100}, {"tarsk_headset", {{"front", "a"}}}}}}};
  hvx::testing::emulator_process emulator(scenario);
  if (!emulator.ready()) {
    std::fprintf(stderr, "tarsk_update_bench: the emulator did not start\n");
    return 1;
  }
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);

  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    emulator.command({{"cmd", "requests"}, {"clear", true}});
    const auto start = clock_type::now();
    const int result = aw_start_fwu_via_dongle("1A7C_A101_SN1", image.data(), image.size());
    const double update = seconds_since(start);
    if (result != 0) {
      std::fprintf(stderr, "tarsk_update_bench: the update ended with %d\n", result);
      return 1;
    }
    const auto window = hvx::testing::window_of(emulator.timed_requests(), data_block, data_block);
    std::size_t blocks = 0;
    for (const auto& t : window) blocks += data_block(t.request);
    bus_floor_run floor{};
    if (window.empty() || !hvx::testing::floor_replay(emulator.bus_path(), {{"op", "hid_open"}, {"device", "dongle"}},
                                                      "hid_close", hvx::testing::floor_bodies(window), 0, floor)) {
      return 1;
    }
    const double span = hvx::testing::window_span_s(window);
    std::printf("1 MiB dongle update: %.3f s; its transfer %zu requests (%zu data blocks) in %.1f ms; floor %zu requests "
                "(%zu events back) in %.1f ms\n",
                update, window.size(), blocks, span * 1e3, floor.requests, floor.events, floor.span_s * 1e3);
    ratios.push_back(span / floor.span_s);
  }
  std::fflush(stdout);
  hvx::testing::print_ratios("tarsk dongle update transfer", ratios);
  fs::current_path("/");
  fs::remove_all(root);
  return 0;
}
