// Replacing the process image; see process_image.h.
#include "platform/process_image.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace hvx::platform {

namespace {

// Every descriptor from 3 on is marked close-on-exec: a failed exec leaves
// them working, a successful one closes them.
int mark_descriptors_close_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
  long const limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return 0;
}

}  // namespace

int replace_process_image(int program_fd, const std::string& name) {
  mark_descriptors_close_on_exec();
  int const program_flags = ::fcntl(program_fd, F_GETFD);
  if (program_flags < 0) return errno;
  // A script's interpreter opens the program again through /dev/fd.
  ::fcntl(program_fd, F_SETFD, program_flags & ~FD_CLOEXEC);

  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction saved_pipe {};
  ::sigaction(SIGPIPE, &default_action, &saved_pipe);
  sigset_t none, saved_mask;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &saved_mask);

  char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};
  ::fexecve(program_fd, argv, environ);
  int const error = errno;

  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  ::fcntl(program_fd, F_SETFD, program_flags);
  return error;
}

}  // namespace hvx::platform
