// The auto-framing daemon end to end: the device emulator with the emulated auto-framing camera,
// CadroUpdater and CadroAgent (agent_suite.hpp) and HvxKeenframe installed in the Applications
// folder, all under one CADRO_ROOT. Shared by the end-to-end tests and the daemon's benchmark.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_suite.hpp"

namespace hvx::keenframe_e2e {

using namespace std::chrono_literals;

// What the build gives: the program and its Info.plist as built, the scripts of this folder,
// the interpreter that carries python3-opencv, cadro-api-client.
std::filesystem::path built_daemon();
std::filesystem::path built_info_plist();
std::filesystem::path script(const std::string& name);
std::string python();
std::filesystem::path api_client_program();

// The demo's camera (scenarios/camera.json): the USB device "cam", its HID device "cam-hid" and
// its video node "cam-video", serial "0x4a1b2c3d", on bus 1, port 2.
nlohmann::json camera_scenario();
// The same camera's three entries as another camera: ids "<id>", "<id>-hid", "<id>-video", at
// another port with another serial number.
std::vector<nlohmann::json> another_camera(const std::string& id, int port, const std::string& serial);
// The emulator's unique id of the camera at bus 1 and a port: location id, vendor, product.
std::string camera_uid(int port);

// The moving head's frames (head_frames.py): raw 640x360 YUYV with the head in the left third,
// then in the right third, and the centre of the one face the cascade finds in each, in the
// coordinates of a 1280x720 frame. Empty paths when the script fails or finds not one face each.
struct face_frames {
  std::filesystem::path left, right;
  double left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};
face_frames make_face_frames(const std::filesystem::path& folder);

// The CPU time (user and system) a process used so far, in seconds; -1 when unreadable.
double cpu_seconds(pid_t pid);

// One line of the daemon's log.
struct log_line {
  std::string tag;   // "DBG", "INF", "WRN", "ERR", ...
  std::string time;  // "HH:MM:SS.mmm"
  std::string text;  // the message, without the call site
};
std::vector<log_line> read_log(const std::filesystem::path& file);
// Milliseconds since midnight of a line's time.
long long millis_of(const std::string& time);

// HvxKeenframe, installed as the bundle lays it out: <apps>/HvxKeenframe.app/Contents/MacOS/
// HvxKeenframe with Contents/Info.plist beside the MacOS folder.
class daemon_process {
 public:
  // Installs into the Applications folder of the root (T/apps), and makes the system's log
  // folder T/log as a machine has /var/log.
  explicit daemon_process(const std::filesystem::path& root);
  ~daemon_process();
  daemon_process(const daemon_process&) = delete;
  daemon_process& operator=(const daemon_process&) = delete;

  const std::filesystem::path& program() const { return program_; }
  bool installed() const { return installed_; }
  bool start();
  bool running() const;
  pid_t pid() const;
  // Sends the signal, then the exit status once it ended within the limit; -1 otherwise.
  int stop(int signal, std::chrono::milliseconds limit = 30s);
  // The exit status once it ended by itself within the limit; -1 otherwise.
  int wait(std::chrono::milliseconds limit);

  // The root run's log file A: T/log/hvxkeenframe/Keenframe4RerAzus_a.log.
  std::filesystem::path log_file() const;
  std::vector<log_line> log() const { return read_log(log_file()); }
  // Lines whose message is exactly the text / begins with it.
  std::size_t count(const std::string& text) const;
  std::size_t count_prefix(const std::string& prefix) const;
  std::vector<std::string> texts_with_prefix(const std::string& prefix) const;
  bool wait_for(const std::string& text, std::size_t times = 1, std::chrono::milliseconds limit = 30s) const;
  bool wait_for_prefix(const std::string& prefix, std::size_t times = 1, std::chrono::milliseconds limit = 30s) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path program_;
  bool installed_ = false;
  std::unique_ptr<hvx::testing::program> process_;
};

// One SET_CUR the camera received, as the request log holds it.
struct control_write {
  int client = 0;
  int value = 0;   // selector << 8
  int index = 0;   // unit << 8
  int length = 0;
  std::string data;  // hex
  long long time_ms = 0;
};

// The emulator, the updater, the agent and the daemon.
class daemon_rig {
 public:
  // The camera's settings restore after an arrival is pushed out of the way: the tests count
  // their own writes of the camera's units.
  daemon_rig(const std::filesystem::path& root, const nlohmann::json& scenario);
  ~daemon_rig();

  hvx::testing::suite& programs() { return *suite_; }
  hvx::testing::emulator_process& emulator() { return suite_->emulator(); }
  daemon_process& daemon() { return *daemon_; }
  std::filesystem::path requests_log() const;

  // A command to the camera's own responder ("cam" by default).
  nlohmann::json camera(nlohmann::json command, const std::string& device = "cam");
  // Replaces what the camera's snapshots show with raw 640x360 YUYV files.
  bool show(const std::vector<std::filesystem::path>& files, const std::string& device = "cam");
  // The payloads the camera served so far.
  long frames_served(const std::string& device = "cam");

  // The SET_CUR requests of one control (unit, selector) of every camera, oldest first.
  std::vector<control_write> writes(int unit, int selector);
  // The zoom (video-pipe unit 11, selector 6) and pan/tilt (peripheral unit 12, selector 12).
  std::vector<control_write> zoom_writes() { return writes(11, 6); }
  std::vector<control_write> pan_tilt_writes() { return writes(12, 12); }
  // The snapshot requests (output report 41 01 00) with their times.
  std::vector<long long> snapshot_requests();

  // The app-settings unit's SET_CUR data (unit 13, selector 1), oldest first.
  std::vector<std::string> app_settings_writes();
  // The daemon started: its version line is in the log.
  bool start_daemon();
  // Whether the agent answers cadro-api-client's GET of the camera's auto-framing settings.
  bool agent_serves(const std::string& device_id);
  // cadro-api-client SET of the camera's auto-framing settings; its exit status and output.
  hvx::testing::command_result set_keenframe_settings(const std::string& device_id, bool enabled,
                                                      const std::string& size, const std::string& sensitivity);
  // cadro-api-client SET of the camera's zoom through the agent's camera route.
  hvx::testing::command_result set_zoom(const std::string& device_id, int zoom);

 private:
  std::filesystem::path root_;
  std::unique_ptr<hvx::testing::suite> suite_;
  std::unique_ptr<daemon_process> daemon_;
};

// The reply in cadro-api-client's output (--compact: the agent's greeting, then the reply).
std::optional<hvx::protocol::Message> reply_of(const hvx::testing::command_result& output);

// Little-endian values of a hex write.
long long le_value(const std::string& hex, std::size_t offset, std::size_t size, bool is_signed);

}  // namespace hvx::keenframe_e2e
