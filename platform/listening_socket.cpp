// See listening_socket.h.
#include "platform/listening_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hvx::platform {

listening_result listen_under_name(int fd, const std::string& path, mode_t mode, int backlog) {
  listening_result result;
  const auto failed = [&result](const char* step) {
    result.error = errno;
    result.step = step;
    return result;
  };
  // The name beside it is this process's own, so that two listeners starting at once never
  // take each other's.
  const std::string bound = path + "." + std::to_string(::getpid()) + ".new";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || bound.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return failed("name");
  }
  std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
  // Left by a listener of the same process id that was killed.
  struct stat st {};
  if (::lstat(bound.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(bound.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed("bind");
  const auto failed_after_bind = [&](const char* step) {
    const int error = errno;
    ::unlink(bound.c_str());
    errno = error;
    return failed(step);
  };
  if (::chmod(bound.c_str(), mode) != 0) return failed_after_bind("chmod");
  if (::listen(fd, backlog) != 0) return failed_after_bind("listen");
  if (::lstat(bound.c_str(), &st) != 0) return failed_after_bind("rename");
  if (::rename(bound.c_str(), path.c_str()) != 0) return failed_after_bind("rename");
  result.inode = st.st_ino;
  return result;
}

}  // namespace hvx::platform
