// What the library does at load and unload: the system log under "[rts camera]", the memory
// report on signal 44, and the device array that DEV_GetCount hands out.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/system_log/system_log.h"
#include "rts_access.h"

namespace rts::uvc {
namespace {

constexpr int report_signal = 44;
constexpr int level_mask = 0xFE;

std::atomic<unsigned long> memory_count{0};
std::mutex log_mutex;
struct sigaction previous_action {};
bool handler_installed = false;

// Formats "<pid> memory used count: n\n" into its own buffer and writes it with write(2)
// alone: a signal may come on any thread, also one inside the library's log.
void append_number(char*& at, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
}

void on_report_signal(int) {
  const int saved_errno = errno;
  char line[96];
  char* at = line;
  *at++ = '<';
  append_number(at, static_cast<unsigned long>(::getpid()));
  for (const char* text = "> memory used count: "; *text; ++text) *at++ = *text;
  append_number(at, memory_count.load(std::memory_order_relaxed));
  *at++ = '\n';
  ssize_t ignored = ::write(STDOUT_FILENO, line, static_cast<std::size_t>(at - line));
  (void)ignored;
  errno = saved_errno;
}

__attribute__((constructor)) void on_load() {
  hvx::platform::system_log::openlog("[rts camera]", LOG_PID, LOG_LOCAL5);
  memory_count.store(0);
  rts_log(log_info, "<%d> signal %d\n", static_cast<int>(::getpid()), report_signal);
  struct sigaction action {};
  action.sa_handler = on_report_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  handler_installed = ::sigaction(report_signal, &action, &previous_action) == 0;
}

__attribute__((destructor)) void on_unload() {
  // The handler's code goes with the library: the signal gets its earlier handling back.
  if (handler_installed) ::sigaction(report_signal, &previous_action, nullptr);
  auto& s = state();
  if (s.device_array != nullptr) {
    delete[] s.device_array;
    s.device_array = nullptr;
  }
  hvx::platform::system_log::closelog();
}

}  // namespace

void count_allocation() { memory_count.fetch_add(1, std::memory_order_relaxed); }

void count_release(const void* block) {
  memory_count.fetch_sub(1, std::memory_order_relaxed);
  rts_log(log_trace, "----0x%08lx\n", reinterpret_cast<unsigned long>(block));
}

unsigned long memory_used_count() { return memory_count.load(); }

void rts_log(int level, const char* format, ...) {
  if (level < 0 || level > 7 || !((level_mask >> level) & 1)) return;
  const int priority = level < 8 ? 7 - level : LOG_INFO;
  std::lock_guard lock(log_mutex);
  va_list args;
  va_start(args, format);
  hvx::platform::system_log::vsyslog(priority, format, args);
  va_end(args);
}

}  // namespace rts::uvc
