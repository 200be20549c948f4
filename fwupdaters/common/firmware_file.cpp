// The one reader of firmware files.
#include "fwupdaters/common/firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

namespace util {

firmware_file::~firmware_file() { close(); }

void firmware_file::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

bool firmware_file::fail(firmware_file_failure why, int error_number) {
  close();
  m_failure = why;
  errno = error_number;
  return false;
}

bool firmware_file::open(const std::string& path, std::uint64_t limit) {
  close();
  m_failure = firmware_file_failure::none;
  // Non-blocking, so that a FIFO named as the firmware cannot hold the open for ever; it is
  // refused below like every file that is not a regular one.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(firmware_file_failure::open, errno);
  m_fd = fd;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return fail(firmware_file_failure::read, errno);
  if (S_ISDIR(st.st_mode)) return fail(firmware_file_failure::not_regular, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(firmware_file_failure::not_regular, EINVAL);
  if (st.st_size < 0) return fail(firmware_file_failure::read, EIO);
  m_size = static_cast<std::uint64_t>(st.st_size);
  if (m_size > limit || m_size > std::numeric_limits<std::size_t>::max()) return fail(firmware_file_failure::too_large, EFBIG);
  return true;
}

bool firmware_file::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (m_fd < 0) return fail(firmware_file_failure::read, EBADF);
  while (count > 0) {
    const std::size_t piece = count < (std::size_t{1} << 30) ? count : (std::size_t{1} << 30);
    const ssize_t n = ::pread(m_fd, out, piece, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(firmware_file_failure::read, errno);
    // The file ended early: it shrank since it was opened.
    if (n == 0) return fail(firmware_file_failure::read, EIO);
    out += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool firmware_file::read_all(std::vector<std::uint8_t>& data) {
  data.clear();
  if (m_fd < 0) return fail(firmware_file_failure::read, EBADF);
  try {
    data.resize(static_cast<std::size_t>(m_size));
  } catch (const std::bad_alloc&) {
    return fail(firmware_file_failure::too_large, ENOMEM);
  }
  if (!read_at(0, data.data(), data.size())) {
    data.clear();
    return false;
  }
  return true;
}

bool read_firmware_file(const std::string& path, std::vector<std::uint8_t>& data, std::uint64_t limit,
                        firmware_file_failure* why) {
  data.clear();
  firmware_file file;
  const bool read = file.open(path, limit) && file.read_all(data);
  const int error_number = errno;
  if (why) *why = file.failure();
  file.close();
  errno = error_number;
  return read;
}

}  // namespace util
