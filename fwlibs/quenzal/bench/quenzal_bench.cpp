// A timed tool, run by hand: a 1 MiB update through the emulated RFCOMM headset against as
// many 536-byte echo round trips over the device bus as the update sent chunks. The ratio
// says how much the library's phases, timers and FIFO add to the bus's own cost.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/util/fwu_clock.h"
#include "driver.h"
#include "emulator_process.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "state.h"

namespace {

using nlohmann::json;
using clock_type = std::chrono::steady_clock;

int silent_sink_count = 0;
void count_sink(int, const void*) { ++silent_sink_count; }

}  // namespace

int main() {
  hvx::fwu::clock::set_percent_for_testing(1);
  json devices = json::array();
  devices.push_back({{"id", "hs"}, {"kind", "bluetooth"}, {"address", "00:11:22:33:44:55"}, {"name", "Quenzal"},
                     {"serial_port", {{"channel", 5}}}, {"rfcomm_channels", {5}}, {"reboot_ms", 20},
                     {"personality", "quenzal_headset"}});
  devices.push_back({{"id", "echo"}, {"kind", "bluetooth"}, {"address", "00:11:22:33:44:66"},
                     {"serial_port", {{"channel", 3}}}, {"rfcomm_channels", {3}}, {"personality", "echo"}});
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
  const auto update_start = clock_type::now();
  const int result = quenzal::otau_update("00:11:22:33:44:55", image);
  const double update_s = std::chrono::duration<double>(clock_type::now() - update_start).count();
  const auto chunks = emulator.requests("rfcomm_write").size();
  if (result != 0) {
    std::fprintf(stderr, "update failed\n");
    return 1;
  }

  auto service = hvx::platform::bluetooth::shared_bluetooth_system()->classic();
  std::mutex mutex;
  std::condition_variable back;
  std::size_t received = 0;
  hvx::platform::bluetooth::rfcomm_events events;
  events.data = [&](std::vector<std::uint8_t> block) {
    std::lock_guard lock(mutex);
    received += block.size();
    back.notify_all();
  };
  std::unique_ptr<hvx::platform::bluetooth::rfcomm_channel> channel;
  if (service->open_rfcomm("00:11:22:33:44:66", 3, events, channel) != 0) return 1;
  const std::vector<std::uint8_t> piece(536, 0x5A);
  const auto echo_start = clock_type::now();
  for (std::size_t i = 0; i < chunks; ++i) {
    channel->write_sync(piece);
    std::unique_lock lock(mutex);
    back.wait(lock, [&] { return received >= (i + 1) * piece.size(); });
  }
  const double echo_s = std::chrono::duration<double>(clock_type::now() - echo_start).count();
  channel->close();
  std::printf("1 MiB update: %.3f s for %zu writes (fixed waits scaled to 1%%); %zu echo round trips of 536 bytes: %.3f s; ratio %.2f\n",
              update_s, chunks, chunks, echo_s, update_s / echo_s);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
