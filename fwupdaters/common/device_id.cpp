// The updaters' target identifier and text helpers.
#include "fwupdaters/common/device_id.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace util {

namespace {

constexpr std::size_t max_serial_length = 128;

}  // namespace

bool parse_device_id(const std::string& id, unsigned short& vid, unsigned short& pid, std::string& serial) {
  unsigned short read_vid = 0;
  unsigned short read_pid = 0;
  char read_serial[max_serial_length + 1] = {};
  // "%04hx_%04hx_%128s": the serial ends at white space and holds at most 128 characters.
  const int fields = std::sscanf(id.c_str(), "%4hx_%4hx_%128s", &read_vid, &read_pid, read_serial);
  if (fields < 2) return false;
  vid = read_vid;
  pid = read_pid;
  serial = read_serial;
  return true;
}

std::string utf8_to_system_utf(const std::string& text) { return text; }

std::string errno_to_string() {
  char text[256] = {};
  const int saved = errno;
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(saved, text, sizeof text - 1);
  std::string result = message ? message : "";
  if (result.size() > 255) result.resize(255);
  return result;
}

}  // namespace util
