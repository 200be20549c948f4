// Stand-in log calls: formats the line and writes it to stderr or to a test sink.
#include "interim/log.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hvx::util {
namespace {

// Each log call formats its line in emit, which hands it to the sink if one is set and to stderr
// otherwise. One mutex guards the sink and is held while it runs, so a sink that logs would
// deadlock.
std::mutex g_mutex;
std::function<void(const std::string&, const std::string&)> g_sink;
// Only reported through log_debug_enabled; emit does not filter on it.
std::atomic<bool> g_debug{false};

void emit(const char* level, const char* format, va_list args) {
  char buffer[2048];
  // Longer lines are cut to 2047 characters plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string text(buffer);
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(level, text);
    return;
  }
  // The print below adds its own newline, so "done\n" still gives one line; a sink gets the text
  // unstripped.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::fprintf(stderr, "%s %s\n", level, text.c_str());
}

}  // namespace

#define CADRO_INTERIM_LOG(level)       \
  va_list args;                        \
  va_start(args, format);              \
  emit(level, format, args);           \
  va_end(args)

void log_error(const char* format, ...) { CADRO_INTERIM_LOG("Error"); }
void log_warn(const char* format, ...) { CADRO_INTERIM_LOG("Warn "); }
void log_info(const char* format, ...) { CADRO_INTERIM_LOG("Info "); }
void log_debug(const char* format, ...) { CADRO_INTERIM_LOG("Debug"); }
bool log_debug_enabled() { return g_debug.load(); }

void set_interim_log_sink(std::function<void(const std::string&, const std::string&)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void set_interim_log_debug(bool enabled) { g_debug = enabled; }

}  // namespace hvx::util
