// Times a firmware image written to an emulated Vortel headset with the generic transfer
// (0x010A): 256-byte chunks, each five packets on a 64-byte report, one chunk at a time, against
// the floor of as many packets at the one-packet round trip (measured first with the root
// feature's ping). The emulator runs as a process; the image that arrived is checked by its
// SHA-256.
// Run by hand: vortel_dfu_chunk_bench [image bytes] [pings]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include <openssl/sha.h>

#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "bus_rig.h"
#include "platform/devices/hex.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int write_length = 64;
constexpr std::uint16_t tag = 0x5023;

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::size_t image_size = 65536;
  int pings = 1000;
  if (argc > 1) image_size = static_cast<std::size_t>(std::atol(argv[1]));
  if (argc > 2) pings = std::atoi(argv[2]);

  const nlohmann::json vortel = {{"tag", "5023"},
                                 {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "010A"}, {"index", 2}}}},
                                 {"info", vortelpp::testing::identity(0x22, "BENCH-1")},
                                 {"dfu", {{"chunk_size", 256}}}};
  vortelpp::testing::bus_rig rig(std::vector<nlohmann::json>{vortelpp::testing::vortel_hid_entry("hs", 0x0A11, vortel, write_length)});
  if (!rig.emulator().ready()) {
    std::fprintf(stderr, "vortel_dfu_chunk_bench: the emulator did not start\n");
    return 1;
  }
  auto device = vortelpp::VppDeviceFactory::create(rig.hid("hs", write_length), 0x0D, tag, false);
  if (!device || !device->init() || device->validate(2000) != 0) {
    std::fprintf(stderr, "vortel_dfu_chunk_bench: the headset did not answer\n");
    return 1;
  }

  auto root = vortelpp::obtainFeature<vortelpp::Feature0000iRoot>(*device, 1000);
  std::vector<double> rtt;
  for (int i = 0; i < pings; ++i) {
    std::uint8_t echo = 0;
    const auto ping = static_cast<std::uint8_t>(i % 255 + 1);
    const auto sent = clock_type::now();
    if (root->getProtocolVersion(ping, echo, 2000) != vortelpp::CommandError::NoError || echo != ping) return 1;
    rtt.push_back(micros(clock_type::now() - sent));
  }
  std::sort(rtt.begin(), rtt.end());
  const double mean_rtt = std::accumulate(rtt.begin(), rtt.end(), 0.0) / static_cast<double>(rtt.size());
  const double median_rtt = rtt[rtt.size() / 2];

  auto dfu = vortelpp::obtainFeature<vortelpp::Feature010AiGenericDFU>(*device, 1000);
  if (!dfu) return 1;
  std::vector<std::uint8_t> image(image_size);
  std::mt19937 random(7);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  std::array<std::uint8_t, 32> digest{};
  SHA256(image.data(), image.size(), digest.data());

  std::uint16_t chunk = 0;
  std::uint8_t preparation = 0;
  if (!dfu->prepareDFU(digest, chunk, preparation) || chunk == 0) return 1;
  const std::size_t writes_before = rig.hid_outputs().size();
  std::size_t chunks = 0;
  const auto began = clock_type::now();
  for (std::size_t at = 0; at < image.size(); at += chunk) {
    const std::vector<std::uint8_t> piece(image.begin() + static_cast<std::ptrdiff_t>(at),
                                          image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + chunk)));
    if (dfu->writeChunk(piece) != 0) {
      std::fprintf(stderr, "vortel_dfu_chunk_bench: chunk %zu refused\n", chunks);
      return 1;
    }
    ++chunks;
  }
  const auto took = clock_type::now() - began;
  const std::size_t packets = rig.hid_outputs().size() - writes_before;

  const auto state = rig.personality("hs", {{"action", "dfu_state"}});
  const bool intact = state["dfu"]["image_sha256"] == hvx::platform::to_hex({digest.begin(), digest.end()});

  const double took_ms = micros(took) / 1000.0;
  const double floor_ms = static_cast<double>(packets) * mean_rtt / 1000.0;
  std::printf("transport            USB HID (device bus), %d-byte reports\n", write_length);
  std::printf("image                %zu bytes, %zu chunks of %u bytes, %zu packets\n", image_size, chunks, chunk, packets);
  std::printf("ping round trip      mean %.1f us, median %.1f us (%d pings)\n", mean_rtt, median_rtt, pings);
  std::printf("transfer             %.1f ms (%.1f us per packet)\n", took_ms, micros(took) / static_cast<double>(packets));
  std::printf("floor                %.1f ms (packets x mean ping round trip)\n", floor_ms);
  std::printf("transfer / floor     %.2f\n", took_ms / floor_ms);
  std::printf("image intact         %s\n", intact ? "yes" : "NO");
  device->deinit();
  return intact ? 0 : 1;
}
