// HvxKeenframe (and CadroAgent beside it) while the emulated camera of scenarios/camera.json comes
// and goes as at a loose cable or a resetting hub: its three nodes (video node, HID interface, USB
// device) go, and come back 0 to 20 ms later, again and again for the whole reading. The
// figure is each program's anonymous resident memory (RssAnon) before the flapping, every ten
// seconds of it and once the camera is framed again after its last return, then the daemon's stop
// from SIGTERM to its exit. The bounds held: each program within 64 MiB of its memory before, the
// stop within 2 s.
//
// The reading is 20 s unless given; the bounds are set for 120 s of flapping (argument 120):
//
//     build/bench/kf4_daemon_flap_bench [seconds of flapping, default 20] [--no-agent]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "daemon_rig.hpp"

namespace {

namespace e2e = hvx::keenframe_e2e;
using namespace std::chrono_literals;
using hvx::testing::eventually;
using Clock = std::chrono::steady_clock;

constexpr long growth_limit_kb = 64 * 1024;
constexpr double stop_limit_s = 2.0;

int fail(const char* what) {
  std::fprintf(stderr, "kf4_daemon_flap_bench: %s\n", what);
  return 1;
}

// RssAnon of /proc/<pid>/status in kB; 0 when unreadable.
long anonymous_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  bool with_agent = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-agent") == 0) {
      with_agent = false;
    } else {
      seconds = std::max(1, std::atoi(argv[i]));
    }
  }
  const auto root = hvx::testing::fresh_cadro_root("kf4-daemon-flap-bench");
  if (root.empty()) return fail("no CADRO_ROOT");
  int status = 0;
  {
    e2e::daemon_rig rig(root, e2e::camera_scenario());
    if (!rig.daemon().installed() || !rig.programs().emulator_ready()) return fail("the emulator did not start");
    if (with_agent) {
      if (!rig.programs().start()) return fail("the suite did not start");
      if (!eventually([&] { return !rig.app_settings_writes().empty(); }, 60s)) return fail("no arrival record");
    }
    // Framed: the daemon's controller holds the camera's HID interface twice (the camera device
    // and the configuration reports), the agent once more when it runs.
    const int handles = with_agent ? 3 : 2;
    auto framed = [&] {
      return rig.emulator().command({{"cmd", "handles"}, {"device", "cam-hid"}}).value("handles", 0) >= handles;
    };
    if (!rig.start_daemon()) return fail("the daemon did not start");
    if (!eventually(framed, 60s)) return fail("the camera was not framed");
    std::this_thread::sleep_for(2s);

    const pid_t daemon = rig.daemon().pid();
    const pid_t agent = with_agent ? rig.programs().agent_pid() : 0;
    const long daemon_before = anonymous_kb(daemon);
    const long agent_before = with_agent ? anonymous_kb(agent) : 0;
    std::printf("before: HvxKeenframe %.1f MiB", mib(daemon_before));
    if (with_agent) std::printf(", CadroAgent %.1f MiB", mib(agent_before));
    std::printf(" (RssAnon)\n");

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> gap_ms(0, 20);
    auto each_node = [&](const char* cmd, bool backwards) {
      std::vector<std::string> nodes = {"cam-video", "cam-hid", "cam"};
      if (backwards) std::reverse(nodes.begin(), nodes.end());
      for (const std::string& node : nodes) {
        if (rig.emulator().command({{"cmd", cmd}, {"device", node}}).value("ok", false) != true) return false;
      }
      return true;
    };
    const auto start = Clock::now();
    auto next_reading = start + 10s;
    long returns = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
      if (!each_node("unplug", false)) return fail("an unplug was refused");
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
      if (!each_node("plug", true)) return fail("a plug was refused");
      ++returns;
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
      if (Clock::now() >= next_reading) {
        next_reading += 10s;
        std::printf("%4.0f s, %6ld returns: HvxKeenframe %.1f MiB",
                    std::chrono::duration<double>(Clock::now() - start).count(), returns, mib(anonymous_kb(daemon)));
        if (with_agent) std::printf(", CadroAgent %.1f MiB", mib(anonymous_kb(agent)));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    const auto returned = Clock::now();
    const bool framed_again = eventually(framed, 60s);
    const double framed_s = std::chrono::duration<double>(Clock::now() - returned).count();
    // What the last returns set up has settled.
    std::this_thread::sleep_for(2s);
    const long daemon_after = anonymous_kb(daemon);
    const long agent_after = with_agent ? anonymous_kb(agent) : 0;
    std::printf("after %d s and %ld returns: framed again %s %.1f s after the last; HvxKeenframe %.1f MiB (%+.1f)", seconds,
                returns, framed_again ? "yes," : "NO,", framed_s, mib(daemon_after), mib(daemon_after - daemon_before));
    if (with_agent) std::printf(", CadroAgent %.1f MiB (%+.1f)", mib(agent_after), mib(agent_after - agent_before));
    std::printf("\n");

    const auto signalled = Clock::now();
    const int exit_status = rig.daemon().stop(SIGTERM, 60s);
    const double stop_s = std::chrono::duration<double>(Clock::now() - signalled).count();
    std::printf("stop: exit %d %.2f s after SIGTERM\n", exit_status, stop_s);

    const bool within = framed_again && exit_status == 0 && stop_s < stop_limit_s &&
                        daemon_after - daemon_before < growth_limit_kb &&
                        (!with_agent || agent_after - agent_before < growth_limit_kb);
    std::printf("within 64 MiB of the memory before and a stop within %.0f s: %s\n", stop_limit_s,
                within ? "yes" : "NO");
    status = within ? 0 : 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
