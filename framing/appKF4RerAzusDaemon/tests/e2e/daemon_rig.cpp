// The daemon's end-to-end rig: the suite's processes, HvxKeenframe installed and run, its log
// and the camera's request log read back.
#include "daemon_rig.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/ipc/protobuf_json.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::keenframe_e2e {

namespace fs = std::filesystem;
using hvx::testing::eventually;

fs::path built_daemon() { return KF4_DAEMON_PROGRAM; }
fs::path built_info_plist() { return KF4_DAEMON_INFO_PLIST; }
fs::path script(const std::string& name) { return fs::path(KF4_E2E_SCRIPTS) / name; }
std::string python() { return KF4_E2E_PYTHON; }
fs::path api_client_program() { return KF4_API_CLIENT; }

nlohmann::json camera_scenario() {
  std::ifstream in(KF4_CAMERA_SCENARIO);
  return nlohmann::json::parse(in, nullptr, false);
}

namespace {

// Renames the ids and the shared camera of one entry, moves it to the port and gives it the serial.
void move_entry(nlohmann::json& entry, const std::string& id, int port, const std::string& serial) {
  const std::string old_id = entry["id"];
  entry["id"] = id + old_id.substr(std::string("cam").size());
  entry["ports"] = nlohmann::json::array({port});
  if (entry.contains("serial")) entry["serial"] = serial;
  if (entry.contains("keenframe")) entry["keenframe"]["camera"] = id;
  if (entry.contains("node")) entry.erase("node");
}

}  // namespace

std::vector<nlohmann::json> another_camera(const std::string& id, int port, const std::string& serial) {
  std::vector<nlohmann::json> entries;
  const auto scenario = camera_scenario();
  for (auto entry : scenario["devices"]) {
    move_entry(entry, id, port, serial);
    entries.push_back(entry);
  }
  return entries;
}

std::string camera_uid(int port) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x%04x%04x", 0x01000000u | (static_cast<unsigned>(port) << 20), 0x2b9au,
                0x0150u);
  return text;
}

face_frames make_face_frames(const fs::path& folder) {
  face_frames f;
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto r = hvx::testing::run_command(python() + " " + script("head_frames.py").string() + " " + folder.string() +
                                     " 2>/dev/null");
  if (r.status != 0) return f;
  auto faces = nlohmann::json::parse(hvx::testing::read_file(folder / "faces.json"), nullptr, false);
  if (!faces.is_object()) return f;
  for (const char* side : {"left", "right"}) {
    if (!faces.contains(side) || faces[side]["centres"].size() != 1) return f;
  }
  f.left = folder / "left.yuyv";
  f.right = folder / "right.yuyv";
  f.left_x = faces["left"]["centres"][0][0];
  f.left_y = faces["left"]["centres"][0][1];
  f.right_x = faces["right"]["centres"][0][0];
  f.right_y = faces["right"]["centres"][0][1];
  return f;
}

double cpu_seconds(pid_t pid) {
  std::string stat = hvx::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // After the command's closing parenthesis: state, then fields 4 on; utime and stime are 14 and 15.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && in >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<log_line> read_log(const fs::path& file) {
  // "[HH:MM:SS.mmm] [pid] [thread] TAG: text\t[file:line func:name]"
  static const std::regex line_form(R"(^\[([0-9:.]+)\] \[\d+\] \[[^\]]*\] ([A-Z0-9?]{3}): (.*)$)");
  std::vector<log_line> lines;
  std::istringstream in(hvx::testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) continue;
    std::string text = m[3];
    const auto site = text.rfind("\t[");
    if (site != std::string::npos) text.erase(site);
    lines.push_back({m[2], m[1], text});
  }
  return lines;
}

long long millis_of(const std::string& time) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(time.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

long long le_value(const std::string& hex, std::size_t offset, std::size_t size, bool is_signed) {
  unsigned long long v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto at = 2 * (offset + i);
    if (at + 2 > hex.size()) return 0;
    v |= std::stoull(hex.substr(at, 2), nullptr, 16) << (8 * i);
  }
  if (is_signed && size < 8 && (v >> (8 * size - 1)) != 0) v |= ~0ULL << (8 * size);
  return static_cast<long long>(v);
}

daemon_process::daemon_process(const fs::path& root) : root_(root) {
  const fs::path contents = root_ / "apps" / "HvxKeenframe.app" / "Contents";
  program_ = contents / "MacOS" / "HvxKeenframe";
  std::error_code ec;
  // The system's log folder, as /var/log is on every machine: the daemon makes only its own below it.
  fs::create_directories(root_ / "log", ec);
  fs::create_directories(program_.parent_path(), ec);
  fs::copy_file(built_daemon(), program_, fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  fs::copy_file(built_info_plist(), contents / "Info.plist", fs::copy_options::overwrite_existing, ec);
  installed_ = !ec;
}

daemon_process::~daemon_process() {
  if (process_) process_->stop(SIGKILL, 10s);
}

bool daemon_process::start() {
  if (!installed_ || running()) return false;
  // Its console feed goes to a file beside the log folder, out of the test's own output.
  process_ = std::make_unique<hvx::testing::program>(std::vector<std::string>{program_.string()},
                                                     root_ / "HvxKeenframe.console");
  return running();
}

bool daemon_process::running() const { return process_ && process_->running(); }

pid_t daemon_process::pid() const { return process_ ? process_->pid() : 0; }

int daemon_process::wait(std::chrono::milliseconds limit) { return process_ ? process_->wait(limit) : -1; }

int daemon_process::stop(int signal, std::chrono::milliseconds limit) {
  return process_ ? process_->stop(signal, limit) : -1;
}

fs::path daemon_process::log_file() const { return root_ / "log" / "hvxkeenframe" / "Keenframe4RerAzus_a.log"; }

std::size_t daemon_process::count(const std::string& text) const {
  std::size_t n = 0;
  for (const auto& l : log()) n += l.text == text;
  return n;
}

std::size_t daemon_process::count_prefix(const std::string& prefix) const { return texts_with_prefix(prefix).size(); }

std::vector<std::string> daemon_process::texts_with_prefix(const std::string& prefix) const {
  std::vector<std::string> texts;
  for (const auto& l : log()) {
    if (l.text.compare(0, prefix.size(), prefix) == 0) texts.push_back(l.text);
  }
  return texts;
}

bool daemon_process::wait_for(const std::string& text, std::size_t times, std::chrono::milliseconds limit) const {
  return eventually([&] { return count(text) >= times; }, limit);
}

bool daemon_process::wait_for_prefix(const std::string& prefix, std::size_t times,
                                     std::chrono::milliseconds limit) const {
  return eventually([&] { return count_prefix(prefix) >= times; }, limit);
}

daemon_rig::daemon_rig(const fs::path& root, const nlohmann::json& scenario)
    : root_(root),
      suite_(std::make_unique<hvx::testing::suite>(root, scenario, "camera_settings_restore_delay_ms = 3600000\n")),
      daemon_(std::make_unique<daemon_process>(root)) {
  // cadro-api-client talks to the agent as a user interface of the program table.
  const fs::path table = root / "local" / "cadro" / "programs.json";
  auto programs = nlohmann::json::parse(hvx::testing::read_file(table), nullptr, false);
  if (programs.is_object()) {
    programs["programs"]["com.harvenix.orrindel.helper.Renderer"] = {{"path", api_client_program().string()}};
    fs::remove(table);
    hvx::testing::write_file(table, programs.dump());
    ::chmod(table.c_str(), 0600);
  }
}

daemon_rig::~daemon_rig() {
  daemon_.reset();
  suite_.reset();
}

fs::path daemon_rig::requests_log() const { return fs::path(suite_->emulator().folder()) / "requests.jsonl"; }

nlohmann::json daemon_rig::camera(nlohmann::json command, const std::string& device) {
  command["cmd"] = "personality";
  command["device"] = device;
  return emulator().command(command);
}

bool daemon_rig::show(const std::vector<fs::path>& files, const std::string& device) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) list.push_back(f.string());
  return camera({{"snapshots", {{"color_code", 1}, {"width", 640}, {"height", 360}, {"files", list}}}}, device)["ok"] ==
         true;
}

long daemon_rig::frames_served(const std::string& device) {
  auto reply = camera({{"frames", true}}, device);
  return reply.value("frames", -1L);
}

std::vector<control_write> daemon_rig::writes(int unit, int selector) {
  std::vector<control_write> out;
  std::istringstream in(hvx::testing::read_file(requests_log()));
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    const auto& r = entry["request"];
    if (!r.is_object() || r.value("op", "") != "usb_control" || r.value("request_type", 0) != 0x21 ||
        r.value("request", 0) != 0x01 || r.value("index", 0) >> 8 != unit || r.value("value", 0) >> 8 != selector) {
      continue;
    }
    out.push_back({entry.value("client", 0), r.value("value", 0), r.value("index", 0), r.value("length", 0),
                   r.value("data", ""), entry.value("time_ms", 0LL)});
  }
  return out;
}

std::vector<std::string> daemon_rig::app_settings_writes() {
  std::vector<std::string> out;
  for (const auto& w : writes(13, 1)) out.push_back(w.data);
  return out;
}

std::vector<long long> daemon_rig::snapshot_requests() {
  std::vector<long long> out;
  std::istringstream in(hvx::testing::read_file(requests_log()));
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    const auto& r = entry["request"];
    if (r.is_object() && r.value("op", "") == "hid_output" && r.value("data", "") == "410100") {
      out.push_back(entry.value("time_ms", 0LL));
    }
  }
  return out;
}

bool daemon_rig::start_daemon() {
  return daemon_->start() &&
         daemon_->wait_for("KF4RerAzus daemon app version 1.2.272 successfully connected to UVC device", 1, 60s);
}

std::optional<hvx::protocol::Message> reply_of(const hvx::testing::command_result& output) {
  const auto second = output.output.find('\n');
  if (output.status != 0 || second == std::string::npos) return std::nullopt;
  hvx::protocol::Message reply;
  if (!hvx::util::protobuf::from_json_text(output.output.substr(second + 1), reply, true)) return std::nullopt;
  return reply;
}

namespace {

hvx::testing::command_result api_set(const fs::path& socket, const std::string& path, const nlohmann::json& payload) {
  const std::string quoted = "'" + payload.dump() + "'";
  return hvx::testing::run_command(api_client_program().string() + " --compact --count 2 --timeout 20 --socket " +
                                   socket.string() + " SET " + path + " " + quoted);
}

}  // namespace

bool daemon_rig::agent_serves(const std::string& device_id) {
  auto reply = reply_of(hvx::testing::run_command(api_client_program().string() +
                                                  " --compact --count 2 --timeout 20 --socket " +
                                                  suite_->socket_path().string() + " GET /devices/" + device_id +
                                                  "/uvc_keenframe_settings"));
  return reply && reply->result().code() == hvx::protocol::Result::SUCCESS;
}

hvx::testing::command_result daemon_rig::set_keenframe_settings(const std::string& device_id, bool enabled,
                                                                const std::string& size,
                                                                const std::string& sensitivity) {
  nlohmann::json payload = {{"@type", "type.googleapis.com/hvx.protocol.devices.Rerazu.Settings"},
                            {"keenframeSettings",
                             {{"enabled", enabled}, {"framingSize", size}, {"framingSensitivity", sensitivity}}}};
  return api_set(suite_->socket_path(), "/devices/" + device_id + "/uvc_keenframe_settings", payload);
}

hvx::testing::command_result daemon_rig::set_zoom(const std::string& device_id, int zoom) {
  nlohmann::json payload = {{"@type", "type.googleapis.com/hvx.protocol.devices.Rerazu.Settings"},
                            {"cameraSettings", {{"zoom", {{"value", zoom}, {"mode", "MANUAL"}}}}}};
  return api_set(suite_->socket_path(), "/devices/" + device_id + "/uvc_camera_settings", payload);
}

}  // namespace hvx::keenframe_e2e
