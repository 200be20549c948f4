// Times a 1 MiB update through the class A dongle (libtarsk.so's aw_start_fwu_via_dongle against
// the emulated headset, with the firmware clock at 1 % so that the flow's fixed pauses cost
// almost nothing) and, in the same run, as many round trips of an echo HID device as the update
// sent requests (an output report out, the same report back as input), and prints both times
// and their ratio. Run by hand: tarsk_update_bench
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"
#include "tarsk/libtarsk.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(clock_type::time_point start) { return std::chrono::duration<double>(clock_type::now() - start).count(); }

}  // namespace

int main() {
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
  nlohmann::json scenario = {
      {"devices",
       {{{"id", "dongle"}, {"kind", "hid"}, {"vendor_id", 0x1A7C}, {"product_id", 0xA101}, {"serial", "SN1"}, {"ports", {1}},
         {"report_descriptor", descriptor}, {"personality", "tarsk_headset"}, {"reboot_ms", 100}, {"tarsk_headset", {{"front", "a"}}}},
        {{"id", "echo"}, {"kind", "hid"}, {"vendor_id", 0x1234}, {"product_id", 0x0001}, {"ports", {2}},
         {"report_descriptor", descriptor}, {"personality", "echo"}}}}};
  hvx::testing::emulator_process emulator(scenario);
  if (!emulator.ready()) {
    std::fprintf(stderr, "tarsk_update_bench: the emulator did not start\n");
    return 1;
  }
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);

  auto start = clock_type::now();
  const int result = aw_start_fwu_via_dongle("1A7C_A101_SN1", image.data(), image.size());
  const double update = seconds_since(start);
  const std::size_t requests = emulator.command({{"cmd", "personality"}, {"device", "dongle"}, {"action", "state"}})["requests"].size();
  if (result != 0 || requests == 0) {
    std::fprintf(stderr, "tarsk_update_bench: the update ended with %d after %zu requests\n", result, requests);
    return 1;
  }

  auto client = hvx::platform::bus::client::connect(emulator.bus_path());
  auto service = hvx::platform::hid::make_bus_hid_service(client);
  hvx::platform::device_node echo;
  for (const auto& n : service->devices())
    if (n.properties.value("VendorID", 0) == 0x1234) echo = n;
  std::string error;
  auto connection = service->open(echo, error);
  if (!connection) {
    std::fprintf(stderr, "tarsk_update_bench: no echo device: %s\n", error.c_str());
    return 1;
  }
  std::mutex m;
  std::condition_variable cv;
  std::size_t echoed = 0;
  connection->start(
      [&](std::vector<std::uint8_t>) {
        std::lock_guard lock(m);
        ++echoed;
        cv.notify_all();
      },
      nullptr);
  std::vector<std::uint8_t> report(127, 0);
  report[0] = 0x08;
  report[1] = 0x80;
  start = clock_type::now();
  for (std::size_t k = 0; k < requests; ++k) {
    connection->set_output_report(0x08, report, error);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return echoed > k; });
  }
  const double round_trips = seconds_since(start);
  connection->stop();

  std::printf("1 MiB dongle update: %.3f s for %zu requests\n", update, requests);
  std::printf("echo HID round trips: %.3f s for %zu\n", round_trips, requests);
  std::printf("ratio update / round trips: %.2f\n", update / round_trips);
  fs::current_path("/");
  fs::remove_all(root);
  return 0;
}
