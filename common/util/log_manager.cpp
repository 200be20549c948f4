// The process log; see log_manager.h.
#include "common/util/log_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/util/async_job.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "common/util/utf8_text.h"
#include "platform/files.h"

namespace hvx::util {
namespace {

constexpr const char* tag_error = "Error";
constexpr const char* tag_warn = "Warn ";
constexpr const char* tag_info = "Info ";
constexpr const char* tag_debug = "Debug";
constexpr const char* log_extension = ".log";
constexpr const char* rotated_suffix = "_old";
constexpr const char* exception_suffix = "_exc";
constexpr const char* line_time_format = "%y-%m-%d %H:%M:%S";
constexpr const char* archive_stamp_format = "%Y%m%dT%H%M%S";
constexpr size_t first_line_limit = 31;

// Renames "<name><suffix>.log" after the time stamp of its first line; throws
// when the rename fails.
void archive(const std::filesystem::path& folder, const std::string& name, const std::string& suffix) {
  std::filesystem::path file = folder / (name + suffix + log_extension);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  std::string first_line;
  {
    std::ifstream in(file, std::ios::binary);
    char c;
    while (first_line.size() < first_line_limit && in.get(c) && c != '\n') first_line += c;
  }
  char tag[32] = {};
  int consumed = 0;
  if (std::sscanf(first_line.c_str(), "%31s%n", tag, &consumed) != 1) return;
  std::tm time{};
  const char* rest = first_line.c_str() + consumed;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (strptime(rest, line_time_format, &time) == nullptr) return;
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, archive_stamp_format, &time) == 0) return;
  std::filesystem::rename(file, folder / format("%s-%s.log", name.c_str(), stamp));
}

// The time text of the current second, kept per thread: formatting local time
// is the dearest part of a log call.
const char* time_text(std::time_t seconds) {
  thread_local std::time_t cached_second = -1;
  thread_local char cached_text[32];
  if (seconds != cached_second) {
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(cached_text, sizeof cached_text, line_time_format, &local);
    cached_second = seconds;
  }
  return cached_text;
}

// "<tag> <yy-mm-dd HH:MM:SS>.<ms> <thread id> <text>", ending with a line feed. The text is shown
// printable, so that nothing it carries (a peer's program path, a device's name) starts a line
// of the log.
std::string make_line(const std::string& text, const char* tag) {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  char head[64];
  int head_length = std::snprintf(head, sizeof head, "%s %s.%03d %06d ", tag, time_text(now.tv_sec),
                                  static_cast<int>(now.tv_nsec / 1000000),
                                  static_cast<int>(static_cast<uint32_t>(platform::current_thread_id())));
  const std::string shown = printable_line(text);
  std::string line;
  line.reserve(static_cast<size_t>(head_length) + shown.size() + 1);
  line.append(head, static_cast<size_t>(head_length));
  line.append(shown);
  // The line ends here whether the message ended in a line feed or not: one without would run
  // on into the next line of the file.
  line.push_back('\n');
  return line;
}

// The line that stands for the lines a full queue dropped.
std::string dropped_note(uint64_t lines, uint64_t bytes) {
  return make_line(format("[log_manager] %llu lines (%llu bytes) dropped: the log could not be written fast enough\n",
                          static_cast<unsigned long long>(lines), static_cast<unsigned long long>(bytes)),
                   tag_warn);
}

// Log calls under way on any thread, and a flag set while the process's log
// manager ends. A thread may outlive the process's release of its log manager
// (the child reaper's runs until the static objects go): the manager's end
// waits until no call that may have found it is still inside it, and the calls
// that come after the flag find none. One word for both, so that a call and
// the end agree on which came first. Constant-initialised, so it outlives
// every static object.
constexpr unsigned manager_ending = 1u << 31;
std::atomic<unsigned> log_calls{0};

// One log call's hold on the process's log manager, or none once it is ending.
class log_call {
 public:
  log_call() {
    // Acquire: a call that comes after a manager's end finds its slot emptied.
    if ((log_calls.fetch_add(1, std::memory_order_acquire) & manager_ending) == 0) manager_ = log_manager::instance();
  }
  ~log_call() { log_calls.fetch_sub(1, std::memory_order_release); }
  log_call(const log_call&) = delete;
  log_call& operator=(const log_call&) = delete;

  log_manager* manager() const { return manager_; }

 private:
  log_manager* manager_ = nullptr;
};

// Tests the level before anything is formatted.
void write_at(int32_t level, const char* tag, const char* format, va_list args) {
  log_call call;
  log_manager* manager = call.manager();
  if (manager == nullptr || !manager->is_enabled(level)) return;
  manager->write_line(vformat(format, args), tag);
}

}  // namespace

log_manager::log_manager(std::chrono::milliseconds purge_period, std::size_t pending_limit)
    : purge_period_(purge_period), pending_limit_(pending_limit) {}

log_manager::~log_manager() {
  // The process's own manager has left its slot by now (the singleton empties
  // it before it deletes): the log calls that may have found it end first.
  bool const process_manager = instance() == nullptr;
  if (process_manager) {
    log_calls.fetch_or(manager_ending, std::memory_order_acq_rel);
    while ((log_calls.load(std::memory_order_acquire) & ~manager_ending) != 0) std::this_thread::yield();
  }
  if (running_.load()) {
    purge_job_.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_up_.notify_all();
    if (writer_.joinable()) writer_.join();
  }
  // Release: a later call that finds the flag gone finds the emptied slot too.
  if (process_manager) log_calls.fetch_and(~manager_ending, std::memory_order_release);
}

void log_manager::init(const std::filesystem::path& folder, const std::string& name, bool debug, bool purge_files,
                       bool create_folder) {
  if (create_folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
  }
  if (debug) level_.store(level_debug);
  if (purge_files) {
    purge(folder);
    purge_job_ = async_job::create([folder] { purge(folder); });
    auto period = static_cast<uint64_t>(purge_period_.count());
    purge_job_->start(period, period);
  }
  std::string suffix;
  try {
    archive(folder, name, rotated_suffix);
    archive(folder, name, "");
  } catch (const std::exception&) {
    suffix = exception_suffix;
  }
  std::filesystem::path current = folder / (name + suffix + log_extension);
  try {
    writer_ = std::thread([this, current] { writer_loop(current); });
  } catch (const std::system_error&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
  }
  running_.store(true);
}

void log_manager::purge(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec) || ec) return;
  std::vector<std::filesystem::path> old_files;
  auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::recursive_directory_iterator it(
           folder, std::filesystem::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!std::filesystem::is_regular_file(it->path(), entry_ec) || entry_ec) continue;
    auto written = std::filesystem::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    auto age = std::chrono::duration_cast<std::chrono::hours>(now - written);
    if (age.count() > purge_age.count() - 1) old_files.push_back(it->path());
  }
  for (const auto& file : old_files) {
    std::error_code remove_ec;
    if (std::filesystem::exists(file, remove_ec)) std::filesystem::remove(file, remove_ec);
  }
}

namespace {

// The current file, emptied, written at its end whatever the offset: a second instance of the
// program, which leaves the log to this one, adds its line there (log_error_and_tell_beside),
// and lines written at an offset of this writer's own would overwrite it.
FILE* open_current(const std::filesystem::path& path) {
  FILE* file = open_file(path, "w");
  if (file != nullptr) {
    const int fd = ::fileno(file);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  }
  return file;
}

}  // namespace

void log_manager::writer_loop(std::filesystem::path path) {
  platform::set_current_thread_name("log_writer");
  FILE* file = open_current(path);
  uintmax_t count = 0;
  std::string batch;
  while (file != nullptr) {
    bool stopping;
    uint64_t dropped_lines = 0;
    uint64_t dropped_bytes = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_up_.wait(lock, [this] { return !pending_.empty() || dropped_lines_ > 0 || stop_; });
      stopping = stop_;
      batch.swap(pending_);
      dropped_lines = std::exchange(dropped_lines_, 0);
      dropped_bytes = std::exchange(dropped_bytes_, 0);
    }
    // No line came after the dropped ones: their count ends the batch.
    std::size_t note_size = 0;
    if (dropped_lines > 0) {
      note_size = batch.size();
      batch += dropped_note(dropped_lines, dropped_bytes);
      note_size = batch.size() - note_size;
    }
    // Lines queued up to the stop are still written: the last lines before an
    // exit are the ones that explain it.
    if (!batch.empty()) {
      std::fwrite(batch.data(), 1, batch.size(), file);
      std::fflush(file);
      count += batch.size();
    }
    if (!stopping && count > rotation_size) {
      std::fclose(file);
      std::error_code ec;
      std::filesystem::path rotated =
          path.parent_path() / (path.stem().string() + rotated_suffix + path.extension().string());
      std::filesystem::rename(path, rotated, ec);
      file = open_current(path);
      count = 0;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_bytes_ += batch.size() - note_size;
    }
    written_cv_.notify_all();
    batch.clear();
    if (stopping) break;
  }
  if (file != nullptr) std::fclose(file);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ended_ = true;
  }
  written_cv_.notify_all();
}

void log_manager::enqueue(std::string line) {
  if (!running_.load(std::memory_order_acquire)) return;
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_ended_) return;
    was_empty = pending_.empty() && dropped_lines_ == 0;
    std::string note;
    // The count of the dropped lines goes before the first line taken again.
    if (dropped_lines_ > 0) note = dropped_note(dropped_lines_, dropped_bytes_);
    if (pending_.size() + note.size() + line.size() > pending_limit_) {
      ++dropped_lines_;
      dropped_bytes_ += line.size();
    } else {
      pending_.append(note);
      pending_.append(line);
      queued_bytes_ += note.size() + line.size();
      dropped_lines_ = dropped_bytes_ = 0;
    }
  }
  // The writer only ever waits for an empty queue: later lines find it awake.
  if (was_empty) wake_up_.notify_all();
}

void log_manager::write_line(const std::string& text, const char* tag) { enqueue(make_line(text, tag)); }

void log_manager::flush() {
  if (!running_.load()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t target = queued_bytes_;
  written_cv_.wait(lock, [&] { return written_bytes_ >= target || writer_ended_; });
}

void log_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_at(log_manager::level_error, tag_error, format, args);
  va_end(args);
}

void log_error_and_tell(const std::string& text) {
  log_error("%s\n", text.c_str());
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, printable_line(text).c_str());
}

void log_error_and_tell_beside(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
  if (log_manager::instance() != nullptr) return log_error_and_tell(text);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path current = folder / (name + log_extension);
  const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    // One write, at the end whatever the live writer's offset: its lines and this one stay whole.
    const std::string line = make_line(text, tag_error);
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, printable_line(text).c_str());
}

void log_error_formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  log_call call;
  log_manager* manager = call.manager();
  if (manager != nullptr && manager->is_enabled(log_manager::level_error)) manager->write_line(text, tag_error);
}

void log_warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_at(log_manager::level_warning, tag_warn, format, args);
  va_end(args);
}

void log_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_at(log_manager::level_info, tag_info, format, args);
  va_end(args);
}

void log_debug(const char* format, ...) {
  log_call call;
  log_manager* manager = call.manager();
  if (manager == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  if (!text.empty()) manager->write_line(text, tag_debug);
}

bool log_debug_enabled() {
  log_call call;
  log_manager* manager = call.manager();
  return manager != nullptr && manager->is_enabled(log_manager::level_debug);
}

}  // namespace hvx::util
