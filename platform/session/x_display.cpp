// The console user's X display for root's programs; see x_display.h.
#include "platform/session/x_display.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace hvx::platform::session {

namespace {

// The address families of authority entries that a local client looks up.
constexpr unsigned family_local = 256;
constexpr unsigned family_wild = 65535;

constexpr char socket_folder[] = "/tmp/.X11-unix/X";

// A number of a display name as the X library reads it: decimal digits
// only, within an int (a longer one would wrap there to another display).
std::optional<int> as_int(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  int value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// One entry of an authority file: a 16-bit family, then address, display
// number, authorisation name and data, each a 16-bit length and its bytes
// (all numbers big-endian).
struct entry {
  unsigned family = 0;
  std::string address;
  std::string number;
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool read_u16(const std::string& bytes, std::size_t& at, unsigned& value) {
  if (bytes.size() - at < 2) return false;
  value = (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 8) |
          static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1]));
  at += 2;
  return true;
}

bool read_field(const std::string& bytes, std::size_t& at, std::string* value) {
  unsigned length = 0;
  if (!read_u16(bytes, at, length) || bytes.size() - at < length) return false;
  if (value != nullptr) value->assign(bytes, at, length);
  at += length;
  return true;
}

bool next_entry(const std::string& bytes, std::size_t& at, entry& out) {
  out = entry{};
  out.begin = at;
  if (!read_u16(bytes, at, out.family) || !read_field(bytes, at, &out.address) ||
      !read_field(bytes, at, &out.number) || !read_field(bytes, at, nullptr) || !read_field(bytes, at, nullptr)) {
    return false;
  }
  out.end = at;
  return true;
}

// What a refused file is, by the mode it was looked at with.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

bool connects(const sockaddr_un& address, socklen_t length) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int const status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  int const error = errno;
  ::close(fd);
  // A full backlog still means a listener.
  return status == 0 || error == EAGAIN || error == EINPROGRESS;
}

}  // namespace

std::optional<std::string> local_display_number(const std::string& display) {
  if (display.size() < 2 || display[0] != ':') return std::nullopt;
  std::string const rest = display.substr(1);
  auto const dot = rest.find('.');
  auto const number = as_int(rest.substr(0, dot));
  if (!number) return std::nullopt;
  if (dot != std::string::npos && !as_int(rest.substr(dot + 1))) return std::nullopt;
  return std::to_string(*number);
}

std::optional<std::string> authority_for_display(const std::string& file, uid_t owner, const std::string& display,
                                                 std::string& reason) {
  auto const number = local_display_number(display);
  if (!number) {
    reason = "the display is no local one";
    return std::nullopt;
  }
  if (file.empty() || file.front() != '/') {
    reason = "no absolute path";
    return std::nullopt;
  }
  std::string refusal;
  auto const accept = [&](const struct stat& st) {
    if (st.st_uid != owner) {
      refusal = "not a file of the user";
      return false;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > authority_file_limit) {
      refusal = "larger than " + std::to_string(authority_file_limit) + " bytes";
      return false;
    }
    return true;
  };
  struct stat st {};
  int error = 0;
  int const fd = open_regular_file_checked(file, accept, st, &error);
  if (fd < 0) {
    if (!refusal.empty()) {
      reason = refusal;
    } else if (error == EPERM) {
      reason = kind_of(st.st_mode);
    } else {
      reason = std::string("cannot be opened: ") + std::strerror(error);
    }
    return std::nullopt;
  }
  // At most one byte past the limit: a file that grew since it was looked at is refused too.
  std::string bytes(authority_file_limit + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > authority_file_limit) {
    reason = "larger than " + std::to_string(authority_file_limit) + " bytes";
    return std::nullopt;
  }
  bytes.resize(done);

  std::string const host = host_name();
  std::string kept;
  std::size_t at = 0;
  while (at < bytes.size()) {
    entry e;
    if (!next_entry(bytes, at, e)) {
      reason = "no authority file";
      return std::nullopt;
    }
    bool const this_display = e.number.empty() || e.number == *number;
    bool const this_host = e.family == family_wild || (e.family == family_local && !host.empty() && e.address == host);
    if (this_display && this_host) kept.append(bytes, e.begin, e.end - e.begin);
  }
  if (kept.empty()) {
    reason = "no entry for the display";
    return std::nullopt;
  }
  return kept;
}

bool display_listens(const std::string& display) {
  auto const number = local_display_number(display);
  if (!number) return false;
  std::string const path = socket_folder + *number;
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 >= sizeof address.sun_path) return false;
  // The abstract name first, as X clients on Linux look it up.
  std::memcpy(address.sun_path + 1, path.data(), path.size());
  if (connects(address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()))) return true;
  std::memset(address.sun_path, 0, sizeof address.sun_path);
  std::memcpy(address.sun_path, path.data(), path.size());
  return connects(address, static_cast<socklen_t>(sizeof address));
}

}  // namespace hvx::platform::session
