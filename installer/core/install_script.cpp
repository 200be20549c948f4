// The install script and its progress; see install_script.h.
#include "installer/core/install_script.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "installer/core/logging.h"
#include "installer/core/processes.h"
#include "platform/files.h"
#include "platform/folders.h"

extern char** environ;

namespace hvx::installer {

namespace {

constexpr char receipt_line[] = "pkgutil --forget com.harvenix.pkg.didavoza";
constexpr char system_shell[] = "/bin/sh";
constexpr char pkexec_program[] = "pkexec";
// How pkexec ends without running the program: 126 with the first words when
// the prompt was dismissed, 127 with the second when the authorisation was
// refused (a wrong password included). Every other failure of its own (no
// authority to ask, no agent, ...) ends with 127 too, its reason on standard
// error; and the program's own 126 or 127 (a script not executable, not
// found) comes through unchanged. So only the words tell them apart.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_refused = 127;
constexpr char pkexec_dismissed_words[] = "Error executing command as another user: Request dismissed";
constexpr char pkexec_refused_words[] = "Error executing command as another user: Not authorized";
constexpr char dismissed_message[] = "User canceled.";
constexpr char refused_message[] = "The administrator user name or password was incorrect.";

std::string quoted(const std::optional<std::filesystem::path>& path) {
  return quote_for_shell(path ? path->string() : std::string());
}

// The milliseconds left until the deadline, for poll: -1 without one, 0 once it has passed.
int poll_timeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
}

// Every byte of both streams until both close; false when the deadline came first.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           const std::optional<std::chrono::steady_clock::time_point>& deadline = std::nullopt) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    int const ready = ::poll(fds, 2, poll_timeout(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

// Sums below the open folder; takes the descriptor.
std::uint64_t size_below(int folder_fd) {
  DIR* dir = ::fdopendir(folder_fd);
  if (dir == nullptr) {
    ::close(folder_fd);
    return 0;
  }
  std::uint64_t total = 0;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    total += static_cast<std::uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) {
      int const child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += size_below(child);
    }
  }
  ::closedir(dir);
  return total;
}

}  // namespace

std::string quote_for_shell(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

std::string generateShellScript(const PathsContainer& paths, const ParametersContainer& parameters) {
  std::string script = kInstallationLine;
  script += "\n";
  script.append(receipt_line);
  script += "\ncd " + quote_for_shell(paths.resourcePath.string());
  script += "\n" + quoted(paths.appPreinstallPath);
  if (!parameters.isUpdate && !parameters.isAnalyticOn) script += "\n" + quoted(paths.analyticsOffPath);
  script += "\ntar -C " + quote_for_shell(paths.appStagingURL.string()) + " --no-same-owner -xvf " +
            quoted(paths.appSourceURL);
  script += "\n" + quoted(paths.appPostinstallPath);
  return script;
}

std::vector<std::string> missing_resources(const PathsContainer& paths, const ParametersContainer& parameters) {
  std::vector<std::string> missing;
  auto const need = [&](const std::optional<std::filesystem::path>& path, const char* name) {
    if (!path) missing.push_back((paths.resourcePath / name).string());
  };
  need(paths.appPreinstallPath, kPreinstallResource);
  if (!parameters.isUpdate && !parameters.isAnalyticOn) need(paths.analyticsOffPath, kAnalyticsOffResource);
  need(paths.appSourceURL, kPayloadResource);
  need(paths.appPostinstallPath, kPostinstallResource);
  return missing;
}

std::vector<std::string> root_command(const std::string& script, uid_t euid, bool under_cadro_root) {
  std::vector<std::string> command{system_shell, "-c", script};
  if (euid != 0 && !under_cadro_root) command.insert(command.begin(), pkexec_program);
  return command;
}

namespace {

// Starts the command with standard input from /dev/null and the two
// descriptors as its standard output and error. A script gets a session of
// its own and keeps this process's SIGPIPE disposition (the installer ignores
// it), so that nothing that happens to this process (its window closed, its
// terminal gone) reaches it; any other command starts with SIGPIPE at its
// default. 0 or the spawn's errno.
int spawn(const std::vector<std::string>& command, int out_fd, int err_fd, bool script, pid_t& pid,
          const std::filesystem::path& working_folder = {}, bool own_group = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (script) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    sigaddset(&defaults, SIGPIPE);
  }
  if (own_group) {
    // A group of its own, whose every process an end at a bound reaches.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, flags);
  std::vector<char*> argv;
  for (auto const& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int const spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// How often the output of a running script is looked at.
constexpr int follow_period_ms = 100;

// The file open at fd opened once more for reading, with an offset of its
// own, through that descriptor: never through a name another could change.
int reopened_for_reading(int fd) {
  if (fd < 0) return -1;
  char reopened[40];
  std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", fd);
  return ::open(reopened, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The whole lines that a running command writes into a file, as they come.
class line_follower {
 public:
  // Follows the file open at written (which stays the caller's).
  line_follower(int written, const std::function<void(const std::string&)>& on_line)
      : fd_(reopened_for_reading(written)), on_line_(on_line) {}
  ~line_follower() {
    if (fd_ >= 0) ::close(fd_);
  }
  line_follower(const line_follower&) = delete;
  line_follower& operator=(const line_follower&) = delete;

  void take() {
    if (fd_ < 0) return;
    std::string bytes;
    hvx::platform::read_all(fd_, bytes);
    pending_ += bytes;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      on_line_(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }

 private:
  int fd_;
  const std::function<void(const std::string&)>& on_line_;
  std::string pending_;
};

// Waits for the command, following its output meanwhile.
int wait_following(pid_t pid, line_follower& follower) {
  int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    follower.take();
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      if (::poll(&ended, 1, follow_period_ms) > 0) break;
      continue;
    }
    int status = 0;
    pid_t const waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      follower.take();
      return status;
    }
    if (waited < 0 && errno != EINTR) break;
    ::usleep(follow_period_ms * 1000);
  }
  if (pidfd >= 0) ::close(pidfd);
  int const status = wait_for(pid);
  follower.take();
  return status;
}

// Whether a line of the text (without its line feed) is one the test takes.
bool any_line(const std::string& text, const std::function<bool(const std::string&)>& takes) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (takes(line)) return true;
  }
  return false;
}

bool has_line(const std::string& text, const char* wanted) {
  return any_line(text, [wanted](const std::string& line) { return line == wanted; });
}

// The last line of the text that holds anything.
std::string last_line(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t const begin = text.rfind('\n', end - 1);
    std::size_t const from = begin == std::string::npos ? 0 : begin + 1;
    if (text.find_first_not_of(" \t\r", from) < end) return text.substr(from, end - from);
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

// The outcome of an ended command from its wait status and its standard error.
void judge(int status, std::string err, bool through_pkexec, script_outcome& outcome) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.success = true;
    return;
  }
  if (WIFSIGNALED(status)) {
    outcome.reason = "the script ended by signal " + std::to_string(WTERMSIG(status));
    outcome.error = "{" + outcome.reason + "}";
    return;
  }
  int const code = WEXITSTATUS(status);
  while (!err.empty() && err.back() == '\n') err.pop_back();
  std::string message = err;
  if (through_pkexec && code == pkexec_dismissed && has_line(err, pkexec_dismissed_words)) message = dismissed_message;
  if (through_pkexec && code == pkexec_refused && has_line(err, pkexec_refused_words)) message = refused_message;
  outcome.error = "{NSAppleScriptErrorMessage = \"" + message + "\"; NSAppleScriptErrorNumber = " + std::to_string(code) + ";";
  // pkexec's own words stay beside the message that stands for them.
  if (message != err) outcome.error += " StandardError = \"" + err + "\";";
  outcome.error += "}";
  outcome.reason = last_line(message);
  if (outcome.reason.empty()) outcome.reason = "the script ended with status " + std::to_string(code);
}

// Whether the helper's finish said, in the script's standard output, that
// it installed the new suite: every such line begins so.
bool finish_said_the_new_suite_stands(const std::string& output) {
  std::string const stands = install_helper_line(kNewSuiteStands);
  return any_line(output, [&stands](const std::string& line) { return line.rfind(stands, 0) == 0; });
}

// A file for one of the script's streams: made in the folder of the run's
// log (through the folder's descriptor, as its readying left it), so that
// what the script wrote stays with the run's log even when this process
// does not live to copy it there; else in the private temporary folder.
// This process reads it back through the descriptor it made it with, and
// removes it only while its name is still that file's.
struct stream_file {
  int fd = -1;      // written by the script
  int folder = -1;  // the folder it was made in
  std::filesystem::path path;
  int error = 0;
};

stream_file made_in(int folder, const std::filesystem::path& shown, const std::string& prefix) {
  stream_file file;
  auto made = hvx::platform::create_exclusive_file_at(folder, shown, prefix, 0600);
  if (made.fd < 0) {
    file.error = made.error;
    ::close(folder);
    return file;
  }
  file.fd = made.fd;
  file.folder = folder;
  file.path = std::move(made.path);
  return file;
}

stream_file make_stream_file(const log_place& log, const char* stream) {
  if (log.folder >= 0 && !log.file.empty()) {
    int const folder = ::fcntl(log.folder, F_DUPFD_CLOEXEC, 0);
    if (folder >= 0) {
      auto file = made_in(folder, log.file.parent_path(), log.file.filename().string() + ".script-" + stream + ".");
      if (file.fd >= 0) return file;
    }
  }
  int error = 0;
  auto const temp = hvx::platform::user_temp_folder(&error);
  if (temp.empty()) return stream_file{-1, -1, {}, error};
  int const folder = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return stream_file{-1, -1, {}, errno};
  return made_in(folder, temp, std::string("installer-script-") + stream + ".");
}

// Takes the file's bytes and removes it.
std::string take_stream(stream_file& file) {
  std::string bytes;
  if (file.fd < 0) return bytes;
  int const reader = reopened_for_reading(file.fd);
  if (reader >= 0) {
    hvx::platform::read_all(reader, bytes);
    ::close(reader);
  }
  struct stat made {};
  struct stat named {};
  auto const name = file.path.filename().string();
  if (::fstat(file.fd, &made) == 0 &&
      ::fstatat(file.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == made.st_dev &&
      named.st_ino == made.st_ino) {
    ::unlinkat(file.folder, name.c_str(), 0);
  }
  ::close(file.fd);
  ::close(file.folder);
  file.fd = -1;
  file.folder = -1;
  return bytes;
}

// The pipes of a command's standard output and error; false, with the outcome's error, when the
// system gives none.
bool make_output_pipes(int (&out_pipe)[2], int (&err_pipe)[2], script_outcome& outcome) {
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return false;
  }
  return true;
}

}  // namespace

script_outcome run_command(const std::vector<std::string>& command, bool through_pkexec) {
  script_outcome outcome;
  int out_pipe[2];
  int err_pipe[2];
  if (!make_output_pipes(out_pipe, err_pipe, outcome)) return outcome;
  pid_t pid = 0;
  int const spawned = spawn(command, out_pipe[1], err_pipe[1], false, pid);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::string err;
  if (spawned == 0) drain(out_pipe[0], err_pipe[0], outcome.output, err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (spawned != 0) {
    outcome.error = "cannot start " + command.front() + ": " + std::strerror(spawned);
    return outcome;
  }
  judge(wait_for(pid), std::move(err), through_pkexec, outcome);
  return outcome;
}

script_outcome run_command_within(const std::vector<std::string>& command, std::chrono::milliseconds bound) {
  auto const deadline = std::chrono::steady_clock::now() + bound;
  script_outcome outcome;
  int out_pipe[2];
  int err_pipe[2];
  if (!make_output_pipes(out_pipe, err_pipe, outcome)) return outcome;
  pid_t pid = 0;
  int const spawned = spawn(command, out_pipe[1], err_pipe[1], false, pid, {}, true);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::string err;
  bool in_time = true;
  if (spawned == 0) {
    in_time = drain(out_pipe[0], err_pipe[0], outcome.output, err, deadline);
    // Its streams closed: it ends now, or a process that closed them holds it there.
    int const pidfd = in_time ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      while (in_time) {
        int const ready = ::poll(&ended, 1, poll_timeout(deadline));
        if (ready > 0) break;
        if (ready == 0) in_time = false;
        if (ready < 0 && errno != EINTR) break;
      }
      ::close(pidfd);
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (spawned != 0) {
    outcome.error = "cannot start " + command.front() + ": " + std::strerror(spawned);
    return outcome;
  }
  if (!in_time) {
    ::kill(-pid, SIGKILL);
    wait_for(pid);
    outcome.timed_out = true;
    outcome.reason = "it did not end within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                     " s: it is stopped";
    outcome.error = "{" + outcome.reason + "}";
    return outcome;
  }
  judge(wait_for(pid), std::move(err), false, outcome);
  return outcome;
}

script_started script_start::settle(const std::function<void()>& before_waiting) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (before_waiting) before_waiting();
    lock.lock();
  }
  decided_ = true;
  return started_;
}

bool script_start::start(const std::function<script_started()>& spawn) {
  std::lock_guard lock(mutex_);
  if (decided_) return false;
  decided_ = true;
  started_ = spawn();
  return true;
}

script_outcome run_script_command(const std::vector<std::string>& command, bool through_pkexec,
                                  const log_place& log, const std::filesystem::path& working_folder,
                                  const std::function<void(const std::string&)>& on_line, script_start* start) {
  script_outcome outcome;
  auto out = make_stream_file(log, "out");
  auto err = make_stream_file(log, "err");
  if (out.fd < 0 || err.fd < 0) {
    outcome.error = std::string("cannot make the script's output files: ") + std::strerror(out.fd < 0 ? out.error : err.error);
    take_stream(out);
    take_stream(err);
    return outcome;
  }
  pid_t pid = 0;
  int spawned = 0;
  auto const spawn_script = [&] {
    spawned = spawn(command, out.fd, err.fd, true, pid, working_folder);
    // Started with a session of its own: its pid is the session's id.
    return spawned == 0 ? script_started{pid, out.path, err.path, through_pkexec} : script_started{};
  };
  if (start ? !start->start(spawn_script) : (spawn_script(), false)) {
    outcome.error = "the installation was called off before its script started";
    outcome.reason = outcome.error;
    take_stream(out);
    take_stream(err);
    return outcome;
  }
  if (spawned != 0) {
    outcome.error = "cannot start " + command.front() + ": " + std::strerror(spawned);
    take_stream(out);
    take_stream(err);
    return outcome;
  }
  if (through_pkexec) {
    KLOG_INFO("InstallingViewController the install script has started [session %d] through pkexec: nothing of it "
              "runs as root before the administrator's password is given\n",
              static_cast<int>(pid));
  } else {
    KLOG_INFO("InstallingViewController the install script has started [session %d]\n", static_cast<int>(pid));
  }
  int status = 0;
  std::function<void(const std::string&)> const no_lines = [](const std::string&) {};
  line_follower follower(out.fd, on_line ? on_line : no_lines);
  status = wait_following(pid, follower);
  if (WIFSIGNALED(status)) {
    // A shell killed amid the script (by hand, by the OOM killer) leaves
    // its steps running on: they are its installation, and their end is
    // the script's.
    outcome.shell_signal = WTERMSIG(status);
    while (session_has_processes(pid)) {
      follower.take();
      ::usleep(follow_period_ms * 1000);
    }
    follower.take();
  }
  outcome.output = take_stream(out);
  judge(status, take_stream(err), through_pkexec, outcome);
  if (outcome.shell_signal != 0 && finish_said_the_new_suite_stands(outcome.output)) {
    outcome.success = true;
    outcome.error.clear();
  }
  return outcome;
}

bool runRootScript(const std::string& script, const std::filesystem::path& working_folder,
                   const std::function<void()>& on_waiting, script_start* start) {
  bool const under_root = hvx::platform::cadro_root().has_value();
  auto const command = root_command(script, ::geteuid(), under_root);
  bool const through_pkexec = command.front() == pkexec_program;
  KLOG_INFO("InstallingViewController --- begin script ---\n%s\n", script.c_str());
  KLOG_INFO_("InstallingViewController --- end script ---\n");
  auto* log = current_log();
  std::string const waits = install_helper_line(kWaitingForAnotherInstallation);
  bool waiting = false;
  auto const on_line = [&](const std::string& line) {
    if (waiting || line != waits) return;
    waiting = true;
    KLOG_INFO("InstallingViewController %s\n", kWaitingForAnotherInstallation);
    if (on_waiting) on_waiting();
  };
  // The script's output files go beside the run's log once it is open, in the folder it was opened
  // in: its opening may still be under way (root's log folder is readied first), and output files
  // made elsewhere would not be found where the log is.
  log_place place;
  if (log) {
    place.file = log->opened_file();
    place.folder = log->opened_folder();
  }
  auto const outcome = run_script_command(command, through_pkexec, place, working_folder, on_line, start);
  if (place.folder >= 0) ::close(place.folder);
  if (outcome.shell_signal != 0) {
    KLOG_ERROR("InstallingViewController the script's shell ended by signal %d: its steps ran on, and have ended\n",
               outcome.shell_signal);
  }
  if (outcome.success) {
    KLOG_INFO("InstallingViewController script success\n%s\n", outcome.output.c_str());
    return true;
  }
  KLOG_ERROR("InstallingViewController script failure: %s\n", outcome.error.c_str());
  // Whoever started the installer from a terminal learns why, and where the rest is.
  auto const file = log ? log->file() : std::filesystem::path();
  std::string const& reason = outcome.reason.empty() ? outcome.error : outcome.reason;
  std::fprintf(stderr, "CadroInstaller: Cadro could not be installed: %s; its log: %s\n", reason.c_str(),
               file.empty() ? "none" : file.c_str());
  return false;
}

std::uint64_t sizeForFolderAtPath(const std::filesystem::path& path) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  return size_below(fd);
}

std::uint64_t leading_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::uint64_t number = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  return number;
}

double progress_fraction(std::uint64_t installed, std::uint64_t expected) {
  double const fraction = static_cast<double>(installed) / static_cast<double>(expected);
  if (std::isnan(fraction)) return 0.0;  // nothing there and nothing expected
  return fraction > 1.0 ? 1.0 : fraction;
}

std::string percent_text(double fraction) { return format("%d%%", static_cast<int>(100.0 * fraction)); }

bundle_deletion_watch::bundle_deletion_watch(const std::filesystem::path& target,
                                             const std::filesystem::path& legacy) {
  std::filesystem::path watched = target;
  int probe = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) {
    watched = legacy;
    probe = ::open(legacy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (probe < 0) {
    KLOG_ERROR("InstallingViewController failed to access the bundle [%d]\n", errno);
    return;
  }
  // An open descriptor would keep the folder's inode alive, and the kernel
  // reports its deletion only when the inode goes.
  ::close(probe);
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The post-install script exchanges the new bundle for the old one: a
  // rename that moves the old one out of its place, as a removal would.
  if (fd_ < 0 || ::inotify_add_watch(fd_, watched.c_str(), IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    KLOG_ERROR_("InstallingViewController failed to create dispatch source\n");
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

bundle_deletion_watch::~bundle_deletion_watch() {
  if (fd_ >= 0) ::close(fd_);
}

bundle_deletion_watch::event bundle_deletion_watch::take_events() {
  if (fd_ < 0) return event::none;
  alignas(inotify_event) char buffer[4096];
  event seen = event::none;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto const* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && !deleted_) {
        deleted_ = true;
        seen = event::deleted;
      } else if ((e->mask & IN_IGNORED) && seen == event::none) {
        seen = event::closed;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return seen;
}

}  // namespace hvx::installer
