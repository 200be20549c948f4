// The process log; see log_manager.h.
#include "common/util/log_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/util/async_job.h"
#include "common/util/files.h"
#include "common/util/held_log_lines.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "common/util/thread_start.h"
#include "common/util/utf8_text.h"
#include "platform/files.h"
#include "platform/owned_folder.h"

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
// Archives of runs whose logs began in the same second: past this many the run logs into its
// "_exc" file, its predecessor's log left as it is.
constexpr int most_archives_a_second = 1000;
// Subfolders of the log folder the purge goes into, at most this deep: a tree made to be deep
// costs the writer's folder no more descriptors than that.
constexpr int purge_depth = 16;

// A log file is opened and created with these permissions (less the caller's mask): others
// read a log, only its owner writes it.
constexpr mode_t log_file_mode = 0644;

// What stands at a name of the log folder: nothing, a file of this process's own (of its user,
// with no other name, so no hard link to a file elsewhere: a regular file, or a pipe its user
// made to read the log), or anything else, which the log neither writes, moves nor replaces.
enum class standing { none, own, other };

bool own_file(const struct stat& st) {
  return (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

standing standing_of(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? standing::none : standing::other;
  return own_file(st) ? standing::own : standing::other;
}

// The log file of that name in the folder, for writing at its end: never through a link, and
// only when what is opened (or made) is a file of this process's own. -1 (errno set) else.
int open_log_file(int folder, const std::string& name, bool empty_it) {
  int const fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          log_file_mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !own_file(st) || (empty_it && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The log folder, open for the files in it: for root a folder of root's that no one else may
// change (readied so, each change a line in mended); for a user as the user has it. -1 when
// there is none, the refusal said on standard error.
int open_log_folder(const std::filesystem::path& folder, bool create_folder, std::vector<std::string>& mended) {
  if (::geteuid() == 0) {
    platform::folder_rule rule;
    rule.what = "the log folder";
    rule.make = create_folder;
    // An administrator's link leads to the folder it names, as the suite's data folder's does.
    rule.follow_owners_link = true;
    rule.replace_others = true;
    auto ready = platform::ready_owned_folder(folder, rule, 0, true);
    mended = std::move(ready.mended);
    if (!ready.ready) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, ready.refused.c_str());
    return ready.fd;
  }
  if (create_folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return -1;
  }
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Renames "<name><suffix>.log" after the time stamp of its first line, to "<name>-<stamp>.log",
// or, where an archive of that second stands (runs started within one second), to the first of
// "<name>-<stamp>_002.log", "_003" ... that is free: no run's archive replaces another's. Throws
// when the rename fails or every name is taken.
void archive(int folder, const std::string& name, const std::string& suffix) {
  std::string const file = name + suffix + log_extension;
  struct stat st {};
  if (::fstatat(folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || !own_file(st)) return;
  std::string first_line;
  {
    int const fd = ::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char text[first_line_limit];
    ssize_t const n = ::read(fd, text, sizeof text);
    ::close(fd);
    for (ssize_t i = 0; i < n && text[i] != '\n'; ++i) first_line += text[i];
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
  for (int n = 1; n <= most_archives_a_second; ++n) {
    std::string const archived = n == 1 ? format("%s-%s.log", name.c_str(), stamp)
                                        : format("%s-%s_%03d.log", name.c_str(), stamp, n);
    if (::renameat2(folder, file.c_str(), folder, archived.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL) {
      // A file system without the flag: the name is taken when anything stands there.
      if (standing_of(folder, archived) != standing::none) continue;
      if (::renameat(folder, file.c_str(), folder, archived.c_str()) == 0) return;
      error = errno;
    }
    if (error == EEXIST) continue;
    throw std::system_error(std::error_code(error, std::generic_category()), file);
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), file);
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

thread_local held_log_lines* thread_hold = nullptr;

// A formatted line at its level: held by the thread's hold, if any, else written.
void write_text(int32_t level, const char* tag, std::string text) {
  if (auto* hold = held_log_lines::current()) {
    hold->keep(level, tag, std::move(text));
    return;
  }
  log_call call;
  log_manager* manager = call.manager();
  if (manager != nullptr && manager->is_enabled(level)) manager->write_line(text, tag);
}

// Tests the level before anything is formatted.
void write_at(int32_t level, const char* tag, const char* format, va_list args) {
  if (held_log_lines::current() != nullptr) return write_text(level, tag, vformat(format, args));
  log_call call;
  log_manager* manager = call.manager();
  if (manager == nullptr || !manager->is_enabled(level)) return;
  manager->write_line(vformat(format, args), tag);
}

}  // namespace

held_log_lines::held_log_lines(bool holding) noexcept : holding_(holding) {
  if (!holding_) return;
  outer_ = thread_hold;
  thread_hold = this;
}

held_log_lines::~held_log_lines() { end(); }

void held_log_lines::end() noexcept {
  if (!std::exchange(holding_, false)) return;
  thread_hold = outer_;
}

held_log_lines* held_log_lines::current() noexcept { return thread_hold; }

void held_log_lines::keep(std::int32_t level, const char* tag, std::string text) {
  {
    log_call call;
    log_manager* manager = call.manager();
    if (manager == nullptr || !manager->is_enabled(level)) return;
    if (manager->is_enabled(log_manager::level_debug)) manager->write_line(text, tag_debug);
  }
  lines_.push_back({level, tag, std::move(text)});
  if (lines_.size() <= limit) return;
  lines_.pop_front();
  ++left_out_;
}

void held_log_lines::tell() {
  end();
  if (left_out_ > 0)
    write_text(log_manager::level_warning, tag_warn,
               format("[log_manager] %zu earlier lines of this try left out\n", left_out_));
  for (auto& held : lines_) write_text(held.level, held.tag, std::move(held.text));
  lines_.clear();
  left_out_ = 0;
}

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
  // The purge walks the folder's descriptor: it ends before the descriptor is closed.
  purge_job_.reset();
  if (running_.load()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_up_.notify_all();
    if (writer_.joinable()) writer_.join();
  }
  if (folder_fd_ >= 0) ::close(folder_fd_);
  // Release: a later call that finds the flag gone finds the emptied slot too.
  if (process_manager) log_calls.fetch_and(~manager_ending, std::memory_order_release);
}

void log_manager::init(const std::filesystem::path& folder, const std::string& name, bool debug, bool purge_files,
                       bool create_folder) {
  std::vector<std::string> mended;
  folder_fd_ = open_log_folder(folder, create_folder, mended);
  if (folder_fd_ < 0) return;
  if (debug) level_.store(level_debug);
  if (purge_files) {
    purge(folder_fd_);
    purge_job_ = async_job::create([fd = folder_fd_] { purge(fd); });
    auto period = static_cast<uint64_t>(purge_period_.count());
    purge_job_->start(period, period);
  }
  std::string suffix;
  try {
    archive(folder_fd_, name, rotated_suffix);
    archive(folder_fd_, name, "");
  } catch (const std::exception&) {
    suffix = exception_suffix;
  }
  // What is not this program's own stays as it is: the run logs beside it.
  std::string note;
  if (suffix.empty() && standing_of(folder_fd_, name + log_extension) == standing::other) {
    suffix = exception_suffix;
    note = format("[log_manager] %s is no file of this program's own: this run logs into %s\n",
                  (folder / (name + log_extension)).c_str(), (folder / (name + suffix + log_extension)).c_str());
  }
  std::string current = name + suffix + log_extension;
  // The writer is waited for while the system refuses it (a task limit reached): a log without one
  // would hold every line to its end.
  std::string refusal;
  auto const asked = std::chrono::steady_clock::now();
  if (!start_thread_waiting(writer_, [this, current] { writer_loop(current); }, start_thread_wait, &refusal)) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
  }
  running_.store(true);
  if (!refusal.empty()) {
    auto const waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    write_line(format("[log_manager] the log's writer waited %lld ms for its thread (%s)\n",
                      static_cast<long long>(waited.count()), refusal.c_str()),
               tag_error);
  }
  for (const auto& line : mended) write_line("[log_manager] " + line + "\n", tag_warn);
  if (!note.empty()) write_line(note, tag_warn);
}

namespace {

bool is_old(const struct stat& st, std::chrono::system_clock::time_point now) {
  auto const written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::duration_cast<std::chrono::hours>(now - written) >= log_manager::purge_age;
}

// Removes what the folder open at fd and its subfolders hold whose status, links followed, is an
// old regular file: the file, or the link to it (the link's entry goes; what it names is never
// touched, nor opened). Each entry is looked at and removed by its name in its folder's
// descriptor, and the walk goes into subfolders by name, never through a link.
void purge_at(int folder, int depth, std::chrono::system_clock::time_point now) {
  int unread = 0;
  for (auto const& name : platform::entry_names_at(folder, unread)) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= purge_depth) continue;
      int const sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (sub < 0) continue;
      purge_at(sub, depth + 1, now);
      ::close(sub);
      continue;
    }
    struct stat named = st;
    if (S_ISLNK(st.st_mode) && ::fstatat(folder, name.c_str(), &named, 0) != 0) continue;  // names nothing
    if (!S_ISREG(named.st_mode) || !is_old(named, now)) continue;
    // The entry removed is the one judged: a link put in its place meanwhile stays.
    struct stat still {};
    if (::fstatat(folder, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || still.st_dev != st.st_dev ||
        still.st_ino != st.st_ino) {
      continue;
    }
    ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace

void log_manager::purge(int folder_fd) {
  if (folder_fd < 0) return;
  purge_at(folder_fd, 0, std::chrono::system_clock::now());
}

namespace {

// The current file, emptied, written at its end whatever the offset: a second instance of the
// program, which leaves the log to this one, adds its line there (log_error_and_tell_beside),
// and lines written at an offset of this writer's own would overwrite it.
FILE* open_current(int folder, const std::string& name) {
  int const fd = open_log_file(folder, name, true);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

void log_manager::writer_loop(std::string name) {
  platform::set_current_thread_name("log_writer");
  FILE* file = open_current(folder_fd_, name);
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
      std::filesystem::path const path(name);
      std::string const rotated = path.stem().string() + rotated_suffix + path.extension().string();
      // Another's file under the rotated name stays: this file is then emptied, as after a
      // failed rename.
      if (standing_of(folder_fd_, rotated) != standing::other) {
        ::renameat(folder_fd_, name.c_str(), folder_fd_, rotated.c_str());
      }
      file = open_current(folder_fd_, name);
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
  std::vector<std::string> mended;
  const int folder_fd = open_log_folder(folder, true, mended);
  const int fd = folder_fd < 0 ? -1 : open_log_file(folder_fd, name + log_extension, false);
  if (fd >= 0) {
    // One write, at the end whatever the live writer's offset: its lines and this one stay whole.
    std::string lines;
    for (const auto& line : mended) lines += make_line("[log_manager] " + line + "\n", tag_warn);
    lines += make_line(text, tag_error);
    [[maybe_unused]] const ssize_t written = ::write(fd, lines.data(), lines.size());
    ::close(fd);
  }
  if (folder_fd >= 0) ::close(folder_fd);
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, printable_line(text).c_str());
}

void log_error_formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  write_text(log_manager::level_error, tag_error, std::move(text));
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
