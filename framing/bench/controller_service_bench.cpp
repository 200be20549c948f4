// A controller service on the emulated auto-framing camera for a while (60 s by default): the time
// from each snapshot request (41 01 00, as the emulator's request log times it) to the controller's
// detection result for that snapshot, and the service's own "[PERF]" lines at its stop
// ("SnapshotInterval", "HeadDetectionInference"), against the 1-s poll and the 200-ms timeout.
//
//     build/bench/kf4_controller_service_bench [seconds]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "emulator_process.hpp"
#include "hvx/keen_frame/web_cam/controller_service_builder.hpp"
#include "hvx/testing/log_capture.hpp"

namespace {

namespace emu = hvx::devices::emulation;
namespace wc = hvx::keen_frame::web_cam;
using Clock = std::chrono::steady_clock;

// Drives one controller service against an emulated camera and works out latencies afterwards from
// two records. Detection callbacks store their arrival times under a mutex, while the emulator's
// log holds the times of the snapshot requests. Once the service is destroyed, each result is
// paired with the latest request not after it, and the median and 99th percentile are printed. The
// environment has to be set before the service is built, and the service must be gone before its
// metric lines are read.
constexpr double poll_ms = 1000.0;
constexpr double timeout_ms = 200.0;

// The camera's app-settings unit (13, selector 1) set to an enabled configuration of the agent.
void SetAppSettings(nlohmann::json& j, const std::string& cur) {
  if (j.is_object()) {
    // The walk covers the whole scenario, so it does not depend on where the unit is nested. The
    // default of -1 keeps objects without these keys from matching, and an entry without a "cur"
    // is left as it is.
    if (j.value("unit", -1) == 13 && j.value("selector", -1) == 1 && j.contains("cur")) j["cur"] = cur;
    for (auto& [key, value] : j.items()) SetAppSettings(value, cur);
  } else if (j.is_array()) {
    for (auto& value : j) SetAppSettings(value, cur);
  }
}

// Takes its own copy to sort and picks an existing value by cutting the rank down, without
// interpolation. With 10 values, 0.5 gives 4.5 and so index 4, and 0.99 gives 8.91 and so index 8,
// the second largest. An empty list gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/kf4-service-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  std::filesystem::create_directories(std::filesystem::path(folder) / "user");
  ::setenv("CADRO_ROOT", folder, 1);

  emu::keenframe_options options;
  options.stream = false;
  const auto row = emu::row_by_codename(hvx::devices::camera_catalog(), "Juniper");
  nlohmann::json scenario{
      {"devices", emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options)}};
  // The adjacent literals join into 12 hex digits, and the 48 zeros bring the value to 60 digits,
  // or 30 bytes.
  SetAppSettings(scenario, "01010101" "5a01" + std::string(48, '0'));
  int status = 1;
  {
    // The enclosing block ends the emulator and the log capture before the folder is removed.
    hvx::testing::emulator_process emulator(scenario);
    if (!emulator.ready()) {
      std::fprintf(stderr, "the device emulator did not start\n");
      return 1;
    }
    ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
    hvx::testing::LogCapture log;
    hvx::logger::MessageLogger::Get().SetMask(hvx::logger::LogLevel::All);

    // The callback refers to this mutex and list, so both are declared ahead of the builder and
    // the service and outlive them.
    std::mutex mutex;
    std::vector<long long> results_ms;
    wc::ControllerResultNotifier notifier;
    notifier.on_heads_detection = [&](const auto&, const auto&, const auto&) {
      // Milliseconds of the steady clock, to be subtracted from the emulator's request times; the
      // difference means something only if both count from the same starting point.
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
      std::lock_guard lock(mutex);
      results_ms.push_back(now.count());
    };
    wc::ControllerServiceBuilder builder;
    builder.SetUvcDevice(std::make_shared<hvx::uvc::Device>("0x012000002b9a0150"))
        .SetControllerSettings(wc::config::CreateDefaultSettings(
            wc::config::DefaultSettingsResolution, wc::config::DefaultSettingsResolution,
            1.7777778f, wc::config::OperationMode::Sniff))
        .SetControllerResultNotifier(notifier);
    auto service = builder.Build();
    if (!service) {
      std::fprintf(stderr, "no controller service was built\n");
      return 1;
    }
    emulator.command({{"cmd", "personality"}, {"device", "cam"}, {"stream_start", true}});
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    service.reset();  // its stop logs the metrics
    builder.Reset();

    std::vector<long long> requests_ms;
    for (const auto& r : emulator.timed_requests("hid_output")) {
      if (r.request.value("data", std::string()) == "410100") requests_ms.push_back(r.time_ms);
    }
    std::vector<double> latencies;
    {
      std::lock_guard lock(mutex);
      for (long long result : results_ms) {
        // Finds the first request later than the result, so the one before it is the latest at or
        // before it. This needs the requests in ascending time. With requests at 1000 and 2000, a
        // result at 2080 gives 80 ms, and one at 900 has no request before it and is skipped.
        auto after = std::upper_bound(requests_ms.begin(), requests_ms.end(), result);
        if (after == requests_ms.begin()) continue;
        latencies.push_back(static_cast<double>(result - *(after - 1)));
      }
    }
    std::printf("controller service on the emulated camera for %d s: %zu snapshot requests, %zu detection results\n",
                seconds, requests_ms.size(), latencies.size());
    const double median = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
    std::printf("  41 01 00 -> detection result at the controller: median %.1f ms, p99 %.1f ms "
                "(%.1f%% / %.1f%% of the 1-s poll; %.2fx / %.2fx the 200-ms timeout)\n",
                median, p99, 100 * median / poll_ms, 100 * p99 / poll_ms, median / timeout_ms, p99 / timeout_ms);
    for (const auto& text : log.texts(hvx::logger::LogLevel::Info)) {
      if (text.rfind("[PERF] SnapshotInterval", 0) == 0 || text.rfind("[PERF] HeadDetectionInference", 0) == 0) {
        std::printf("  %s\n", text.c_str());
      }
    }
    // A run without a single paired result exits with 1, so a script can tell it from a real
    // measurement.
    status = latencies.empty() ? 1 : 0;
  }
  std::filesystem::remove_all(folder);
  return status;
}
