// A settings store's file and its aside copies; see settings_file.h.
#include "common/util/settings_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace hvx::util::settings_file {
namespace {

// A descriptor closed with its owner.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

content failed(int error) {
  return {passing_failure(error) ? content::kind::held_back : content::kind::unreadable, error, {}};
}

// Whether both files hold the same bytes; false when either cannot be read whole.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  if (!S_ISREG(first.st_mode) || !S_ISREG(second.st_mode) || first.st_size != second.st_size) return false;
  const auto bound = static_cast<std::size_t>(first.st_size);
  content left = read(a, bound);
  content right = read(b, bound);
  return left.state == content::kind::text && right.state == content::kind::text && left.text == right.text;
}

// Moves source to target unless target stands; 0 or errno (EEXIST when it stands).
int move_unless_standing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the flag: a second name that cannot replace one, then the first goes.
  if (::link(source.c_str(), target.c_str()) != 0) return errno;
  if (::unlink(source.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

bool passing_failure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == EINTR;
}

content read(const std::filesystem::path& file, std::size_t bound) {
  // Without O_NONBLOCK a FIFO planted there would hold the opening until someone wrote to it.
  descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    int const error = errno;
    if (error == ENOENT) return {content::kind::missing, 0, {}};
    return failed(error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return {content::kind::unreadable, 0, {}};
  if (bound != 0 && static_cast<std::uintmax_t>(info.st_size) > bound) return {content::kind::unreadable, EFBIG, {}};
  std::string bytes;
  int const error = bound != 0 ? platform::read_at_most(fd.get(), bound + 1, bytes) : platform::read_all(fd.get(), bytes);
  if (error != 0) return failed(error);
  if (bound != 0 && bytes.size() > bound) return {content::kind::unreadable, EFBIG, {}};
  return {content::kind::text, 0, std::move(bytes)};
}

std::filesystem::path aside_name(const std::filesystem::path& file, int index) {
  std::string name = file.string() + aside_suffix;
  if (index > 0) name += "." + std::to_string(index);
  return name;
}

std::string aside::reason() const {
  if (error == EEXIST) return "all " + std::to_string(aside_copies) + " aside names hold other files";
  return std::strerror(error);
}

aside set_aside(const std::filesystem::path& file) {
  for (int index = 0; index < aside_copies; ++index) {
    const std::filesystem::path name = aside_name(file, index);
    int error = move_unless_standing(file, name);
    // A copy of the very same bytes already keeps what the file holds: it may take its place.
    if (error == EEXIST && same_bytes(file, name)) error = ::rename(file.c_str(), name.c_str()) == 0 ? 0 : errno;
    if (error == 0) return {name, 0};
    if (error == ENOENT) return {{}, ENOENT};
    if (error != EEXIST) return {{}, error};
  }
  return {{}, EEXIST};
}

}  // namespace hvx::util::settings_file
