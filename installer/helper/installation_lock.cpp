// One installation at a time; see installation_lock.h.
#include "installer/helper/installation_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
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
#include "installer/core/processes.h"
#include "installer/helper/install_helper.h"
#include "installer/helper/lines.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace hvx::installer::helper {

namespace {

// A script that has just ended lets go of the lock at once; only a wait
// beyond this is one for another installation.
constexpr auto quiet_wait = std::chrono::seconds(2);
constexpr auto quiet_step = std::chrono::milliseconds(50);
// How often a wait looks again at whose the lock is.
constexpr long owner_look_seconds = 1;
constexpr auto owner_look = std::chrono::seconds(owner_look_seconds);

// How far up its ancestors a step looks for the shell that named its installation.
constexpr int ancestors_looked_at = 64;
// A name of an installation is one short word.
constexpr std::size_t installation_bound = 128;
// The most of a process's environment read to learn its installation.
constexpr std::size_t environment_bound = 1 << 20;
// The most of the lock file read as its holder's record.
constexpr std::size_t record_bound = 512;
// Tells the keeper that its script has begun its last step.
constexpr int last_step_begun = SIGUSR1;

const std::string& boot_id() {
  static std::string const boot = [] {
    auto id = read_bounded("/proc/sys/kernel/random/boot_id", 64);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }();
  return boot;
}

// A process of this boot as no other is: its pid and its start time (a pid
// used again does not share it).
struct process {
  pid_t pid = 0;
  std::string start;  // clock ticks since the boot; empty for none
};

bool same(const process& a, const process& b) { return a.pid == b.pid && !a.start.empty() && a.start == b.start; }

// The process at the pid now; without a start time when there is none, or
// only what is left of one that has ended.
process process_of(pid_t pid) {
  auto const fields = stat_fields(pid);
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return {pid, {}};
  return {pid, fields[19]};  // field 22, the start time
}

bool alive(const process& p) { return p.pid > 0 && !p.start.empty() && same(process_of(p.pid), p); }

pid_t parent_of(pid_t pid) {
  auto const fields = stat_fields(pid);
  return fields.size() < 2 ? 0 : static_cast<pid_t>(std::atol(fields[1].c_str()));  // field 4
}

// Why the name an install script gives its installation (the variable's
// value, null when it is unset) names none, for the step's line; empty when
// it is a name. A name without its word ("-<pid>": the script's shell drew
// no random word) is none: only the shell's pid would tell it from another.
std::string unnamed_why(const char* named) {
  std::string const variable = kInstallationVariable;
  if (named == nullptr) return "its install script sets no " + variable;
  std::string const text = named;
  if (text.empty() || text.front() == '-') {
    return "the " + variable + " its install script sets lacks its random word, which the script's shell reads from "
           "/proc/sys/kernel/random/uuid";
  }
  if (text.size() > installation_bound) {
    return "the " + variable + " its install script sets is longer than " + std::to_string(installation_bound) +
           " bytes";
  }
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7f) return "the " + variable + " its install script sets holds a blank or a byte that is no "
                                      "printable ASCII";
  }
  return {};
}

// The name an install script gives its installation, from this step's
// environment; empty when it names none (unnamed_why).
std::string named_installation() {
  const char* named = std::getenv(kInstallationVariable);
  return unnamed_why(named).empty() ? std::string(named) : std::string();
}

// What a file records of an installation: a digest of its name, which
// tells the installation from others and lets no one who reads it carry the
// name.
std::string mark_of(const std::string& installation) { return text_sha256(installation); }

// The entry of a process's environment that names the installation, between
// the zero bytes that end the entry before it and the entry itself.
std::string entry_of(const std::string& installation) {
  std::string entry(1, '\0');
  entry.append(kInstallationVariable).append("=").append(installation).push_back('\0');
  return entry;
}

std::string environment_of(pid_t pid) {
  return std::string(1, '\0') + read_bounded("/proc/" + std::to_string(pid) + "/environ", environment_bound);
}

// Whether the process was started with the installation's name: each
// process that a script starts, after the line that names it, does.
bool carries(pid_t pid, const std::string& entry) { return environment_of(pid).find(entry) != std::string::npos; }

// The name of the installation a process was started with; empty for none.
std::string carried_installation(pid_t pid) {
  auto const environment = environment_of(pid);
  std::string entry(1, '\0');
  entry.append(kInstallationVariable).append("=");
  auto const at = environment.find(entry);
  if (at == std::string::npos) return {};
  auto const begin = at + entry.size();
  return environment.substr(begin, environment.find('\0', begin) - begin);
}

// Whether a process is the machine's, as an installation's steps are: run by
// root (or by the installing user), really and effectively. A program with
// the set-user-id bit that another user runs is that user's.
bool the_machines(pid_t pid) {
  uid_t real = 0;
  uid_t effective = 0;
  if (!process_users(pid, real, effective)) return false;
  auto const ours = [](uid_t uid) { return uid == 0 || uid == installing_user(); };
  return ours(real) && ours(effective);
}

pid_t session_of(pid_t pid) {
  auto const fields = stat_fields(pid);
  return fields.size() < 4 ? 0 : static_cast<pid_t>(std::atol(fields[3].c_str()));  // field 6
}

// Every process but this one that carries the installation's name and is
// one of the installation's own: the machine's, or one of its script's
// session (which only what the script started can join). A process of
// another user that carries the name, whoever told it the name, holds
// nothing.
std::vector<pid_t> carriers(const std::string& mark, pid_t session) {
  std::vector<pid_t> found;
  each_process([&](pid_t pid) {
    if (!the_machines(pid) && (session <= 0 || session_of(pid) != session)) return true;
    auto const name = carried_installation(pid);
    if (!name.empty() && mark_of(name) == mark) found.push_back(pid);
    return true;
  });
  return found;
}

// The shell that named the installation: the nearest ancestor of this step
// that does not carry the name, since the shell set it after its own start
// and everything it started since carries it. None when no ancestor is so.
process script_shell(const std::string& installation) {
  auto const entry = entry_of(installation);
  pid_t pid = ::getppid();
  for (int looked = 0; pid > 1 && looked < ancestors_looked_at; ++looked) {
    if (!carries(pid, entry)) return process_of(pid);
    pid = parent_of(pid);
  }
  return {};
}

// The installation this step belongs to, its script's shell and session,
// as no other process is: looked up once, since none of them changes while
// the step runs, and a wait for the lock asks again and again.
struct step_identities {
  std::string installation;  // empty: none is named
  std::string mark;          // what files record of it
  process shell;
  pid_t session = 0;
};

const step_identities& identities() {
  static step_identities const found = [] {
    auto const installation = named_installation();
    if (installation.empty()) return step_identities{};
    return step_identities{installation, mark_of(installation), script_shell(installation), ::getsid(0)};
  }();
  return found;
}

// What the lock file records of its holder: whether it is at work ("live",
// "done" once it has ended, the file's modification time then being its
// end), the mark of the installation it holds the lock for (never its
// name), and what stands for it in the boot it runs in: its script's shell,
// while that may start a further step, the keeper, which is told when the
// script's last step begins, and the script's session.
//   live <installation's mark>
//   <boot id> <shell pid> <its start or -> <keeper pid> <its start or -> <session>
struct record {
  bool live = false;
  std::string mark;
  std::string boot;
  process shell;
  process keeper;
  pid_t session = 0;
};

std::string text_of(const record& r) {
  auto const field = [](const process& p) { return std::to_string(p.pid) + " " + (p.start.empty() ? "-" : p.start); };
  return std::string(r.live ? "live " : "done ") + r.mark + "\n" + r.boot + " " + field(r.shell) + " " +
         field(r.keeper) + " " + std::to_string(r.session) + "\n";
}

record read_record(int fd) {
  char buffer[record_bound];
  ssize_t const n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return {};
  std::istringstream in(std::string(buffer, static_cast<std::size_t>(n)));
  record r;
  std::string state;
  in >> state >> r.mark >> r.boot >> r.shell.pid >> r.shell.start >> r.keeper.pid >> r.keeper.start >> r.session;
  if (!in || (state != "live" && state != "done")) return {};  // none, or an older helper's
  for (auto* p : {&r.shell, &r.keeper}) {
    if (p->start == "-") p->start.clear();
  }
  r.live = state == "live";
  return r;
}

void write_record(int fd, const record& r) {
  if (::ftruncate(fd, 0) != 0) return;
  auto const text = text_of(r);
  [[maybe_unused]] auto const written = ::pwrite(fd, text.data(), text.size(), 0);
}

// The holder has ended: its record's first word becomes "done", in place.
void mark_done(int fd) { [[maybe_unused]] auto const written = ::pwrite(fd, "done", 4, 0); }

bool in_this_boot(const record& r) { return !r.boot.empty() && r.boot == boot_id(); }

bool is_mine(const record& r) { return r.live && r.mark == identities().mark; }

// Whether the installation a record names may still be at work: a process
// that carries its name lives, or its shell does and may start a further
// step. A shell that runs this step's own script now has moved on: a shell
// runs one script's lines after another's, never two at once.
bool at_work(const record& r) {
  if (!r.live || !in_this_boot(r) || r.mark.empty()) return false;
  if (!carriers(r.mark, r.session).empty()) return true;
  return alive(r.shell) && !same(r.shell, identities().shell);
}

// Tells a record's keeper that no further step of its script starts.
void tell_keeper(const record& r) {
  if (!in_this_boot(r) || r.keeper.pid <= 0 || r.keeper.start.empty()) return;
  int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, r.keeper.pid, 0));
  if (pidfd < 0) return;
  if (same(process_of(r.keeper.pid), r.keeper)) ::syscall(SYS_pidfd_send_signal, pidfd, last_step_begun, nullptr, 0);
  ::close(pidfd);
}

// Only the lock of the machine's installations is taken, and only a file
// that no one else may open: what it records decides whose the lock is, and
// whoever can open it can hold it (a descriptor for reading is enough for
// flock). Its folder, the suite's data folder, stands ready (its step made
// it so: nothing of another user's is left in it) and is open at folder_fd;
// the lock is opened in it, never through a link and never blocking. What
// stands at its name and is no file (a FIFO, a device, a socket) is no
// installation's lock, as no step ever takes one: it goes, said, and the
// lock is made anew.
int open_lock(int folder_fd, const std::filesystem::path& lock_file) {
  auto const name = lock_file.filename().string();
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) {
      say("cannot remove " + std::string(hvx::platform::kind_of_entry(st.st_mode)) + " of uid " + std::to_string(st.st_uid) +
          " in place of the installation's lock " + lock_file.string() + ": " + std::strerror(errno));
      return -1;
    }
    tell(std::string(hvx::platform::kind_of_entry(st.st_mode)) + " of uid " + std::to_string(st.st_uid) +
         " stood in place of the installation's lock " + lock_file.string() + ": it is removed and the lock made anew");
  }
  int const fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int const error = fd < 0 ? errno : EINVAL;
    say("cannot open the installation's lock " + lock_file.string() + ": " + std::strerror(error) +
        (fd >= 0 ? " (it is " + std::string(hvx::platform::kind_of_entry(st.st_mode)) + " of uid " + std::to_string(st.st_uid) + ")"
                 : std::string()));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  uid_t const owner = installing_user();
  std::string refusal;
  if (st.st_uid != owner) {
    refusal = "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(owner);
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    refusal = "others may write it";
  } else if (st.st_mode & (S_IRGRP | S_IROTH)) {
    refusal = "others may read it";
  }
  if (!refusal.empty()) {
    say("the installation's lock " + lock_file.string() + " is refused: " + refusal);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

enum class acquired { taken, this_installations, failed };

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

// A wait for another installation: said once, the first time it lasts.
struct waiting {
  bool told = false;
  bool keeper_told = false;
  void tell_once() {
    if (!told) tell(kWaitingForAnotherInstallation);
    told = true;
  }
};

// While the lock is held: whether it is this installation's own. When its
// holder's shell runs this step's script now, the holder's script has
// ended its lines, and its keeper is told so, once.
bool look(int fd, waiting& wait) {
  auto const r = read_record(fd);
  if (is_mine(r)) return true;
  if (!wait.keeper_told && r.live && in_this_boot(r) && same(r.shell, identities().shell)) {
    tell_keeper(r);
    wait.keeper_told = true;
  }
  return false;
}

// Waits for the lock while another installation holds it, saying so once
// the wait is more than a script's end. Whose the lock is is looked at
// again and again: a step never waits for the lock that its own keeper
// holds.
acquired take(int fd, waiting& wait) {
  auto const quiet_until = std::chrono::steady_clock::now() + quiet_wait;
  while (std::chrono::steady_clock::now() < quiet_until) {
    if (try_lock(fd)) return acquired::taken;
    if (errno != EWOULDBLOCK) break;
    if (look(fd, wait)) return acquired::this_installations;
    std::this_thread::sleep_for(quiet_step);
  }
  wait.tell_once();
  owner_looks const looks;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      say(std::string("cannot take the installation's lock: ") + std::strerror(errno));
      return acquired::failed;
    }
    if (look(fd, wait)) return acquired::this_installations;
  }
  return acquired::taken;
}

// The lock for this step's installation: taken on the descriptor (waiting
// while another installation holds it), or found held for this installation
// already. A lock that is free while the installation it records is still
// at work (its keeper was ended before its steps were) is held here until
// they have ended, so that no step of another installation runs meanwhile.
acquired acquire(int fd) {
  waiting wait;
  acquired got = acquired::taken;
  if (!try_lock(fd)) {
    if (errno == EWOULDBLOCK && is_mine(read_record(fd))) return acquired::this_installations;
    got = take(fd, wait);
  }
  if (got != acquired::taken) return got;
  auto const left = read_record(fd);
  if (!is_mine(left) && at_work(left)) {
    wait.tell_once();
    while (at_work(left)) std::this_thread::sleep_for(owner_look);
  }
  return acquired::taken;
}

// Until no process that carries the installation's name is left: each one
// found is waited for, and what it may have started meanwhile is looked
// for again, until two looks in a row find none.
void wait_for_carriers(const std::string& mark, pid_t session) {
  for (int quiet = 0; quiet < 2;) {
    auto const pids = carriers(mark, session);
    if (pids.empty()) {
      ++quiet;
      continue;
    }
    quiet = 0;
    std::vector<pollfd> ends;
    bool gone = false;
    for (pid_t const pid : pids) {
      int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) {
        gone = true;
      } else {
        ends.push_back({pidfd, POLLIN, 0});
      }
    }
    if (!gone && !ends.empty()) {
      while (::poll(ends.data(), ends.size(), -1) < 0 && errno == EINTR) {
      }
    }
    for (auto const& end : ends) ::close(end.fd);
  }
}

// The process that keeps the lock for the installation: it holds nothing of
// the script's but the lock (no stream the installer reads, no working
// folder in its image). It waits until no further step of the script can
// start (its shell has ended, or the script's last step has begun and said
// so) and then until no process of the script is left, whatever ended its
// shell: a step or a tar that runs on after its shell was killed keeps the
// lock. Then its record says that it is done.
[[noreturn]] void keep(int fd, const step_identities& self, const sigset_t& told) {
  auto const& shell = self.shell;
  for (int stream = 0; stream < 3; ++stream) ::close(stream);
  [[maybe_unused]] int const moved = ::chdir("/");
  int const told_fd = ::signalfd(-1, &told, SFD_CLOEXEC);
  int const shell_fd = shell.pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, shell.pid, 0)) : -1;
  if (shell_fd >= 0 && alive(shell)) {
    pollfd until[2] = {{shell_fd, POLLIN, 0}, {told_fd, POLLIN, 0}};
    while (::poll(until, 2, -1) < 0 && errno == EINTR) {
    }
  }
  wait_for_carriers(self.mark, self.session);
  mark_done(fd);
  ::_exit(0);
}

void say_unnamed() {
  say("no installation is named for this step (" + unnamed_why(std::getenv(kInstallationVariable)) +
      "): nothing is done");
}

}  // namespace

std::string this_installation_mark() { return identities().mark; }

bool is_this_installation(const std::string& recorded) {
  return !recorded.empty() && recorded == identities().mark;
}

bool installation_lock::hold_for_script(int folder_fd, const std::filesystem::path& lock_file) {
  auto const& self = identities();
  if (self.installation.empty()) {
    say_unnamed();
    return false;
  }
  int const fd = open_lock(folder_fd, lock_file);
  if (fd < 0) return false;
  auto const got = acquire(fd);
  if (got != acquired::taken) {
    ::close(fd);
    return got == acquired::this_installations;  // kept already by this installation's keeper
  }
  record r{true, self.mark, boot_id(), self.shell, {}, self.session};
  write_record(fd, r);
  // The keeper reads the signal that its script's last step sends when it
  // looks for it: blocked until then, none is lost.
  sigset_t told;
  sigemptyset(&told);
  sigaddset(&told, last_step_begun);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &told, &before);
  pid_t const keeper = ::fork();
  if (keeper == 0) keep(fd, self, told);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (keeper < 0) {
    say(std::string("cannot keep the installation's lock: ") + std::strerror(errno));
    mark_done(fd);
    ::close(fd);
    return false;
  }
  // The keeper waits for this step, which carries the installation's name,
  // so it is still there to be named.
  r.keeper = process_of(keeper);
  write_record(fd, r);
  ::close(fd);
  return true;
}

installation_lock::installation_lock(int folder_fd, const std::filesystem::path& lock_file) {
  auto const& self = identities();
  if (self.installation.empty()) {
    say_unnamed();
    return;
  }
  fd_ = open_lock(folder_fd, lock_file);
  if (fd_ < 0) return;
  auto const got = acquire(fd_);
  held_ = got != acquired::failed;
  if (got == acquired::taken) {
    // Held by this step for its whole run; it is its script's last, so no
    // shell stands for it.
    write_record(fd_, record{true, self.mark, boot_id(), {}, {}, self.session});
    return;
  }
  // Kept by the keeper that this script's set-aside left, which learns that
  // the script's last step has begun: it ends with this step's end, not its
  // shell's.
  if (got == acquired::this_installations) tell_keeper(read_record(fd_));
  ::close(fd_);
  fd_ = -1;
}

installation_lock::~installation_lock() {
  if (fd_ < 0) return;
  mark_done(fd_);
  ::close(fd_);
}

}  // namespace hvx::installer::helper
