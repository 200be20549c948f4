// See bridge_log.h.
#include "bridge_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/utf8_text.h"
#include "fwupdaters/common/log_file.h"

namespace rts::bridge {
namespace {

constexpr std::size_t path_capacity = 2048;
constexpr std::size_t message_capacity = 1024;
constexpr const char* log_file_name = "/iUsbI2cBridgelog.txt";

char g_logpath[path_capacity] = {};
std::uint8_t g_loglevel = 0;
std::atomic_flag log_lock = ATOMIC_FLAG_INIT;

class spin_guard {
 public:
  spin_guard() {
    while (log_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~spin_guard() { log_lock.clear(std::memory_order_release); }
};

// The log path as a file name, else the file in the folder it names (kept from then on).
std::FILE* open_log_file() {
  if (g_logpath[0] == '\0') return nullptr;
  if (std::FILE* f = ::util::open_log_stream(g_logpath)) return f;
  char joined[path_capacity];
  if (std::snprintf(joined, sizeof joined, "%s%s", g_logpath, log_file_name) >= static_cast<int>(sizeof joined))
    return nullptr;
  std::FILE* f = ::util::open_log_stream(joined);
  if (f != nullptr) std::memcpy(g_logpath, joined, sizeof joined);
  return f;
}

}  // namespace

void set_log_target(const char* path, std::uint8_t level) {
  spin_guard guard;
  std::snprintf(g_logpath, sizeof g_logpath, "%s", path ? path : "");
  g_loglevel = level;
}

std::string log_path() {
  spin_guard guard;
  return g_logpath;
}

std::uint8_t log_level() { return g_loglevel; }

void Logger(int level, const char* format, ...) {
  if (level > g_loglevel) return;
  char message[message_capacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Shown printable on one line: a message may carry a device's text or a path.
  const std::string line = hvx::util::printable_line(message) + "\n";
  spin_guard guard;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (std::FILE* f = open_log_file()) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

bool append_normal_log(const char* path, const std::string& text) {
  return ::util::append_to_log_file(path, hvx::util::printable_line(text) + "\n");
}

}  // namespace rts::bridge
