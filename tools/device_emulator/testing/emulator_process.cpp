// Child-process handling for emulator-driven tests.
#include "emulator_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// Runs the device emulator as a child process and steers it through its control socket. The
// constructor writes the scenario into a temporary folder, starts the emulator on it and waits for
// "ready" on its standard output; the destructor ends the child and then removes the folder. Each
// command uses a connection of its own and carries one JSON line each way, and the request and
// hold queries are built on it by polling. run_to_end stands apart: it runs an emulator without a
// control socket and reports how it ended.
extern char** environ;

namespace hvx::testing {
namespace {

// Gives an empty text when the folder can't be made.
std::string make_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cadro-emulator-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return made ? made : "";
}

// A negative descriptor leaves that stream shared with the test. dup2 gives the child a copy
// without the close-on-exec flag, while the O_CLOEXEC originals close in it. Returns -1 when the
// start fails, so callers test for a positive pid.
int spawn(const std::vector<std::string>& args, int stdout_fd, int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// An end by signal gives 128 plus its number, as shells do: SIGSEGV, 11, gives 139. On a time-out
// the child is killed and reaped and the result is -1.
int wait_for(int pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

emulator_process::emulator_process(const nlohmann::json& scenario) {
  m_folder = make_folder();
  m_bus_path = m_folder + "/bus.sock";
  m_control_path = m_folder + "/control.sock";
  std::string scenario_path = m_folder + "/scenario.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // emulator opens it.
  std::ofstream(scenario_path) << scenario.dump(2);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  int err = ::open((m_folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  m_pid = spawn({CADRO_DEVICE_EMULATOR, "--scenario", scenario_path, "--socket", m_bus_path, "--control", m_control_path,
                 "--log", m_folder + "/requests.jsonl"},
                out[1], err);
  ::close(out[1]);
  ::close(err);
  std::string seen;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The text is collected because a read may split the word, "rea" and then "dy". If the emulator
  // exits early, read returns 0 and the loop ends at once; that works only because the parent has
  // closed its own copy of the write end above.
  while (m_pid > 0 && seen.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  m_ready = seen.find("ready") != std::string::npos;
}

emulator_process::~emulator_process() {
  // The child has to be gone before its folder is removed. Errors of the removal are ignored,
  // since a destructor must not throw.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    wait_for(m_pid, std::chrono::seconds(5));
  }
  std::error_code ignored;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

// Failures come back as an object with "ok" false instead of an exception, so callers can read
// members with defaults. The 5 s limit holds for each wait for data, not for the whole reply.
nlohmann::json control_command(const std::string& control_path, const nlohmann::json& cmd) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, control_path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return {{"ok", false}, {"error", "control socket unreachable"}};
  }
  std::string line = cmd.dump() + "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  while (reply.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = nlohmann::json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
  if (parsed.is_discarded()) return {{"ok", false}, {"error", "no reply"}};
  return parsed;
}

nlohmann::json emulator_process::command(const nlohmann::json& cmd) { return control_command(m_control_path, cmd); }

std::vector<nlohmann::json> emulator_process::requests(const std::string& op) {
  std::vector<nlohmann::json> result;
  for (auto& entry : timed_requests(op)) result.push_back(std::move(entry.request));
  return result;
}

std::vector<emulator_process::timed_request> emulator_process::timed_requests(const std::string& op) {
  std::vector<timed_request> result;
  nlohmann::json cmd{{"cmd", "requests"}};
  if (!op.empty()) cmd["op"] = op;
  // A failed command has no "requests" member and gives an empty list, which looks the same as no
  // requests recorded.
  auto reply = command(cmd);
  if (reply.value("dropped", 0) > 0)
    std::fprintf(stderr, "emulator_process: the emulator's record let %d older requests go\n", reply.value("dropped", 0));
  for (const auto& entry : reply.value("requests", nlohmann::json::array())) {
    const auto& request = entry["request"];
    if (!op.empty() && !(request.is_object() && request.value("op", std::string()) == op)) continue;
    // A missing or non-integer member becomes -1, which sets it apart from a real 0.
    auto number = [&](const char* key) {
      auto it = entry.find(key);
      return it != entry.end() && it->is_number_integer() ? it->get<long long>() : -1;
    };
    result.push_back({request, number("time_ms"), number("time_us"), static_cast<int>(number("client"))});
  }
  return result;
}

std::vector<nlohmann::json> emulator_process::wait_requests(const std::string& op, std::size_t count,
                                                            std::chrono::milliseconds timeout) {
  std::vector<nlohmann::json> found;
  // Each round asks again and replaces `found`, so nothing is counted twice. On a time-out the
  // shorter list is returned; callers must check its size.
  eventually([&] {
    found = requests(op);
    return found.size() >= count;
  }, timeout);
  return found;
}

bool emulator_process::wait_held(const std::string& device, int count, std::chrono::milliseconds timeout) {
  // An unreachable emulator counts as 0 held, so the wait goes on until its limit.
  return eventually([&] { return command({{"cmd", "held"}, {"device", device}}).value("held", 0) >= count; }, timeout);
}

std::future<std::vector<nlohmann::json>> emulator_process::release_after(const std::string& device,
                                                                         std::chrono::milliseconds wait,
                                                                         const std::string& op) {
  // The texts are captured by copy because the caller's may be gone when the thread runs, but
  // `this` must outlive it. The future of std::async blocks in its destructor, so dropping it
  // makes the call wait for the release.
  return std::async(std::launch::async, [this, device, wait, op] {
    std::this_thread::sleep_for(wait);
    // Read before the release, so the result shows what had arrived while the device was still
    // held.
    auto before = requests(op);
    command({{"cmd", "release"}, {"device", device}});
    return before;
  });
}

emulator_process::outcome emulator_process::run_to_end(const std::string& scenario_text, std::chrono::milliseconds timeout) {
  outcome result;
  std::string folder = make_folder();
  // The scenario is written as raw text, so it may be something that isn't valid JSON.
  std::ofstream(folder + "/scenario.json") << scenario_text;
  int err = ::open((folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int pid = spawn({CADRO_DEVICE_EMULATOR, "--scenario", folder + "/scenario.json", "--socket", folder + "/bus.sock"}, -1, err);
  ::close(err);
  if (pid > 0) result.status = wait_for(pid, timeout);
  // Has to be read before the folder is removed below. If the start failed, `status` keeps its
  // default.
  result.errors = read_file(folder + "/stderr.txt");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace hvx::testing
