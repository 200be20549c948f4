// See pipe_channel.h.
#include "common/ipc/transport/pipe_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/ipc/transport/process_signals.h"
#include "common/util/crypto.h"
#include "common/util/log.h"

namespace hvx::ipc {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

pipe_channel::pipe_channel(int read_fd, int write_fd, int stop_read_fd, int stop_write_fd)
    : read_fd_(read_fd), write_fd_(write_fd), stop_read_fd_(stop_read_fd), stop_write_fd_(stop_write_fd) {}

pipe_channel::~pipe_channel() { close(); }

std::unique_ptr<pipe_channel> pipe_channel::create() {
  int data[2];
  if (::pipe2(data, O_CLOEXEC) != 0) {
    log_error("data_fd creation error [%s]\n", hvx::util::errno_text().c_str());
    return nullptr;
  }
  auto channel = create_from_fds(data[0], data[1]);
  if (!channel) {
    ::close(data[0]);
    ::close(data[1]);
  }
  return channel;
}

std::unique_ptr<pipe_channel> pipe_channel::create_from_fds(int read_fd, int write_fd) {
  // A peer that has gone must come back as a failed write, not end the process.
  ignore_sigpipe();
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    log_error("stop_fd creation error [%s]\n", hvx::util::errno_text().c_str());
    return nullptr;
  }
  // Adopted descriptors are meant for this process only, not for its children.
  for (int fd : {read_fd, write_fd}) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return std::unique_ptr<pipe_channel>(new pipe_channel(read_fd, write_fd, stop[0], stop[1]));
}

void pipe_channel::read_loop(const text_function& on_text) {
  std::vector<char> buffer(read_size);
  for (;;) {
    pollfd watched[2] = {{read_fd_.load(), POLLIN, 0}, {stop_read_fd_.load(), POLLIN, 0}};
    int ready = ::poll(watched, 2, -1);
    if (ready <= 0) {
      int error = errno;
      log_error("pipe poll [%d][%s]\n", error, hvx::util::errno_text().c_str());
      continue;
    }
    if (watched[1].revents != 0) {
      // The stop is used up, so that a later read loop on the same pipe runs.
      char stop_byte;
      while (::read(watched[1].fd, &stop_byte, 1) < 0 && errno == EINTR) {
      }
      log_info("pipe read: stopped\n");
      return;
    }
    if (watched[0].revents == 0) continue;
    ssize_t n;
    do {
      n = ::read(watched[0].fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      on_text(std::string(buffer.data(), static_cast<size_t>(n)));
    } else if (n == 0) {
      log_info("pipe read: EOF\n");
      return;
    } else {
      int error = errno;
      log_error("pipe read failure [%d][%s]\n", error, hvx::util::errno_text().c_str());
      return;
    }
  }
}

bool pipe_channel::write(std::string const& text) {
  const char* data = text.data();
  size_t remaining = text.size();
  while (remaining > 0) {
    ssize_t n = ::write(write_fd_.load(), data, remaining);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_error("pipe write: [%s]\n", hvx::util::errno_text().c_str());
      return false;
    }
    size_t written = static_cast<size_t>(n);
    if (written < remaining) {
      log_warn("pipe write: partial transfer [%zu/%zu]\n", written, remaining);
    }
    data += written;
    remaining -= written;
  }
  return true;
}

void pipe_channel::stop() {
  ssize_t n;
  do {
    n = ::write(stop_write_fd_.load(), "1", 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) log_error("pipe stop: [%s]\n", hvx::util::errno_text().c_str());
}

void pipe_channel::close_fd(std::atomic<int>& fd) {
  int old = fd.exchange(-1);
  if (old >= 0) ::close(old);
}

void pipe_channel::close() {
  close_fd(read_fd_);
  close_fd(write_fd_);
  close_fd(stop_read_fd_);
  close_fd(stop_write_fd_);
}

void pipe_channel::close_read() { close_fd(read_fd_); }
void pipe_channel::close_write() { close_fd(write_fd_); }

}  // namespace hvx::ipc
