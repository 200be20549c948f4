// See system_log.h.
#include "platform/system_log/system_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/util/utf8_text.h"
#include "platform/folders.h"

namespace hvx::platform::system_log {
namespace {

// How long a message may wait for room in a listener's queue before it is dropped.
constexpr int send_timeout_ms = 1000;

struct state {
  std::mutex mutex;
  bool opened = false;
  std::string ident;  // kept alive for the native openlog, which keeps the pointer
  int option = 0;
  int facility = LOG_USER;
  int socket = -1;
};

state& the_log() {
  static state* s = new state;  // outlives every static destructor that may still log
  return *s;
}

// The format with every %m replaced by the text of errno ("%%" left for vsnprintf).
std::string with_error_text(const char* format, int saved_errno) {
  std::string result;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      result += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 'm') {
      for (const char* e = std::strerror(saved_errno); *e; ++e) {
        if (*e == '%') result += '%';
        result += *e;
      }
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

std::string formatted(const std::string& format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format.c_str(), copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format.c_str(), args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The message shown printable, so that nothing it carries (a device's name, a path) starts a line
// of a log that a reader makes of the messages; a final line feed stays as it came.
std::string shown(const std::string& text) {
  const bool line_end = !text.empty() && text.back() == '\n';
  return hvx::util::printable_line(text) + (line_end ? "\n" : "");
}

// "Mmm dd hh:mm:ss" of the local time, the day padded with a blank, months in English.
std::string timestamp() {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec);
  return text;
}

// Locked by the caller.
void send_datagram(state& s, const std::string& message) {
  if (s.socket < 0) {
    s.socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.socket < 0) return;
    timeval timeout{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
    ::setsockopt(s.socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  const std::string path = (shared_runtime_folder() / "log").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Unconnected, so that a listener that comes or goes later is found; no listener, a full
  // queue past the time-out or a message too long drops the message.
  while (::sendto(s.socket, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) < 0 &&
         errno == EINTR) {
  }
}

}  // namespace

void openlog(const char* ident, int option, int facility) {
  state& s = the_log();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.opened = true;
  s.ident = ident ? ident : "";
  s.option = option;
  if (facility != 0) s.facility = facility & LOG_FACMASK;
  if (!cadro_root()) ::openlog(ident ? s.ident.c_str() : nullptr, option, facility);
}

void vsyslog(int priority, const char* format, va_list args) {
  const int saved_errno = errno;
  if (format == nullptr) return;
  const std::string text = shown(formatted(with_error_text(format, saved_errno), args));
  if (!cadro_root()) {
    ::syslog(priority, "%s", text.c_str());
    errno = saved_errno;
    return;
  }
  state& s = the_log();
  std::lock_guard<std::mutex> lock(s.mutex);
  priority &= LOG_PRIMASK | LOG_FACMASK;
  if ((priority & LOG_FACMASK) == 0) priority |= s.facility;
  const std::string ident = s.opened && !s.ident.empty() ? s.ident : std::string(program_invocation_short_name);
  std::string head = ident;
  if (s.option & LOG_PID) head += "[" + std::to_string(::getpid()) + "]";
  const std::string message = "<" + std::to_string(priority) + ">" + timestamp() + " " + head + ": " + text;
  send_datagram(s, message);
  if (s.option & LOG_PERROR) {
    const std::string line = head + ": " + text + (text.empty() || text.back() != '\n' ? "\n" : "");
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
  errno = saved_errno;
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

void closelog() {
  state& s = the_log();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.opened = false;
  s.option = 0;
  s.facility = LOG_USER;
  if (s.socket >= 0) ::close(s.socket);
  s.socket = -1;
  if (!cadro_root()) ::closelog();
  s.ident.clear();
}

}  // namespace hvx::platform::system_log
