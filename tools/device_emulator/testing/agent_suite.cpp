// The processes of the end-to-end runs and a user-interface connection.
#include "agent_suite.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/ipc/protobuf_json.h"
#include "common/testing/cadro_root_test.h"
#include "platform/devices/device_node.hpp"

// Runs the updater, the agent and the device emulator as child processes under one root folder and
// talks to the agent over its UNIX socket. suite's constructor starts the emulator and writes the
// files the programs read; start then launches the updater and, once that shows up, the agent.
// Readiness is judged by files appearing under the root. api_client connects after that and sorts
// one stream of messages into replies and kept broadcasts. Children are reaped by polling, with
// their pid set to 0 as the mark that they are gone.
extern char** environ;

namespace hvx::testing {

namespace {

// The link names the running test's own binary, which the program table lists as the renderer.
// read_symlink throws if /proc can't be read.
std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace

// args[0] must be a path, since posix_spawn does not search PATH. When the start fails pid_ is 0
// and status_ stays -1, so the object acts like a program that has already ended.
program::program(std::vector<std::string> argv, const std::filesystem::path& output,
                 const std::vector<std::string>& environment) {
  // posix_spawn wants pointers to writable characters, so the const texts are copied; the copies
  // must stay unchanged until the spawn, because env points into them.
  std::vector<std::string> added = environment;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : added) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they were added: descriptor 1 must be the file
  // before 2 is made a copy of it. O_APPEND keeps the output of earlier runs when a program is
  // started again. Without an output path the child shares the test's own streams.
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
}

program::~program() { stop(); }

// One look without blocking. Clearing pid_ keeps a later stop from signalling a process that was
// given the same number. Callers test pid_ first, because waitpid with 0 would take any child of
// the process group. A death by signal is stored as -1.
bool program::reaped() {
  int s = 0;
  if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
  status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  pid_ = 0;
  return true;
}

// A time-out leaves the program running and returns -1, the initial status_.
int program::wait(std::chrono::milliseconds limit) {
  if (pid_ != 0) eventually([&] { return reaped(); }, limit);
  return status_;
}

int program::stop() { return stop(SIGTERM, 10s); }

// A program that already ended gives its remembered status and gets no signal. -1 has two
// meanings: the limit ran out, or a signal ended the program. One that handles SIGTERM and exits
// with 0 gives 0, one without a handler gives -1.
int program::stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ == 0) return status_;
  ::kill(pid_, signal);
  if (!eventually([&] { return reaped(); }, limit)) {
    ::kill(pid_, SIGKILL);
    // SIGKILL only ends the process; this wait reaps it and clears pid_.
    eventually([&] { return reaped(); }, 10s);
    return -1;
  }
  return status_;
}

suite::suite(std::filesystem::path root, const nlohmann::json& scenario, const std::string& features)
    : root_(std::move(root)), emulator_(scenario) {
  // emulator_ is built in the initializer list, so its bus path exists by the time the variable is
  // set at the end. Programs started later inherit that variable through environ.
  const auto table = root_ / "local" / "cadro" / "programs.json";
  hvx::testing::write_file(table, nlohmann::json{{"programs",
                                                  {{"com.harvenix.cadro.updater", {{"path", CADRO_UPDATER_PROGRAM}}},
                                                   {"com.harvenix.cadro.agent", {{"path", CADRO_AGENT_PROGRAM}}},
                                                   {"com.harvenix.cadro.helper.Renderer", {{"path", self_executable()}}}}}}
                                      .dump());
  ::chmod(table.c_str(), 0600);
  // `features` is appended as it stands, so it must bring its own line breaks.
  hvx::testing::write_file(root_ / "local" / "cadro-features.cfg", "detailed_logging_enabled = true\n" + features);
  // The programs take their devices from the emulator, this process none.
  ::setenv(hvx::platform::device_bus_variable, emulator_.bus_path().c_str(), 1);
}

suite::~suite() {
  // Agent first, then updater; resetting a pointer stops its program. emulator_ is a member and
  // goes only after this body, so the agent still has its bus while it stops.
  agent_.reset();
  updater_.reset();
  ::unsetenv(hvx::platform::device_bus_variable);
}

std::filesystem::path suite::socket_path() const { return root_ / "user" / "cadro" / "tessle15"; }

std::filesystem::path suite::agent_log() const {
  return root_ / "user" / "cadro" / "CadroAgentLogs" / "CadroBackEndLogs.log";
}

bool suite::start() {
  // The agent is started only once the updater's entry in the run folder exists; without it start
  // gives up after 10 s.
  updater_ = std::make_unique<program>(std::vector<std::string>{CADRO_UPDATER_PROGRAM});
  if (!eventually([&] { return std::filesystem::exists(root_ / "run" / "com.harvenix.cadro.updater"); }, 10s)) {
    return false;
  }
  return start_agent();
}

bool suite::start_agent() {
  // The socket's file is the sign of readiness, so one left by an earlier agent would report the
  // new agent as ready at once. Stop a running agent before calling this: the new process is
  // spawned before the assignment destroys the old one.
  std::filesystem::remove(socket_path());
  agent_ = std::make_unique<program>(std::vector<std::string>{CADRO_AGENT_PROGRAM, "--run"}, agent_output_,
                                     agent_environment_);
  // Also watching for the agent's end makes a failed start return early. Both conditions are
  // tested again below, because an agent may create its socket and then exit.
  eventually([&] { return std::filesystem::exists(socket_path()) || agent_->ended(); }, 10s);
  return std::filesystem::exists(socket_path()) && !agent_->ended();
}

int suite::stop_agent() { return agent_ ? agent_->stop() : -1; }

int suite::stop_agent(std::chrono::milliseconds limit) { return agent_ ? agent_->stop(SIGTERM, limit) : -1; }

nlohmann::json suite::exported_settings() {
  const auto out = root_ / "export";
  // Clears the last export so that an old file can't pass for the new one. A failed exporter gives
  // null and unreadable JSON gives a discarded value; is_object is false for both.
  std::filesystem::remove_all(out);
  program exporter({CADRO_AGENT_PROGRAM, "--decrypt-settings", out.string()});
  if (exporter.wait() != 0) return nullptr;
  return nlohmann::json::parse(hvx::testing::read_file(out / "backend-settings.json"), nullptr, false);
}

nlohmann::json suite::device_entry(const std::string& key) {
  nlohmann::json values = nlohmann::json::object();
  const auto settings = exported_settings();
  if (!settings.is_object() || !settings.contains("devicesSettings")) return values;
  for (const auto& entry : settings["devicesSettings"]) {
    if (entry.value("deviceId", "") != key) continue;
    for (const auto& value : entry.value("settings", nlohmann::json::array())) {
      // Each stored value is itself JSON in a text: "5" becomes the number 5 and "true" a boolean.
      // A text that doesn't parse becomes a discarded value, and a repeated name keeps its last
      // value.
      const std::string text = value.value("stringValue", "");
      values[value.value("param", "")] = nlohmann::json::parse(text, nullptr, false);
    }
  }
  return values;
}

api_client::api_client(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array, which starts zeroed, leaves the path terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  // The socket's file exists from its bind on, a moment before the agent
  // listens: a refused connect is tried again until it listens.
  const bool listening = eventually(
      [&] {
        // Each try takes a new socket, since POSIX leaves the state of a socket unspecified after
        // a failed connect.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
      },
      10s);
  // Dropped rather than kept, so kept() starts with what follows it. A mere time-out here leaves
  // the connection open.
  if (listening) read(5s);  // the agent's greeting
}

api_client::~api_client() {
  if (fd_ >= 0) ::close(fd_);
}

// Messages already in the buffer are returned before the limit and the connection are looked at,
// so they can still be read after the agent has closed.
std::optional<Message> api_client::read(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A message ends with its closing brace and an empty line; JSON escapes line breaks inside
    // texts, so they can't imitate the latter. With {"a":1} and two line breaks the brace is at 6:
    // 7 characters are parsed and 9 erased. A message that doesn't parse is skipped.
    const auto at = buffer_.find("}\n\n");
    if (at != std::string::npos) {
      Message m;
      const bool parsed = hvx::util::protobuf::from_json_text(buffer_.substr(0, at + 1), m, true);
      buffer_.erase(0, at + 3);
      if (parsed) return m;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool api_client::send(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload,
                      std::string& id) {
  Message m;
  m.set_verb(verb);
  m.set_path(path);
  // Ids count up per connection, "e2e-1", "e2e-2" and so on, which is how ask tells its reply from
  // others. The id is used up even if sending fails.
  id = "e2e-" + std::to_string(next_id_++);
  m.set_msg_id(id);
  m.set_session_id(session_id_);
  if (payload) m.mutable_payload()->PackFrom(*payload);
  const std::string text = hvx::util::protobuf::to_json_text(m, true, true) + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test. A
  // partial send counts as failure.
  return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<Message> api_client::ask(Message::Verb verb, const std::string& path,
                                       const google::protobuf::Message* payload, std::chrono::milliseconds limit) {
  std::string id;
  if (!send(verb, path, payload, id)) return std::nullopt;
  return wait_for([&](const Message& reply) { return reply.msg_id() == id && reply.verb() == verb; }, limit);
}

bool api_client::post(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload) {
  std::string id;
  return send(verb, path, payload, id);
}

// A subscription gets no reply; the request after it is answered only once it is in place.
bool api_client::subscribe(const std::string& path) {
  std::string id;
  if (!send(Message::SUBSCRIBE, path, nullptr, id)) return false;
  return ask(Message::GET, "/devices").has_value();
}

std::optional<Message> api_client::wait_for(const std::function<bool(const Message&)>& wanted,
                                            std::chrono::milliseconds limit) {
  // Kept messages are searched first, so an old broadcast can satisfy a new wait; call forget_kept
  // beforehand when only a fresh one will do.
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (wanted(*it)) {
      Message m = *it;
      kept_.erase(it);
      return m;
    }
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Passing on the time left keeps the whole wait within one limit, however many unwanted
    // messages arrive.
    auto m = read(left);
    if (!m) return std::nullopt;
    if (wanted(*m)) return m;
    kept_.push_back(std::move(*m));
  }
}

std::optional<Message> api_client::wait_for_broadcast(const std::string& path, std::chrono::milliseconds limit) {
  return wait_for([&](const Message& m) { return m.verb() == Message::BROADCAST && m.path() == path; }, limit);
}

long settled_resident_kb(pid_t pid) {
  long rss = 0;
  // Five readings 200 ms apart, so the call takes at least a second.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rss = std::max(rss, resident_kb(pid));
  }
  return rss;
}

std::filesystem::path fresh_cadro_root(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name into `pattern` itself. On failure CADRO_ROOT stays as it was.
  // The folder is left for the caller to remove.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::setenv("CADRO_ROOT", pattern.c_str(), 1);
  return pattern;
}

}  // namespace hvx::testing
