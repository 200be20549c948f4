// Times a firmware image through the resumable transfer (0x00D1) of an emulated Vexo device:
// 16 bytes per request, one request in flight, against the floor of as many requests at the
// device bus's ping round trip (measured first with the Root feature's ping). The emulator
// runs as a process; the image that arrived is compared with the one sent.
// Run by hand: vexo_dfu_transfer_bench [image bytes] [pings] [--ble]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/firmware_transfer_features.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/devices/hex.hpp"
#include "../tests/vexo_emulation.h"

namespace {

using clock_type = std::chrono::steady_clock;
using nlohmann::json;

constexpr int block_packets = 256;  // 4 KiB blocks
constexpr std::size_t packet = 16;

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct outcome {
  bool ok = false;
  std::size_t requests = 0;
  clock_type::duration took{};
};

outcome transfer(vexo::Feature00D1ResumableDFU& dfu, const std::vector<std::uint8_t>& image) {
  outcome result;
  vexo::ResumableDfuStatus status;
  const auto began = clock_type::now();
  if (!dfu.startDFU(0, {0x42, 0x45, 0x4E, 0x43, 0x48}, status, 2000) || status.status != 2) return result;
  std::size_t block = status.value;
  std::size_t next = 0;
  for (;;) {
    const std::size_t at = (block * block_packets + next) * packet;
    if (at >= image.size()) return result;
    const std::vector<std::uint8_t> data(image.begin() + static_cast<std::ptrdiff_t>(at),
                                         image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + packet)));
    if (!dfu.transferDFUData(data, status, 2000)) return result;
    ++result.requests;
    switch (status.status) {
      case 6: next = status.value; break;
      case 2: block = status.value; next = 0; break;
      case 3: std::this_thread::sleep_for(std::chrono::milliseconds(status.value)); break;
      case 4:
      case 5:
        result.took = clock_type::now() - began;
        result.ok = true;
        return result;
      default: return result;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t image_size = 65536;
  int pings = 1000;
  bool ble = false;
  for (int i = 1, positional = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ble") == 0) {
      ble = true;
    } else if (positional++ == 0) {
      image_size = static_cast<std::size_t>(std::atol(argv[i]));
    } else {
      pings = std::atoi(argv[i]);
    }
  }
  const json vexo{{"features", {"0003", "0005", "00d1"}},
                  {"dfu", {{"image_size", image_size}, {"block_packets", block_packets}}}};
  hvx::testing::emulator_process emulator(
      json{{"devices", {ble ? vexo::testing::vexo_ble_entry("m", "BENCH-0001", vexo) : vexo::testing::vexo_hid_entry("m", vexo)}}});
  if (!emulator.ready()) {
    std::fprintf(stderr, "vexo_dfu_transfer_bench: the emulator did not start\n");
    return 1;
  }
  auto client = hvx::platform::bus::client::connect(emulator.bus_path());
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> system;
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  if (ble) {
    system = hvx::platform::bluetooth::make_bus_bluetooth_system(client);
    transport = vexo::testing::open_ble(system, "BENCH-0001");
  } else {
    hid = hvx::platform::hid::make_bus_hid_service(client);
    transport = vexo::testing::open_hid(hid, "m");
  }
  if (!transport) return 1;
  auto device = std::make_shared<vexo::HidDevice>(transport, ble ? 0x0C : 0x0D, ble ? 4 : 1);
  if (!device->init()) {
    std::fprintf(stderr, "vexo_dfu_transfer_bench: the device did not initialise\n");
    return 1;
  }

  auto root = vexo::getOrCreateFeature<vexo::Feature0000Root>(*device, 1000);
  std::vector<double> rtt;
  for (int i = 0; i < pings; ++i) {
    std::uint8_t echo = 0;
    const auto sent = clock_type::now();
    if (!root->getProtocolVersion(static_cast<std::uint8_t>(i % 255 + 1), echo, 2000)) return 1;
    rtt.push_back(micros(clock_type::now() - sent));
  }
  std::sort(rtt.begin(), rtt.end());
  const double mean_rtt = std::accumulate(rtt.begin(), rtt.end(), 0.0) / static_cast<double>(rtt.size());
  const double median_rtt = rtt[rtt.size() / 2];

  auto dfu = vexo::getOrCreateFeature<vexo::Feature00D1ResumableDFU>(*device, 1000);
  if (!dfu) return 1;
  std::vector<std::uint8_t> image(image_size);
  std::mt19937 random(7);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  const outcome result = transfer(*dfu, image);
  if (!result.ok) {
    std::fprintf(stderr, "vexo_dfu_transfer_bench: the transfer failed after %zu requests\n", result.requests);
    return 1;
  }
  const auto state = emulator.command({{"cmd", "personality"}, {"device", "m"}, {"action", "dfu_state"}});
  const bool intact = state["dfu"]["image"] == hvx::platform::to_hex(image);

  const double took_ms = micros(result.took) / 1000.0;
  const double floor_ms = static_cast<double>(result.requests) * mean_rtt / 1000.0;
  std::printf("transport            %s\n", ble ? "Bluetooth LE (GATT over the device bus)" : "USB HID (device bus)");
  std::printf("image                %zu bytes, %zu requests of %zu bytes\n", image_size, result.requests, packet);
  std::printf("ping round trip      mean %.1f us, median %.1f us (%d pings)\n", mean_rtt, median_rtt, pings);
  std::printf("transfer             %.1f ms (%.1f us per request)\n", took_ms,
              micros(result.took) / static_cast<double>(result.requests));
  std::printf("floor                %.1f ms (requests x mean ping round trip)\n", floor_ms);
  std::printf("transfer / floor     %.2f\n", took_ms / floor_ms);
  std::printf("image intact         %s\n", intact ? "yes" : "NO");
  device->deinit();
  return intact ? 0 : 1;
}
