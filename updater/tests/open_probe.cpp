// A preloaded library for tests: records every open of the process it is
// loaded into, one line each in the file that CADRO_OPEN_PROBE names:
// "<flags in hex> <path>", and for an open through "/proc/self/fd/N" also
// " -> <the file it names>". The opens themselves go straight to the kernel.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/testing/open_interposition.h"

namespace {

int log_fd() {
  static int fd = [] {
    const char* file = std::getenv("CADRO_OPEN_PROBE");
    if (!file) return -1;
    return static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  }();
  return fd;
}

void record(const char* path, int flags) {
  int const fd = log_fd();
  if (fd < 0 || !path) return;
  int const saved = errno;
  char line[8192];
  int n = std::snprintf(line, sizeof line, "%x %s", static_cast<unsigned>(flags), path);
  if (n > 0 && std::strncmp(path, "/proc/self/fd/", 14) == 0 && n < static_cast<int>(sizeof line) - 8) {
    char target[4096];
    ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length > 0) {
      target[length] = '\0';
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " -> %s", target);
    }
  }
  if (n > 0 && n < static_cast<int>(sizeof line) - 1) {
    line[n++] = '\n';
    [[maybe_unused]] auto written = ::write(fd, line, static_cast<std::size_t>(n));
  }
  errno = saved;
}

}  // namespace

int hvx::testing::preload::open_at(int dir, const char* path, int flags, mode_t mode) {
  record(path, flags);
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}
