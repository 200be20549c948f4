// One installation at a time; see installation_lock.h.
#include "installer/helper/installation_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/core/install_script.h"
#include "installer/helper/lines.h"
#include "platform/folders.h"

namespace hvx::installer::helper {

namespace {

// A script that has just ended lets go of the lock at once; only a wait
// beyond this is one for another installation.
constexpr auto quiet_wait = std::chrono::seconds(2);
constexpr auto quiet_step = std::chrono::milliseconds(50);
// How often a wait looks again at whose the lock is.
constexpr long owner_look_seconds = 1;

// How far up its ancestors a step looks for its script's shell.
constexpr int ancestors_looked_at = 64;

std::string read_small(const std::string& file) {
  int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t const n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The fields of a process's stat after its command's closing parenthesis,
// from the state (field 3) on; empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::string const stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  auto const close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The shell that runs the script's lines: the nearest ancestor run as
// "<shell> -c <script>", whatever runs between it and this step (a
// script that runs the helper, or one that runs that script); the parent
// where none is.
pid_t script_shell() {
  pid_t pid = ::getppid();
  for (int looked = 0; pid > 1 && looked < ancestors_looked_at; ++looked) {
    std::string const arguments = read_small("/proc/" + std::to_string(pid) + "/cmdline");
    auto const first = arguments.find('\0');
    if (first != std::string::npos && arguments.compare(first + 1, 3, std::string("-c\0", 3)) == 0) return pid;
    auto const fields = stat_fields(pid);
    if (fields.size() < 2) break;
    pid = static_cast<pid_t>(std::atol(fields[1].c_str()));  // field 4, the parent
  }
  return ::getppid();
}

// A process as no other is, in this boot or another: the boot's id, its pid
// and its start time (a pid used again does not share it). Empty when the
// process is gone.
std::string process_identity(pid_t pid) {
  static std::string const boot = [] {
    auto id = read_small("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }();
  auto const fields = stat_fields(pid);
  if (fields.size() < 20) return {};
  return boot + " " + std::to_string(pid) + " " + fields[19];  // field 22, the start time
}

// Only the lock of the machine's installations is taken, and only a file no
// one else may write, since what it records decides whose the lock is.
int open_lock(const std::filesystem::path& lock_file) {
  std::error_code ec;
  std::filesystem::create_directories(lock_file.parent_path(), ec);
  int const fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say("cannot open the installation's lock " + lock_file.string() + ": " +
        std::strerror(fd < 0 ? errno : EINVAL));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  uid_t const owner = hvx::platform::cadro_root() ? ::geteuid() : 0;
  std::string refusal;
  if (st.st_uid != owner) {
    refusal = "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(owner);
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    refusal = "others may write it";
  }
  if (!refusal.empty()) {
    say("the installation's lock " + lock_file.string() + " is refused: " + refusal);
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string owner(int fd) {
  char buffer[128];
  ssize_t const n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void own(int fd, const std::string& identity) {
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] auto const written = ::pwrite(fd, identity.data(), identity.size(), 0);
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

enum class acquired { taken, this_scripts, failed };

// Wakes a wait in flock now and then, so that it looks again at whose the
// lock is; undone when the wait ends.
class owner_looks {
 public:
  owner_looks() {
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: flock ends with EINTR
    ::sigaction(SIGALRM, &wake, &handler_);
    itimerval const period{{owner_look_seconds, 0}, {owner_look_seconds, 0}};
    ::setitimer(ITIMER_REAL, &period, &timer_);
  }
  ~owner_looks() {
    ::setitimer(ITIMER_REAL, &timer_, nullptr);
    ::sigaction(SIGALRM, &handler_, nullptr);
  }
  owner_looks(const owner_looks&) = delete;
  owner_looks& operator=(const owner_looks&) = delete;

 private:
  struct sigaction handler_ {};
  itimerval timer_{};
};

// Waits for the lock while another script holds it, saying so once the wait
// is more than a script's end. Whose the lock is is looked at again and
// again: a script never waits for the lock that its own keeper holds.
acquired take(int fd) {
  auto const quiet_until = std::chrono::steady_clock::now() + quiet_wait;
  while (std::chrono::steady_clock::now() < quiet_until) {
    if (try_lock(fd)) return acquired::taken;
    if (errno != EWOULDBLOCK) break;
    if (is_this_script(owner(fd))) return acquired::this_scripts;
    std::this_thread::sleep_for(quiet_step);
  }
  tell(kWaitingForAnotherInstallation);
  owner_looks const looks;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      say(std::string("cannot take the installation's lock: ") + std::strerror(errno));
      return acquired::failed;
    }
    if (is_this_script(owner(fd))) return acquired::this_scripts;
  }
  return acquired::taken;
}

// The lock for this step's script: taken on the descriptor (waiting while
// another script holds it) and marked as the script's, or found held by this
// script already.
acquired acquire(int fd) {
  acquired got = acquired::taken;
  if (!try_lock(fd)) {
    if (errno == EWOULDBLOCK && is_this_script(owner(fd))) return acquired::this_scripts;
    got = take(fd);
  }
  if (got == acquired::taken) own(fd, this_script());
  return got;
}

// The process that keeps the lock for the script: it holds nothing of the
// script's but the lock (no stream the installer reads, no working folder
// in its image) and waits for the script's shell to end. A shell that is
// gone already, or whose pid another process now has, ends it at once.
[[noreturn]] void keep_for(pid_t shell, const std::string& identity) {
  for (int stream = 0; stream < 3; ++stream) ::close(stream);
  [[maybe_unused]] int const moved = ::chdir("/");
  int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
  if (pidfd >= 0 && process_identity(shell) == identity) {
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
  }
  ::_exit(0);
}

// The script this step runs in, and the step itself, as no other process
// is: looked up once, since neither changes while the step runs, and a wait
// for the lock asks again and again.
struct step_identities {
  pid_t shell;
  std::string script;  // the shell's
  std::string step;
};

const step_identities& identities() {
  static step_identities const found = [] {
    pid_t const shell = script_shell();
    return step_identities{shell, process_identity(shell), process_identity(::getpid())};
  }();
  return found;
}

}  // namespace

std::string this_script() { return identities().script; }

bool is_this_script(const std::string& recorded) {
  if (recorded.empty()) return false;
  return recorded == identities().script || recorded == identities().step;
}

bool installation_lock::hold_for_script(const std::filesystem::path& lock_file) {
  pid_t const shell = identities().shell;
  std::string const& script = identities().script;
  int const fd = open_lock(lock_file);
  if (fd < 0) return false;
  auto const got = acquire(fd);
  if (got != acquired::taken) {
    ::close(fd);
    return got == acquired::this_scripts;  // kept already by this script's keeper
  }
  pid_t const keeper = ::fork();
  if (keeper == 0) keep_for(shell, script);
  if (keeper < 0) say(std::string("cannot keep the installation's lock: ") + std::strerror(errno));
  ::close(fd);
  return keeper > 0;
}

installation_lock::installation_lock(const std::filesystem::path& lock_file) : fd_(open_lock(lock_file)) {
  if (fd_ < 0) return;
  auto const got = acquire(fd_);
  held_ = got != acquired::failed;
  if (got == acquired::this_scripts) {
    // Held by the keeper that this script's set-aside left.
    ::close(fd_);
    fd_ = -1;
  }
}

installation_lock::~installation_lock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace hvx::installer::helper
