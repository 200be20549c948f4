// Test support; see cadro_root_test.h.
#include "common/testing/cadro_root_test.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "common/util/async_job.h"
#include "common/util/log_manager.h"

namespace hvx::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool eventually_holds(const std::filesystem::path& file, const std::vector<std::string>& texts,
                      std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        const auto text = read_file(file);
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& wanted) { return text.find(wanted) != std::string::npos; });
      },
      limit);
}

bool jobs_have_their_threads() {
  std::promise<void> ran;
  const auto job = hvx::util::start_async_job([&] { ran.set_value(); }, std::chrono::milliseconds(0));
  return ran.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

bool sleeps_on_a_futex(pid_t thread) {
  const auto task = "/proc/self/task/" + std::to_string(thread);
  const auto stat = read_file(task + "/stat");
  const auto state_at = stat.rfind(')');
  if (state_at == std::string::npos || stat.size() < state_at + 3 || stat[state_at + 2] != 'S') return false;
  return read_file(task + "/wchan").find("futex") != std::string::npos;
}

std::string missing_and_extra(const std::multiset<std::string>& wanted, const std::multiset<std::string>& have) {
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::set_difference(wanted.begin(), wanted.end(), have.begin(), have.end(), std::back_inserter(missing));
  std::set_difference(have.begin(), have.end(), wanted.begin(), wanted.end(), std::back_inserter(extra));
  std::string text;
  for (const auto& m : missing) text += "\n  missing " + m;
  for (const auto& e : extra) text += "\n  extra " + e;
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

// A line of /proc/<pid>/status counted in kB ("VmRSS:", "VmHWM:"); 0 when unreadable.
long status_kb(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

long resident_kb(int pid) { return status_kb(pid, "VmRSS:"); }

long peak_resident_kb(int pid) { return status_kb(pid, "VmHWM:"); }

command_result run_command(const std::string& command_line) {
  command_result result;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// The variable's value, if it is set.
std::optional<std::string> saved_variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

void cadro_root_test::set_for_case(const char* name, const std::string& value) {
  previous_.emplace_back(name, saved_variable(name));
  ::setenv(name, value.c_str(), 1);
}

void cadro_root_test::SetUp() {
  const auto previous_root = saved_variable("CADRO_ROOT");
  // A death test of the "threadsafe" style runs the case again in a fresh process of the program,
  // which sets the fixture up again and ends without its TearDown: that process's root goes
  // inside the root its parent made for the same case, and it keeps its parent's temporary
  // folder and sound client variables, all of which the parent removes.
  const bool fresh_process = !GTEST_FLAG_GET(internal_run_death_test).empty() && previous_root;
  const std::filesystem::path base =
      fresh_process ? std::filesystem::path(*previous_root) : std::filesystem::temp_directory_path();
  std::string pattern = (base / "cadro-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  set_for_case("CADRO_ROOT", root_.string());
  if (fresh_process) return;
  // The test's temporary files, and those of the programs it starts, go with its root: a
  // temporary folder beside it (the root holds only what the test puts there) that every user
  // may write to, as /tmp.
  temp_ = root_.string() + ".temp";
  ASSERT_EQ(::mkdir(temp_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(temp_.c_str(), 01777), 0);
  set_for_case("TMPDIR", temp_.string());
  // Without these a sound client makes its run-time folder below TMPDIR as it first finds it,
  // links it from ~/.config/pulse and writes its cookie there (both outlive the case), and on a
  // desktop it would reach the user's own sound server.
  set_for_case("PULSE_RUNTIME_PATH", (temp_ / "pulse").string());
  set_for_case("PULSE_COOKIE", (temp_ / "pulse-cookie").string());
  // The caches of the programs a case starts (openbox's log, Mesa's shader cache, fontconfig's)
  // would go below ~/.cache and outlive it.
  const std::string cache = (temp_ / "cache").string();
  for (const char* name : {"XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) set_for_case(name, cache);
}

void cadro_root_test::TearDown() {
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) restore_variable(it->first, it->second);
  previous_.clear();
}

// Removed once the derived fixture is gone, with the helper processes its members hold (their
// destructors end them), so that none of them writes into the root after it was removed.
cadro_root_test::~cadro_root_test() {
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  if (!temp_.empty()) std::filesystem::remove_all(temp_, ec);
}

log_capture::log_capture(const std::filesystem::path& folder, bool debug) : folder_(folder) {
  util::log_manager::create()->init(folder, name, debug, false, true);
}

log_capture::~log_capture() { util::log_manager::release(); }

std::string log_capture::text() {
  if (auto* manager = util::log_manager::instance()) manager->flush();
  return read_file(file());
}

std::vector<std::string> log_capture::lines() {
  std::vector<std::string> result;
  std::stringstream in(text());
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// "Tag__ yy-mm-dd HH:MM:SS.mmm <tid> text": the thread id starts at column 28.
std::string log_message_of(const std::string& line) {
  constexpr size_t thread_id_column = 28;
  size_t blank = line.size() > thread_id_column ? line.find(' ', thread_id_column) : std::string::npos;
  return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

std::vector<std::string> log_capture::messages() {
  std::vector<std::string> result;
  for (const std::string& line : lines()) result.push_back(log_message_of(line));
  return result;
}

std::vector<std::string> log_messages(const std::filesystem::path& log_file) {
  std::vector<std::string> result;
  std::stringstream in(read_file(log_file));
  for (std::string line; std::getline(in, line);) result.push_back(log_message_of(line));
  return result;
}

}  // namespace hvx::testing
