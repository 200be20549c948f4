// The process log: callers format and queue lines, one writer thread appends
// them to "<name>.log", moves a full file aside to "<name>_old.log", gives the
// previous run's files time-stamped names and purges week-old files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>

#include "common/util/singleton.h"

namespace hvx::util {

class async_job;

class log_manager : public singleton<log_manager, log_manager> {
 public:
  static constexpr int32_t level_error = 0;
  static constexpr int32_t level_warning = 1;
  static constexpr int32_t level_info = 2;
  static constexpr int32_t level_debug = 3;
  // A write that takes the file past this size moves it aside.
  static constexpr std::uintmax_t rotation_size = 10485760;
  // Files this old or older are purged.
  static constexpr std::chrono::hours purge_age{168};
  static constexpr std::chrono::milliseconds default_purge_period{43200000};
  // Text queued and not yet written is held to this size: a writer that
  // cannot keep up (a stuck disk) must not grow the process without end.
  // Lines past it are dropped and counted in a line of their own.
  static constexpr std::size_t default_pending_limit = 4194304;

  explicit log_manager(std::chrono::milliseconds purge_period = default_purge_period,
                       std::size_t pending_limit = default_pending_limit);
  ~log_manager() override;

  void init(const std::filesystem::path& folder, const std::string& name, bool debug, bool purge, bool create_folder);

  bool is_enabled(int32_t level) const { return level_.load(std::memory_order_relaxed) >= level; }
  // Queues one finished line; dropped while the writer does not run.
  void enqueue(std::string line);
  // Builds "<tag> <yy-mm-dd HH:MM:SS>.<ms> <thread id> <text>" and queues it.
  void write_line(const std::string& text, const char* tag);
  // Returns once everything queued before the call has been written.
  void flush();

  // Removes every regular file in the folder open at folder_fd (subfolders included) whose last
  // write lies purge_age or more in the past: walked through that descriptor, by name in each
  // folder's own, so that what is purged is the folder init readied, whatever is renamed.
  static void purge(int folder_fd);

 private:
  void writer_loop(std::string name);

  std::atomic<int32_t> level_{level_info};
  // The log folder, in which every file of the log is opened, renamed and looked at: the folder
  // that was readied, whatever is renamed meanwhile.
  int folder_fd_ = -1;
  std::chrono::milliseconds purge_period_;
  std::size_t const pending_limit_;
  std::unique_ptr<async_job> purge_job_;
  std::string pending_;
  std::mutex mutex_;
  std::thread writer_;
  std::condition_variable wake_up_;
  std::condition_variable written_cv_;
  uint64_t queued_bytes_ = 0;   // everything ever queued
  uint64_t written_bytes_ = 0;  // everything the writer has dealt with
  uint64_t dropped_lines_ = 0;  // since the writer last took the pending text
  uint64_t dropped_bytes_ = 0;
  bool stop_ = false;
  bool writer_ended_ = false;
  std::atomic<bool> running_{false};
};

// An error line (without its "\n") that also goes to standard error as "<program>: <text>": for
// what ends a program or leaves it without the service it is for, which whoever started it
// must see.
void log_error_and_tell(const std::string& text);
// The same from a second instance of a program, which leaves the log in `folder` under `name`
// to the live one: the line is added to that one's current file, which a start of this one's
// own log would move aside. Where this process has a log manager already, the line goes there.
void log_error_and_tell_beside(const std::filesystem::path& folder, const std::string& name, const std::string& text);

}  // namespace hvx::util
