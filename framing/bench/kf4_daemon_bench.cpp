// The auto-framing daemon end to end (the emulated camera, CadroUpdater, CadroAgent and
// HvxKeenframe): ten head moves, each from the change of the camera's frames (the "snapshots"
// command of the emulated camera) to the first pan/tilt SET_CUR after it in the emulator's
// request log, against the 1-s snapshot period; and the daemon's CPU seconds per minute, idle
// (camera present, no stream, nothing polled) and polling (auto-framing on, the stream running,
// one snapshot a second through the detector).
//
// The k-th move comes k tenths of a snapshot period after the last write of the one before, so
// that the moves meet the snapshot poll at ten phases.
//
//     build/bench/kf4_daemon_bench [seconds of each CPU reading, default 60]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "daemon_rig.hpp"

namespace {

namespace e2e = hvx::keenframe_e2e;
using namespace std::chrono_literals;
using hvx::testing::eventually;

constexpr double period_ms = 1000.0;
constexpr int moves = 10;

long long monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int fail(const char* what) {
  std::fprintf(stderr, "kf4_daemon_bench: %s\n", what);
  return 1;
}

// CPU seconds per minute of the process over a reading of the given length.
double cpu_per_minute(pid_t pid, int seconds) {
  const double before = e2e::cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double after = e2e::cpu_seconds(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return before < 0 || after < 0 ? -1 : (after - before) * 60.0 / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const auto root = hvx::testing::fresh_cadro_root("kf4-daemon-bench");
  if (root.empty()) return fail("no CADRO_ROOT");
  int status = 0;
  {
    e2e::daemon_rig rig(root, e2e::camera_scenario());
    const auto frames = e2e::make_face_frames(root / "frames");
    if (frames.left.empty()) return fail("the head frames could not be made");
    if (!rig.daemon().installed() || !rig.programs().emulator_ready() || !rig.programs().start()) {
      return fail("the suite did not start");
    }
    if (!eventually([&] { return !rig.app_settings_writes().empty(); }, 60s)) return fail("no arrival record");
    if (!rig.show({frames.left})) return fail("the camera took no frames");
    if (!rig.start_daemon()) return fail("the daemon did not start");
    if (!rig.daemon().wait_for_prefix("Current configuration:", 1, 60s)) return fail("no settings settled");

    const double idle = cpu_per_minute(rig.daemon().pid(), seconds);

    const auto set = rig.set_keenframe_settings("2B9A_0150_4A1B2C3D", true, "SIZE_LARGE", "SENSITIVITY_QUICK");
    if (set.status != 0 || !rig.daemon().wait_for("Enable flag changed: true", 1, 60s)) return fail("no SET");
    if (rig.camera({{"stream_start", true}})["ok"] != true) return fail("no stream start");
    if (!eventually([&] { return !rig.pan_tilt_writes().empty(); }, 90s)) return fail("the left head was not framed");

    const double polling = cpu_per_minute(rig.daemon().pid(), seconds);

    std::vector<double> latencies;
    for (int k = 0; k < moves; ++k) {
      const auto& shown = k % 2 == 0 ? frames.right : frames.left;
      // The settling below ends in step with the polls: the k-th change comes k tenths of a
      // period later, so that the ten moves meet the poll at every phase.
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(period_ms) * k / moves));
      const long long changed_at = monotonic_ms();
      if (!rig.show({shown})) return fail("the camera took no frames");
      long long written_at = -1;
      const bool moved = eventually(
          [&] {
            for (const auto& w : rig.pan_tilt_writes()) {
              if (w.time_ms >= changed_at) {
                written_at = w.time_ms;
                return true;
              }
            }
            return false;
          },
          60s);
      if (!moved) return fail("a head move got no pan/tilt write");
      latencies.push_back(static_cast<double>(written_at - changed_at));
      std::printf("move %2d (%s): %6.0f ms to the first pan/tilt SET_CUR\n", k + 1, k % 2 == 0 ? "right" : "left ",
                  latencies.back());
      // The move's crops settle before the next one: no write for two snapshot periods.
      eventually(
          [&] {
            const auto writes = rig.pan_tilt_writes();
            return !writes.empty() && monotonic_ms() - writes.back().time_ms > 2 * period_ms;
          },
          30s);
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    std::printf("head moves: %d, from the frame change to the first pan/tilt SET_CUR: median %.0f ms, mean %.0f ms, "
                "min %.0f ms, max %.0f ms; %.2f snapshot periods (1 s) at the median\n",
                moves, sorted[sorted.size() / 2], mean, sorted.front(), sorted.back(),
                sorted[sorted.size() / 2] / period_ms);
    std::printf("daemon CPU: %.2f s a minute idle, %.2f s a minute polling (readings of %d s each)\n", idle, polling,
                seconds);
    status = rig.daemon().stop(SIGTERM) == 0 ? 0 : fail("the daemon did not end with 0");
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
