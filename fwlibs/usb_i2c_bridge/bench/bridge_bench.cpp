// Times the bridge library against the emulated hub (the device emulator, another process, over
// the device bus): a 256 KiB hub update (a dual-bank hub in flash code: erase of the other bank,
// 64 writes and 64 read-backs of 4096 bytes, the reset into flash code and the reopening), and
// as many raw 4096-byte control transfers through platform/usb as the update made, so that the
// ratio of the two shows what the library adds to the transfers themselves. The firmware clock
// runs at 1 % so that the flows' pauses weigh little.
// Run by hand: bridge_bench [repeats]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "iUsbI2cBridge.h"
#include "platform/usb/usb_service.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<std::uint8_t>;
namespace usb = hvx::platform::usb;

constexpr std::uint32_t image_size = 0x40000;
constexpr std::uint32_t hub_location = 0x01200000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void ignore_progress(void*, std::uint8_t) {}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char root_template[] = "/tmp/bridge-bench-XXXXXX";
  const char* root = ::mkdtemp(root_template);
  if (root == nullptr) return 1;
  ::setenv("CADRO_ROOT", root, 1);
  std::filesystem::create_directories(hvx::util::paths::features_file().parent_path());
  std::ofstream(hvx::util::paths::features_file()) << "fwu_time_percent = 1\n";

  const nlohmann::json hub{{"id", "hub"},       {"kind", "usb"},       {"vendor_id", 0x0BDA}, {"product_id", 0x5411},
                           {"ports", {2}},      {"speed", 2},          {"device_class", 9},   {"personality", "rts_dock"},
                           {"reboot_ms", 0},    {"rts_dock", {{"function", "hub"}, {"code", "flash"}, {"dual_bank", true}}}};
  hvx::testing::emulator_process emulator(nlohmann::json{{"devices", {hub}}});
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
  std::vector<double> updates;
  std::size_t transfers = 0;
  for (int r = 0; r < repeats; ++r) {
    emulator.command({{"cmd", "requests"}, {"clear", true}});
    const auto start = clock_type::now();
    const std::uint32_t result = UpdateHubFw(image.data(), image_size, ignore_progress, nullptr);
    updates.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    if (result != 0) {
      std::fprintf(stderr, "the update failed: 0x%X\n", result);
      return 1;
    }
    transfers = 0;
    for (const auto& request : emulator.requests("usb_control"))
      if (request.value("length", 0) == 4096) ++transfers;
  }
  CloseDevice();
  Deinit();

  // The same number of 4096-byte transfers, half out and half in, straight through the layer.
  auto service = usb::shared_usb_service();
  std::unique_ptr<usb::usb_device_handle> handle;
  for (const auto& device : service->devices()) {
    std::string error;
    if (device.node.properties.value("locationID", 0u) == hub_location) handle = service->open(device.node, error);
  }
  if (!handle) {
    std::fprintf(stderr, "the hub did not open through platform/usb\n");
    return 1;
  }
  bytes vendor_mode;
  handle->control_transfer({0x40, 0x02, 3, 0x0BDA, 0}, vendor_mode, std::chrono::seconds(5));
  std::vector<double> raws;
  bytes piece(4096);
  for (int r = 0; r < repeats; ++r) {
    const auto start = clock_type::now();
    for (std::size_t i = 0; i < transfers; ++i) {
      const auto address = static_cast<std::uint32_t>((i / 2) * 4096 % image_size);
      const usb::control_request setup{static_cast<std::uint8_t>(i % 2 ? 0xC0 : 0x40), static_cast<std::uint8_t>(i % 2 ? 0xD8 : 0xC8),
                                       static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(address >> 16), 4096};
      if (!handle->control_transfer(setup, piece, std::chrono::seconds(5)).ok()) {
        std::fprintf(stderr, "a raw transfer failed\n");
        return 1;
      }
    }
    raws.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  const double update_ms = median(updates), raw_ms = median(raws);
  std::printf("256 KiB hub update: %.1f ms (median of %d)\n", update_ms, repeats);
  std::printf("%zu raw 4096-byte control transfers: %.1f ms (median of %d)\n", transfers, raw_ms, repeats);
  std::printf("ratio update / raw transfers: %.2f\n", update_ms / raw_ms);
  std::filesystem::remove_all(root);
  return 0;
}
