// The installer's log: one file per run, written by a thread of its own so
// that no caller waits for the disk. Callers on any thread hand over a
// message at one of two levels; every message ends with a line feed.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hvx::installer {

// Both labels are five characters wide.
inline constexpr char kLevelError[] = "Error";
inline constexpr char kLevelInfo[] = "Info ";

// The local time of the call formatted with strftime.
std::string time_now(const char* format);

// The printf-formatted text; empty on a formatting error. A null format is a
// programming error and ends the program.
std::string vformat(const char* format, va_list arguments);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class log_manager {
 public:
  // The writer starts at once: it asks `folder` for the log folder, creates
  // it and the file "installer-<start time>.log" in it, a new one (a run
  // that finds that name taken, started in the same second, takes
  // "installer-<start time>_002.log" and so on).
  // With data_folder_above, the folder above it is the installer's own data
  // folder, which a root run readies whole first (the program's log does).
  // A relative folder (from a relative CADRO_ROOT) gets no file and nothing
  // made: it would stand below whatever folder the program was started in.
  explicit log_manager(std::function<std::filesystem::path()> folder, bool data_folder_above = false);
  // Stops the writer (see shutdown).
  ~log_manager();
  log_manager(const log_manager&) = delete;
  log_manager& operator=(const log_manager&) = delete;

  // Appends the line to what the writer takes next (first: puts it before what is pending).
  void write_async(const std::string& line, bool first = false);

  // Writes what is still pending, closes the file and ends the writer. Lines
  // handed over afterwards are accepted and never written. Idempotent.
  void shutdown();

  // The file the writer opened; empty until it has, or when it could not.
  std::filesystem::path file();
  // The same once the writer has opened its file or given up on it.
  std::filesystem::path opened_file();
  // Then a descriptor of the folder that file was made in, as it was readied
  // (the caller closes it); -1 without a file.
  int opened_folder();

 private:
  void run(std::function<std::filesystem::path()> folder, bool data_folder_above);

  std::string pending_;
  bool stop_ = false;
  std::filesystem::path file_;
  int folder_fd_ = -1;  // the file's folder, open for the run
  bool opened_ = false;  // the writer has opened its file, or given up
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable opened_cv_;
  std::thread writer_;
  std::once_flag joined_;
};

// Where write_log hands its lines: the program's log, or a test's. Lines
// written while none is set are dropped.
void set_log(log_manager* log);
log_manager* current_log();

// Builds the log line (level, local time, thread id, message) and hands it
// to the current log. The message is shown printable (util::printable_line):
// its control characters escaped, its final line feed the line's own.
void write_log(const std::string& message, const char* level);
// The same, handed to that log; first puts it before every line pending.
void write_log(const std::string& message, const char* level, log_manager& log, bool first);

}  // namespace hvx::installer

#define KLOG_ERROR(...) ::hvx::installer::write_log(::hvx::installer::format(__VA_ARGS__), ::hvx::installer::kLevelError)
#define KLOG_INFO(...) ::hvx::installer::write_log(::hvx::installer::format(__VA_ARGS__), ::hvx::installer::kLevelInfo)
#define KLOG_ERROR_(text) ::hvx::installer::write_log((text), ::hvx::installer::kLevelError)
#define KLOG_INFO_(text) ::hvx::installer::write_log((text), ::hvx::installer::kLevelInfo)
