// HvxKeenframe's start and stop beside settings files of several sizes: the program as built (in
// its bundle, with its Info.plist), the device emulator with the demo's camera, and the daemon's
// user defaults planted before the start. The file holds the flag and the dictionaries of other
// cameras; the one served is not among them, so that every read of its settings asks the store.
// The stop is asked for as soon as the daemon logs that it runs, while its service still reads
// the camera's settings, as the program's tests stop it, and timed from SIGTERM to the exit; the
// peak resident memory is the process's high-water mark (VmHWM), read until it ends: wait4's count
// would take in this program's own, since a spawned child starts on its parent's memory. One more run of each
// size waits until the service has settled the camera's settings (the daemon's write of the
// camera's app-settings unit, in the emulator's request log) and gives the time to it.
//
//     build/bench/kf4_daemon_settings_bench [runs of each size, default 3]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bounds held: a 30 MB file, a stop within 3 s below 200 MB.
constexpr std::size_t large_file = 30'000'000;
constexpr double stop_limit_s = 3.0;
constexpr double peak_limit_mb = 200.0;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The flag and dictionaries of other cameras up to about `size` bytes; only the flag when 0.
std::string settings_file(std::size_t size) {
  std::string text = R"({"MacUserDefaultsDataStorageInitialized":true)";
  for (int i = 0; text.size() + 100 < size; ++i) {
    text += ",\"CAM" + std::to_string(10000000 + i) +
            R"(":{"client_persisted":true,"enable_flag":false,"framing_level":1,"framing_speed":1})";
  }
  return text + "}\n";
}

// The daemon's SET_CUR of the camera's app-settings unit (unit 13, selector 1).
bool settings_written(hvx::testing::emulator_process& emulator) {
  for (const auto& r : emulator.requests("usb_control")) {
    if (r.value("request_type", 0) == 0x21 && r.value("request", 0) == 0x01 && r.value("index", 0) >> 8 == 13 &&
        r.value("value", 0) >> 8 == 1)
      return true;
  }
  return false;
}

struct run_result {
  bool ok = false;
  const char* failure = "";
  double running_s = 0;  // from the start to the line that says it runs
  double settled_s = 0;  // from the start to the camera's settings written (when waited for)
  double stop_s = 0;     // from SIGTERM to the exit
  double peak_mb = 0;
  bool refused = false;  // the file was read as unreadable
};

run_result run_once(std::size_t size, bool settle) {
  run_result result;
  std::string pattern = (fs::temp_directory_path() / "kf4-settings-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    result.failure = "no folder";
    return result;
  }
  const fs::path root = pattern;
  fs::create_directories(root / "log");
  fs::create_directories(root / "tmp");
  const fs::path defaults = root / "user" / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json";
  fs::create_directories(defaults.parent_path());
  std::ofstream(defaults, std::ios::binary) << settings_file(size);
  ::setenv("CADRO_ROOT", root.c_str(), 1);
  {
    hvx::testing::emulator_process emulator(nlohmann::json::parse(read_text(KF4_CAMERA_SCENARIO)));
    if (!emulator.ready()) {
      result.failure = "the emulator did not start";
      return result;
    }
    // A root run logs into the machine's log folder, a user's into its temporary folder.
    const fs::path log = (::geteuid() == 0 ? root / "log" : root / "tmp" / ("cadro-" + std::to_string(::geteuid()))) /
                         "hvxkeenframe" / "Keenframe4RerAzus_a.log";
    std::vector<std::string> entries = {"CADRO_ROOT=" + root.string(), "CADRO_DEVICE_BUS=" + emulator.bus_path(),
                                        "TMPDIR=" + (root / "tmp").string()};
    for (char** entry = environ; *entry; ++entry) {
      const std::string text(*entry);
      const std::string name = text.substr(0, text.find('='));
      if (name != "CADRO_ROOT" && name != "CADRO_DEVICE_BUS" && name != "TMPDIR" && name != "HVX_LOG_SINK")
        entries.push_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = KF4_DAEMON_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = Clock::now();
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      result.failure = "the daemon did not start";
      return result;
    }
    bool running = false;
    long peak_kb = 0;
    while (!running && Clock::now() - started < 120s) {
      running = read_text(log).find("successfully connected to UVC device") != std::string::npos;
      peak_kb = std::max(peak_kb, hvx::testing::peak_resident_kb(pid));
      if (!running) std::this_thread::sleep_for(5ms);
    }
    bool settled = !settle;
    while (running && !settled && Clock::now() - started < 120s) {
      settled = settings_written(emulator);
      peak_kb = std::max(peak_kb, hvx::testing::peak_resident_kb(pid));
      if (!settled) std::this_thread::sleep_for(5ms);
    }
    if (settle) result.settled_s = std::chrono::duration<double>(Clock::now() - started).count();
    const auto signalled = Clock::now();
    ::kill(pid, running && settled ? SIGTERM : SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      peak_kb = std::max(peak_kb, hvx::testing::peak_resident_kb(pid));
      std::this_thread::sleep_for(2ms);
    }
    const auto ended = Clock::now();
    const std::string text = read_text(log);
    result.running_s = std::chrono::duration<double>(signalled - started).count();
    result.stop_s = std::chrono::duration<double>(ended - signalled).count();
    result.peak_mb = static_cast<double>(peak_kb) / 1024.0;
    result.refused = text.find("Unable to read user defaults") != std::string::npos;
    result.ok = running && settled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!running) result.failure = "the daemon did not run";
    if (running && !settled) result.failure = "the daemon wrote no settings to the camera";
    if (running && settled && !result.ok) result.failure = "the daemon did not end with 0";
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int status = 0;
  for (std::size_t size : {std::size_t{0}, std::size_t{1'000'000}, large_file}) {
    std::vector<double> stops, peaks, starts;
    bool refused = false;
    for (int i = 0; i < runs; ++i) {
      const run_result r = run_once(size, false);
      if (!r.ok) {
        std::fprintf(stderr, "kf4_daemon_settings_bench: %s\n", r.failure);
        return 1;
      }
      stops.push_back(r.stop_s);
      peaks.push_back(r.peak_mb);
      starts.push_back(r.running_s);
      refused = refused || r.refused;
    }
    const run_result settled = run_once(size, true);
    if (!settled.ok) {
      std::fprintf(stderr, "kf4_daemon_settings_bench: %s\n", settled.failure);
      return 1;
    }
    std::sort(stops.begin(), stops.end());
    std::sort(starts.begin(), starts.end());
    const double stop_max = stops.back();
    const double peak_max = std::max(*std::max_element(peaks.begin(), peaks.end()), settled.peak_mb);
    std::printf("settings file of %8zu bytes (%s): running after %.2f s, stop %.2f s median, %.2f s max (%d runs); "
                "settled after %.2f s, stop %.2f s then; peak RSS %.0f MB\n",
                settings_file(size).size(), refused ? "refused" : "read", starts[starts.size() / 2],
                stops[stops.size() / 2], stop_max, runs, settled.settled_s, settled.stop_s, peak_max);
    if (size == large_file) {
      const bool within = stop_max < stop_limit_s && settled.stop_s < stop_limit_s && peak_max < peak_limit_mb;
      std::printf("%.0f MB file: every stop within %.0f s, below %.0f MB: %s\n", size / 1e6, stop_limit_s,
                  peak_limit_mb, within ? "yes" : "NO");
      if (!within) status = 1;
    }
  }
  return status;
}
