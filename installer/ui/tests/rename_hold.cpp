// A preloaded library for tests: holds one rename at a gate. With
// CADRO_TEST_HOLD_RENAME="<from name>:<to name>" and CADRO_TEST_HOLD_GATE
// naming a folder, a rename (rename, renameat, renameat2) of an entry named
// <from name> to one named <to name> first leaves "<gate>/rename.reached" and
// waits until "<gate>/rename.open" exists. Every rename then goes straight to
// the kernel.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string name_of(const char* path) {
  if (path == nullptr) return {};
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto const slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

void hold_if_asked(const char* from, const char* to) {
  const char* asked = std::getenv("CADRO_TEST_HOLD_RENAME");
  const char* gate = std::getenv("CADRO_TEST_HOLD_GATE");
  if (asked == nullptr || gate == nullptr) return;
  std::string const pair = asked;
  auto const colon = pair.find(':');
  if (colon == std::string::npos || name_of(from) != pair.substr(0, colon) || name_of(to) != pair.substr(colon + 1)) {
    return;
  }
  int const saved = errno;
  std::string const reached = std::string(gate) + "/rename.reached";
  std::string const open = std::string(gate) + "/rename.open";
  int const fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd >= 0) ::close(fd);
  struct stat st {};
  while (::stat(open.c_str(), &st) != 0) ::usleep(20000);
  errno = saved;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  hold_if_asked(from, to);
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  hold_if_asked(from, to);
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  hold_if_asked(from, to);
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
