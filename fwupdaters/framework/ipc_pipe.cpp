// See ipc_pipe.h.
#include "fwupdaters/framework/ipc_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fwupdaters/framework/updater.h"

namespace hvx {

std::string errno_to_string() {
  char buffer[256] = {};
  // The GNU form returns the text, which may or may not be the buffer.
  return ::strerror_r(errno, buffer, sizeof buffer);
}

int posix_fileno(FILE* stream) { return ::fileno(stream); }
int posix_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }
int posix_dup(int fd) { return ::dup(fd); }
int posix_dup2(int fd, int target) { return ::dup2(fd, target); }
int posix_close(int fd) { return ::close(fd); }
FILE* posix_fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }

namespace {

int parse_descriptor(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    throw updater_exception("wrong file descriptor " + text);
  }
  return static_cast<int>(value);
}

}  // namespace

ipc_pipe::ipc_pipe(const std::string& descriptor) : m_fd(parse_descriptor(descriptor)) {}

ipc_pipe::ipc_pipe(ipc_pipe&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

ipc_pipe::~ipc_pipe() {
  if (m_fd >= 0) ::close(m_fd);
}

void ipc_pipe::close() {
  if (m_fd < 0) return;
  while (::close(m_fd) != 0) {
    if (errno != EINTR) throw updater_exception("pipe close " + errno_to_string());
  }
  m_fd = -1;
}

std::size_t ipc_write_pipe::write(const std::string& text) {
  // A line goes out whole: a write cut short by a signal carries on with the rest.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(m_fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw updater_exception("pipe write " + errno_to_string());
    }
    written += static_cast<std::size_t>(count);
  }
  return written;
}

void ipc_write_pipe::move_off_standard_streams() {
  if (m_fd < 0) return;
  const int moved = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return;
  // The parent's descriptor stays only where it is a standard stream the capture replaces.
  if (m_fd > 2) ::close(m_fd);
  m_fd = moved;
}

int ipc_read_pipe::read(char* buffer, int size) {
  for (;;) {
    const ssize_t count = ::read(m_fd, buffer, static_cast<std::size_t>(size));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw updater_exception("pipe read " + errno_to_string());
    }
    if (count == 0) return -1;
    if (count > INT_MAX) throw updater_exception("unexpected pipe read count " + std::to_string(count));
    return static_cast<int>(count);
  }
}

bool ipc_read_pipe::available() const {
  if (m_fd < 0) return false;  // poll would skip it and report nothing
  for (;;) {
    pollfd p{m_fd, 0, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw updater_exception("pipe available " + errno_to_string());
    }
    // poll reports only hang-up, error and a closed descriptor when no event is asked for.
    return ready == 0;
  }
}

namespace {

std::mutex& flush_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& flush_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void set_watchdog_flush_hook(std::function<void()> hook) {
  std::lock_guard lock(flush_hook_mutex());
  flush_hook() = std::move(hook);
}

void end_process_after_parent_left() {
  {
    std::lock_guard lock(flush_hook_mutex());
    try {
      if (flush_hook()) flush_hook()();
    } catch (...) {
    }
  }
  ::_exit(1);
}

ipc_watchdog::ipc_watchdog(const std::string& descriptor) {
  auto pipe = std::make_shared<ipc_read_pipe>(descriptor);
  const auto refused =
      start_framework_thread(m_thread, [this, pipe] { loop(std::move(*pipe)); }, "the watch of the parent's pipe");
  if (!refused.empty()) throw no_thread_exception(refused);
}

ipc_watchdog::~ipc_watchdog() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_condition.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void ipc_watchdog::loop(ipc_read_pipe pipe) {
  bool parent_gone = false;
  {
    std::unique_lock lock(m_mutex);
    try {
      while (!m_condition.wait_for(lock, std::chrono::milliseconds(200),
                                   [&] { return m_stop || !pipe.available(); })) {
      }
      parent_gone = !m_stop;
    } catch (...) {
      // A pipe that cannot even be polled is a parent that cannot be watched.
      parent_gone = true;
    }
  }
  if (parent_gone) end_process_after_parent_left();
}

}  // namespace hvx
