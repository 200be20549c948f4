// Times the codec library's 1 MB update against the emulated codec bridge (the device emulator,
// another process, over the device bus): an image with every fifth 4096-byte chunk blank,
// written in ROM mode (tag cleared, reset, reopened, whole-chip erase, the non-blank chunks
// written and read back, the tag restored, the final reset). Its floor is the update's own
// transfers, from the first 4 KiB write to the last 4 KiB read-back with every request between
// (the same bytes but their numbers and handle), sent again to the same bridge one at a time by
// the plain C floor client right after each update; the ratio is the update's span over the
// floor's, first to last request. The firmware clock runs at 1 % so that the flow's pauses weigh
// little; rounds alternate the update and its floor.
// Run by hand: headset_cable_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/util/fwu_clock.h"
#include "emulator_process.hpp"
#include "floor_replay.hpp"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "platform/bus/client.hpp"
#include "platform/usb/usb_service.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using json = nlohmann::json;

std::uint8_t swapped(std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); }

std::vector<std::uint8_t> image() {
  std::vector<std::uint8_t> b(0x100000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  for (std::size_t chunk = 4; chunk * 4096 < b.size(); chunk += 5)
    std::fill_n(b.begin() + static_cast<long>(chunk * 4096), 4096, 0xFF);
  b[0x1018] = swapped(0x01);
  b[0x101A] = swapped(0x0A);
  b[0x101C] = swapped(0x9A);
  b[0x101E] = swapped(0x2B);
  const std::uint8_t area[] = {0x55, 0xA5, 0x0B, 0x20, 0x00, 0x02};
  std::copy(std::begin(area), std::end(area), b.begin() + 0xF000);
  b[0xF008] = 0x50;
  b[0xF009] = 0x40;
  return b;
}

bool flash_chunk(const json& r, int request_type, int request) {
  return r.value("op", "") == "usb_control" && r.value("request_type", -1) == request_type &&
         r.value("request", -1) == request && r.value("length", 0) == 4096;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const json device = {{"id", "codec"}, {"kind", "usb"}, {"vendor_id", 0x2B9A}, {"product_id", 0x0A01}, {"ports", {2}},
                       {"serial", "MV0001"},
                       {"interfaces", {{{"class", 1}, {"subclass", 1}, {"protocol", 0}, {"number", 0},
                                        {"extra", "0a240100011900010100" "0f240804da0b010102030000010300"}}}},
                       {"personality", "codec_bridge"},
                       {"codec_bridge", {{"otp_serial", "OTPSN1"}, {"reset_ms", 20}}}};
  hvx::testing::emulator_process emulator(json{{"devices", {device}}});
  if (!emulator.ready()) {
    std::fprintf(stderr, "the emulator did not start\n");
    return 1;
  }
  hvx::fwu::clock::set_percent_for_testing(1);
  rvc::set_usb_service_for_testing(
      hvx::platform::usb::make_bus_usb_service(hvx::platform::bus::client::connect(emulator.bus_path())));
  const auto path = std::filesystem::temp_directory_path() / ("headset_cable_bench_" + std::to_string(::getpid()) + ".bin");
  {
    const auto bytes = image();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }

  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    emulator.command({{"cmd", "requests"}, {"clear", true}});
    rvc::reset_library_for_testing();
    rvc::iRvcLib lib;
    std::fflush(stdout);
    const auto start = clock_type::now();
    const int code = lib.UpdateFW_ALC5516(0x2B9A, 0x0A01, std::string("MV0001"), path.string(), 1, 30);
    const double update = std::chrono::duration<double>(clock_type::now() - start).count();
    if (code != 0) {
      std::fprintf(stderr, "the update failed: %d\n", code);
      return 1;
    }
    const auto window = hvx::testing::window_of(
        emulator.timed_requests(), [](const json& q) { return flash_chunk(q, 0x40, 0x2F); },
        [](const json& q) { return flash_chunk(q, 0xC0, 0x2E); });
    std::size_t chunks = 0;
    for (const auto& t : window) chunks += t.request.value("length", 0) == 4096;
    bus_floor_run floor{};
    if (window.empty() ||
        !hvx::testing::floor_replay(emulator.bus_path(), {{"op", "usb_open"}, {"device", "codec"}}, "usb_close",
                                    hvx::testing::floor_bodies(window), 0, floor)) {
      return 1;
    }
    const double span = hvx::testing::window_span_s(window);
    std::printf("\n1 MB update, every fifth chunk blank: %.3f s; its transfers %zu requests (%zu of 4 KiB) in %.1f ms; "
                "floor %zu requests (%zu ok) in %.1f ms\n",
                update, window.size(), chunks, span * 1e3, floor.requests, floor.ok, floor.span_s * 1e3);
    ratios.push_back(span / floor.span_s);
  }
  std::filesystem::remove(path);
  std::fflush(stdout);
  hvx::testing::print_ratios("\nheadset cable update transfers", ratios);
  return 0;
}
