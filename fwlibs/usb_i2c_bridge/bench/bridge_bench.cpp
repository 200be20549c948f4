// Times the bridge library against the emulated hub (the device emulator, another process, over
// the device bus): a 256 KiB hub update (a dual-bank hub in flash code: erase of the other bank,
// 64 writes and 64 read-backs of 4096 bytes, the reset into flash code and the reopening). Its
// floor is the update's own transfers, from the first 4096-byte transfer to the last with every
// request between (the same bytes but their numbers and handle), sent again to the same hub one
// at a time by the plain C floor client right after each update; the ratio is the update's span
// over the floor's, first to last request, and shows what the library adds to the transfers
// themselves. The firmware clock runs at 1 % so that the flows' pauses weigh little; rounds
// alternate the update and its floor.
// Run by hand: bridge_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "floor_replay.hpp"
#include "iUsbI2cBridge.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<std::uint8_t>;
using nlohmann::json;

constexpr std::uint32_t image_size = 0x40000;
constexpr std::uint32_t hub_location = 0x01200000;

void ignore_progress(void*, std::uint8_t) {}

bool chunk(const json& r) { return r.value("op", "") == "usb_control" && r.value("length", 0) == 4096; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char root_template[] = "/tmp/bridge-bench-XXXXXX";
  const char* root = ::mkdtemp(root_template);
  if (root == nullptr) return 1;
  ::setenv("CADRO_ROOT", root, 1);
  std::filesystem::create_directories(hvx::util::paths::features_file().parent_path());
  std::ofstream(hvx::util::paths::features_file()) << "fwu_time_percent = 1\n";

  const json hub{{"id", "hub"},       {"kind", "usb"},       {"vendor_id", 0x0BDA}, {"product_id", 0x5411},
                 {"ports", {2}},      {"speed", 2},          {"device_class", 9},   {"personality", "rts_dock"},
                 {"reboot_ms", 0},    {"rts_dock", {{"function", "hub"}, {"code", "flash"}, {"dual_bank", true}}}};
  hvx::testing::emulator_process emulator(json{{"devices", {hub}}});
  if (!emulator.ready()) {
    std::fprintf(stderr, "the emulator did not start\n");
    return 1;
  }
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);

  bytes image(image_size);
  for (std::uint32_t i = 0; i < image_size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12));
  image[0x7EF3] = 0x80;  // a dual-bank image

  if (Init() != 1 || OpenDevice(2, static_cast<int>(hub_location)) != 1) {
    std::fprintf(stderr, "the hub did not open\n");
    return 1;
  }
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    emulator.command({{"cmd", "requests"}, {"clear", true}});
    const auto start = clock_type::now();
    const std::uint32_t result = UpdateHubFw(image.data(), image_size, ignore_progress, nullptr);
    const double update_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    if (result != 0) {
      std::fprintf(stderr, "the update failed: 0x%X\n", result);
      return 1;
    }
    const auto all = emulator.timed_requests();
    const auto window = hvx::testing::window_of(all, chunk, chunk);
    std::size_t chunks = 0;
    for (const auto& t : window) chunks += chunk(t.request);
    // The floor starts as the update did, with its requests before the first chunk (vendor mode,
    // the erase), untimed.
    const auto setup = hvx::testing::before_window(all, window);
    auto bodies = hvx::testing::floor_bodies(setup);
    for (auto& b : hvx::testing::floor_bodies(window)) bodies.push_back(std::move(b));
    bus_floor_run floor{};
    if (window.empty() || !hvx::testing::floor_replay(emulator.bus_path(), {{"op", "usb_open"}, {"device", "hub"}},
                                                      "usb_close", bodies, setup.size(), floor)) {
      return 1;
    }
    const double span = hvx::testing::window_span_s(window);
    std::printf("256 KiB hub update: %.1f ms; its transfers %zu requests (%zu of 4096 bytes) in %.1f ms; floor %zu "
                "requests (%zu ok) in %.1f ms\n",
                update_ms, window.size(), chunks, span * 1e3, floor.requests, floor.ok, floor.span_s * 1e3);
    ratios.push_back(span / floor.span_s);
  }
  CloseDevice();
  Deinit();
  std::fflush(stdout);
  hvx::testing::print_ratios("hub update transfers", ratios);
  std::filesystem::remove_all(root);
  return 0;
}
