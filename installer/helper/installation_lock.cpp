// One installation at a time; see installation_lock.h.
#include "installer/helper/installation_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "installer/helper/lines.h"

namespace hvx::installer::helper {

namespace {

// A script that has just ended lets go of the lock at once; only a wait
// beyond this is one for another installation.
constexpr auto quiet_wait = std::chrono::seconds(2);
constexpr auto quiet_step = std::chrono::milliseconds(50);
constexpr char waiting_line[] = "another installation is at work on the suite: this one waits for its end";

// The script: its process group and the start time of the group's first
// process, which a pid used again does not share.
std::string script_identity() {
  pid_t const group = ::getpgrp();
  std::string start = "0";
  std::string const file = "/proc/" + std::to_string(group) + "/stat";
  int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[1024];
    ssize_t const n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) {
      std::string const stat(buffer, static_cast<std::size_t>(n));
      // The 22nd field, counted after the command's closing parenthesis (field 2).
      auto at = stat.rfind(')');
      for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
      if (at != std::string::npos) start = stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
    }
  }
  return std::to_string(group) + " " + start;
}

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
  return fd;
}

std::string owner(int fd) {
  char buffer[64];
  ssize_t const n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void own(int fd, const std::string& identity) {
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] auto const written = ::pwrite(fd, identity.data(), identity.size(), 0);
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Waits for the lock, saying so when another script keeps it.
bool take(int fd) {
  auto const quiet_until = std::chrono::steady_clock::now() + quiet_wait;
  while (std::chrono::steady_clock::now() < quiet_until) {
    if (try_lock(fd)) return true;
    if (errno != EWOULDBLOCK) break;
    std::this_thread::sleep_for(quiet_step);
  }
  tell(waiting_line);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    say(std::string("cannot take the installation's lock: ") + std::strerror(errno));
    return false;
  }
  return true;
}

enum class acquired { taken, this_scripts, failed };

// The lock for this step's script: taken on the descriptor (waiting while
// another script holds it) and marked as the script's, or found held by this
// script already.
acquired acquire(int fd) {
  std::string const me = script_identity();
  if (!try_lock(fd)) {
    if (errno == EWOULDBLOCK && owner(fd) == me) return acquired::this_scripts;
    if (!take(fd)) return acquired::failed;
  }
  own(fd, me);
  return acquired::taken;
}

// The process that keeps the lock for the script: it holds nothing of the
// script's but the lock (no stream the installer reads, no working folder
// in its image) and waits for the script's shell to end.
[[noreturn]] void keep_for(pid_t shell) {
  for (int stream = 0; stream < 3; ++stream) ::close(stream);
  [[maybe_unused]] int const moved = ::chdir("/");
  int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
  }
  ::_exit(0);
}

}  // namespace

bool installation_lock::hold_for_script(const std::filesystem::path& lock_file) {
  int const fd = open_lock(lock_file);
  if (fd < 0) return false;
  auto const got = acquire(fd);
  if (got != acquired::taken) {
    ::close(fd);
    return got == acquired::this_scripts;  // kept already by this script's keeper
  }
  pid_t const keeper = ::fork();
  if (keeper == 0) keep_for(::getpgrp());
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
