// Process-wide state, events and the debug log.
#include "state.h"

#include <openssl/evp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/util/utf8_text.h"
#include "fwupdaters/common/log_file.h"

namespace quenzal {
namespace {

struct debug_log_state {
  std::mutex mutex;
  std::FILE* file = nullptr;
  bool enabled = false;
  int max_level = 6;
  bool full_dumps = false;
};

debug_log_state& log_state() {
  static auto* s = new debug_log_state;  // outlives every thread of the process
  return *s;
}

std::string local_stamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace

library_state& state() {
  static auto* s = new library_state;
  return *s;
}

void raise_event(int code, const void* data) {
  if (auto sink = state().sink.load()) sink(code, data);
}

void compute_sync_id(const std::uint8_t* block, std::uint8_t out[4]) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::memset(out, 0, 4);
  if (EVP_Digest(block, sync_block, digest, &length, EVP_md5(), nullptr) == 1 && length >= 4) std::memcpy(out, digest, 4);
}

void load_image(const std::uint8_t* data, std::size_t size) {
  auto& s = state();
  if (s.image.size() != image_capacity) s.image.assign(image_capacity, 0);
  else std::memset(s.image.data(), 0, image_capacity);
  if (size) std::memcpy(s.image.data(), data, size);
  compute_sync_id(s.image.data(), s.sync_id);
}

void open_debug_log() {
  auto& l = log_state();
  std::lock_guard lock(l.mutex);
  const std::string name = local_stamp("OTAULog_%Y%m%d%H%M%S");
  std::cout << "\n\tDebug Log File Name : " << name << "\n\n" << std::flush;
  if (l.file != nullptr) std::fclose(l.file);
  // In the updater's log folder, root's when CadroUpdater runs the updater.
  l.file = ::util::open_log_stream(name.c_str(), true);
  if (l.file == nullptr) std::cout << "\n\tUnable to open debug file : " << std::strerror(errno) << "\n" << std::flush;
  l.enabled = true;
}

void close_debug_log() {
  auto& l = log_state();
  std::lock_guard lock(l.mutex);
  if (l.file != nullptr) {
    const bool closed = std::fclose(l.file) == 0;
    l.file = nullptr;
    if (!closed) std::cout << "Unable to close debug file : " << std::strerror(errno) << "\n" << std::flush;
  }
  l.enabled = false;
}

void set_max_log_level(int level) {
  std::lock_guard lock(log_state().mutex);
  log_state().max_level = level;
}

void set_full_dumps(bool full) {
  std::lock_guard lock(log_state().mutex);
  log_state().full_dumps = full;
}

void debug_log(int level, const std::string& text) {
  auto& l = log_state();
  std::lock_guard lock(l.mutex);
  if (level <= 5) {
    if (l.enabled && level <= l.max_level && l.file != nullptr) {
      // A device's text starts no line of its own.
      std::fprintf(l.file, "%s : %s\n", local_stamp("%Y%m%d%H%M%S").c_str(), hvx::util::printable_line(text).c_str());
      std::fflush(l.file);
    }
    return;
  }
  if (level == 7) {
    raise_event(event::version_line, text.c_str());
  } else if (level == 8) {
    raise_event(event::progress, text.c_str());
    std::fflush(stdout);
  } else if (level == 9) {
    raise_event(event::status_line, text.c_str());
  }
  // Level 6 and below would go to a secondary sink that nothing installs.
}

void debug_logf(int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  debug_log(level, text);
}

std::string dump_text(const std::uint8_t* data, std::size_t count, bool full) {
  std::string out;
  const std::size_t shown = full ? count : std::min<std::size_t>(count, 50);
  char piece[4];
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(piece, sizeof piece, "%x", data[i]);
    out += piece;
    out += ' ';
  }
  return out;
}

void debug_dump(int level, const std::uint8_t* data, std::size_t count) {
  auto& l = log_state();
  std::lock_guard lock(l.mutex);
  if (level > l.max_level || !l.enabled || l.file == nullptr || !data) return;
  std::fprintf(l.file, "%s : %s\n", local_stamp("%Y%m%d%H%M%S").c_str(), dump_text(data, count, l.full_dumps).c_str());
  std::fflush(l.file);
}

}  // namespace quenzal
