// A preloaded library for tests: cuts a program off before one of the calls
// that change the file system, as a power cut would, or makes that call fail.
// It counts in the processes of one program only (CADRO_CUT_PROGRAM, the
// file name of the running image; with CADRO_CUT_STEP also its first
// argument), the calls whose "<call> <path>" holds CADRO_CUT_MATCH when that
// is set (ends with it, when it ends with "$"). Each counted call is recorded, one line, in CADRO_CUT_RECORD when
// set. Before the CADRO_CUT_AT-th (from 1) it writes "<pid> <call> <path>"
// into CADRO_CUT_REACHED and then, by CADRO_CUT_HOW:
//   "kill"  SIGKILL to its whole process group, every process at once;
//   "hold"  waits, for the test to kill whatever it wants, or until the
//           file CADRO_CUT_RELEASE names stands, and then makes the call;
//   a number: the call fails with that errno, doing nothing.
// A second rule (CADRO_CUT_MATCH_2, CADRO_CUT_AT_2, CADRO_CUT_HOW_2) counts
// on its own, for a second failure in the same run. Every other call goes
// straight to the kernel. A spawn ("posix_spawn <file>", posix_spawnp) is
// counted once its child runs: held, the caller learns its pid only once
// released, as a caller descheduled right after its spawn would.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testing/open_interposition.h"

namespace {

struct rule {
  std::string match;
  long at = 0;
  long counted = 0;
  std::string how;
};

struct probe {
  bool active = false;
  rule rules[2];
  std::string record;
  std::string reached;
  std::string release;
};

std::string read_small(const char* file) {
  char buffer[4096];
  int const fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, file, O_RDONLY | O_CLOEXEC, 0));
  if (fd < 0) return {};
  ssize_t const n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

probe& the_probe() {
  static probe p = [] {
    probe made;
    const char* program = std::getenv("CADRO_CUT_PROGRAM");
    if (!program) return made;
    char image[4096];
    ssize_t const length = ::readlink("/proc/self/exe", image, sizeof image - 1);
    if (length <= 0) return made;
    image[length] = '\0';
    const char* name = std::strrchr(image, '/');
    if (std::strcmp(name ? name + 1 : image, program) != 0) return made;
    if (const char* step = std::getenv("CADRO_CUT_STEP")) {
      std::string const arguments = read_small("/proc/self/cmdline");
      auto const first = arguments.find('\0');
      if (first == std::string::npos || arguments.c_str() + first + 1 != std::string(step)) return made;
    }
    made.active = true;
    for (int i = 0; i < 2; ++i) {
      std::string const suffix = i == 0 ? "" : "_2";
      auto& r = made.rules[i];
      if (const char* match = std::getenv(("CADRO_CUT_MATCH" + suffix).c_str())) r.match = match;
      if (const char* at = std::getenv(("CADRO_CUT_AT" + suffix).c_str())) r.at = std::strtol(at, nullptr, 10);
      if (const char* how = std::getenv(("CADRO_CUT_HOW" + suffix).c_str())) r.how = how;
    }
    if (const char* record = std::getenv("CADRO_CUT_RECORD")) made.record = record;
    if (const char* reached = std::getenv("CADRO_CUT_REACHED")) made.reached = reached;
    if (const char* release = std::getenv("CADRO_CUT_RELEASE")) made.release = release;
    return made;
  }();
  return p;
}

void append(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  int const fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd < 0) return;
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::string fd_path(int fd) {
  char target[4096];
  std::string const link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t const length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : link;
}

// The path a call of the folder's descriptor reaches: a relative name joined to the folder's path,
// so that a rule names a file that a program renames or a folder it makes alike whether it calls
// it by path or through the folder. (Opens and removals keep the name they were given: a rule may
// count tar's relative ones.)
std::string at_path(int dir, const char* path) {
  if (path == nullptr) return {};
  if (dir == AT_FDCWD || path[0] == '/') return path;
  return fd_path(dir) + "/" + path;
}

bool matches(const std::string& line, const std::string& match) {
  if (match.back() != '$') return line.find(match) != std::string::npos;
  std::size_t const length = match.size() - 1;
  return line.size() >= length && line.compare(line.size() - length, length, match, 0, length) == 0;
}

// The calls of a program's threads are counted one at a time.
pthread_mutex_t counting = PTHREAD_MUTEX_INITIALIZER;

struct counting_lock {
  counting_lock() { pthread_mutex_lock(&counting); }
  ~counting_lock() { pthread_mutex_unlock(&counting); }
};

// 0 to make the call, else the errno it fails with.
int before(const char* call, const std::string& path) {
  auto& p = the_probe();
  if (!p.active) return 0;
  counting_lock const one_at_a_time;
  int const saved = errno;
  std::string const line = std::string(call) + " " + path;
  int error = 0;
  bool recorded = false;
  for (auto& r : p.rules) {
    if (!r.match.empty() && !matches(line, r.match)) continue;
    if (!recorded && &r == &p.rules[0]) append(p.record, line + "\n");
    recorded = true;
    if (++r.counted != r.at) continue;
    append(p.reached, std::to_string(::getpid()) + " " + line + "\n");
    if (r.how == "kill") {
      ::kill(0, SIGKILL);
      for (;;) ::pause();
    }
    if (r.how == "hold") {
      while (p.release.empty() || ::access(p.release.c_str(), F_OK) != 0) ::usleep(20000);
      continue;
    }
    if (error == 0) error = std::atoi(r.how.c_str());
  }
  errno = saved;
  return error > 0 ? error : 0;
}

// The function the program would have called.
template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
#define CALL_ON(name, ...) next<decltype(&name)>(#name)(__VA_ARGS__)

long refused(int error) {
  errno = error;
  return -1;
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

}  // namespace

int hvx::testing::preload::open_at(int dir, const char* path, int flags, mode_t mode) {
  if (writes(flags)) {
    if (int const error = before("open", path ? path : "")) return static_cast<int>(refused(error));
  }
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

extern "C" {

int creat(const char* path, mode_t mode) {
  return hvx::testing::preload::open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (int const error = before("renameat2", std::string(from) + " " + to)) return static_cast<int>(refused(error));
  return CALL_ON(renameat2, from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (int const error = before("rename", at_path(from_dir, from) + " " + at_path(to_dir, to))) {
    return static_cast<int>(refused(error));
  }
  return CALL_ON(renameat, from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) {
  if (int const error = before("rename", std::string(from) + " " + to)) return static_cast<int>(refused(error));
  return CALL_ON(rename, from, to);
}

int unlinkat(int dir, const char* path, int flags) {
  if (int const error = before("unlink", path)) return static_cast<int>(refused(error));
  return CALL_ON(unlinkat, dir, path, flags);
}

int unlink(const char* path) {
  if (int const error = before("unlink", path)) return static_cast<int>(refused(error));
  return CALL_ON(unlink, path);
}

int rmdir(const char* path) {
  if (int const error = before("unlink", path)) return static_cast<int>(refused(error));
  return CALL_ON(rmdir, path);
}

int remove(const char* path) {
  if (int const error = before("unlink", path)) return static_cast<int>(refused(error));
  return CALL_ON(remove, path);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  if (int const error = before("mkdir", at_path(dir, path))) return static_cast<int>(refused(error));
  return CALL_ON(mkdirat, dir, path, mode);
}

int mkdir(const char* path, mode_t mode) {
  if (int const error = before("mkdir", path)) return static_cast<int>(refused(error));
  return CALL_ON(mkdir, path, mode);
}

int symlinkat(const char* target, int dir, const char* path) {
  if (int const error = before("symlink", path)) return static_cast<int>(refused(error));
  return CALL_ON(symlinkat, target, dir, path);
}

int symlink(const char* target, const char* path) {
  if (int const error = before("symlink", path)) return static_cast<int>(refused(error));
  return CALL_ON(symlink, target, path);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (int const error = before("link", to)) return static_cast<int>(refused(error));
  return CALL_ON(linkat, from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  if (int const error = before("link", to)) return static_cast<int>(refused(error));
  return CALL_ON(link, from, to);
}

int chmod(const char* path, mode_t mode) {
  if (int const error = before("chmod", path)) return static_cast<int>(refused(error));
  return CALL_ON(chmod, path, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  if (int const error = before("chmod", path)) return static_cast<int>(refused(error));
  return CALL_ON(fchmodat, dir, path, mode, flags);
}

int fchmod(int fd, mode_t mode) {
  if (int const error = before("chmod", fd_path(fd))) return static_cast<int>(refused(error));
  return CALL_ON(fchmod, fd, mode);
}

int ftruncate(int fd, off_t length) {
  if (int const error = before("truncate", fd_path(fd))) return static_cast<int>(refused(error));
  return CALL_ON(ftruncate, fd, length);
}

int fsync(int fd) {
  if (int const error = before("fsync", fd_path(fd))) return static_cast<int>(refused(error));
  return CALL_ON(fsync, fd);
}

int fdatasync(int fd) {
  if (int const error = before("fsync", fd_path(fd))) return static_cast<int>(refused(error));
  return CALL_ON(fdatasync, fd);
}

int syncfs(int fd) {
  if (int const error = before("syncfs", fd_path(fd))) return static_cast<int>(refused(error));
  return CALL_ON(syncfs, fd);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  int const spawned = CALL_ON(posix_spawnp, pid, file, actions, attributes, argv, envp);
  if (spawned == 0) before("posix_spawn", file);  // its child runs: only a hold applies
  return spawned;
}

}  // extern "C"
