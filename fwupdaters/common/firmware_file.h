// Firmware files as every updater program and firmware library reads them: a regular file, its
// size taken from the opened descriptor and bounded before any buffer is made. A folder, a FIFO
// or a device node named as the firmware is refused instead of being read as an empty or
// endless file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace util {

// The largest firmware file an updater takes where its format sets no lower bound of its own.
inline constexpr std::uint64_t firmware_file_limit = std::uint64_t{256} << 20;

enum class firmware_file_failure {
  none,
  open,         // the path cannot be opened for reading (errno of the open)
  not_regular,  // a folder (EISDIR) or another kind of file that is no regular file (EINVAL)
  too_large,    // more bytes than the caller's limit (EFBIG)
  read,         // a read failed, or the file held fewer bytes than its size said (EIO)
};

class firmware_file {
 public:
  firmware_file() = default;
  ~firmware_file();
  firmware_file(const firmware_file&) = delete;
  firmware_file& operator=(const firmware_file&) = delete;

  // Opens `path` read-only; true when it is a regular file of at most `limit` bytes. On false,
  // `failure()` says why and errno holds the matching code.
  bool open(const std::string& path, std::uint64_t limit = firmware_file_limit);
  bool is_open() const { return m_fd >= 0; }
  // The size the opened descriptor reported.
  std::uint64_t size() const { return m_size; }
  // Exactly `count` bytes from `offset`; false (failure `read`) when a read fails or the file
  // ends before them.
  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t count);
  // The whole file, `size()` bytes.
  bool read_all(std::vector<std::uint8_t>& data);
  firmware_file_failure failure() const { return m_failure; }
  void close();

 private:
  bool fail(firmware_file_failure why, int error_number);

  int m_fd = -1;
  std::uint64_t m_size = 0;
  firmware_file_failure m_failure = firmware_file_failure::none;
};

// The whole firmware file at `path`, at most `limit` bytes. On false `data` is empty, errno
// holds the code of the failure and `why` (when given) its kind.
bool read_firmware_file(const std::string& path, std::vector<std::uint8_t>& data,
                        std::uint64_t limit = firmware_file_limit, firmware_file_failure* why = nullptr);

}  // namespace util
