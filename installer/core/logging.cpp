// The installer's log; see logging.h.
#include "installer/core/logging.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/util/utf8_text.h"
#include "platform/files.h"
#include "platform/owned_folder.h"

namespace hvx::installer {

namespace {

std::atomic<log_manager*> current{nullptr};

constexpr char file_time_format[] = "%Y%m%dT%H%M%S";
constexpr char line_time_format[] = "%y-%m-%d %H:%M:%S";
// Runs started within one second that each still find a name of their own.
constexpr int most_runs_a_second = 1000;

}  // namespace

std::string time_now(const char* format) {
  char buffer[64];
  std::time_t const now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  std::size_t const n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string vformat(const char* format, va_list arguments) {
  if (format == nullptr) {
    std::fprintf(stderr, "Logging: assertion failed: format != nullptr\n");
    std::abort();
  }
  va_list measure;
  va_copy(measure, arguments);
  int const length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  if (std::vsnprintf(buffer.data(), buffer.size(), format, arguments) < 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = vformat(format, arguments);
  va_end(arguments);
  return text;
}

log_manager::log_manager(std::function<std::filesystem::path()> folder, bool data_folder_above)
    : writer_([this, folder = std::move(folder), data_folder_above] { run(folder, data_folder_above); }) {}

log_manager::~log_manager() {
  shutdown();
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void log_manager::write_async(const std::string& line, bool first) {
  {
    std::lock_guard lock(mutex_);
    pending_.insert(first ? 0 : pending_.size(), line);
  }
  wake_.notify_all();
}

void log_manager::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  std::call_once(joined_, [this] {
    if (writer_.joinable()) writer_.join();
  });
}

std::filesystem::path log_manager::file() {
  std::lock_guard lock(mutex_);
  return file_;
}

std::filesystem::path log_manager::opened_file() {
  std::unique_lock lock(mutex_);
  opened_cv_.wait(lock, [this] { return opened_; });
  return file_;
}

int log_manager::opened_folder() {
  std::unique_lock lock(mutex_);
  opened_cv_.wait(lock, [this] { return opened_; });
  return folder_fd_ < 0 ? -1 : ::fcntl(folder_fd_, F_DUPFD_CLOEXEC, 0);
}

namespace {

// The installer's own data folder, above its log folder, readied whole for
// root (each change a line in mended): root's 0755, no one else's write
// access on it or a folder below it, nothing of another user's in it or in
// the place of one. Root makes the script's output files below it too, so no
// one else may change a folder on their way. An administrator's link leads
// to its folder. False (said on standard error) when it is refused.
bool ready_data_folder_above(const std::filesystem::path& folder, std::vector<std::string>& mended) {
  hvx::platform::folder_rule rule;
  rule.what = "the installer's data folder";
  rule.follow_owners_link = true;
  rule.replace_others = true;
  rule.whole_tree = true;
  rule.held = {{folder.filename().string(), "the installer's log folder", false}};
  auto data = hvx::platform::ready_owned_folder(folder.parent_path(), rule, 0);
  mended = std::move(data.mended);
  if (!data.ready) std::fprintf(stderr, "Logging: %s\n", data.refused.c_str());
  return data.ready;
}

// The log folder, open for the run's file: for root a folder of root's, 0755
// whatever the mask, that no one else may change (readied so, each change a
// line in mended, the installer's data folder above it first when asked);
// for a user as the user has it. -1 when there is none.
int open_log_folder(const std::filesystem::path& folder, bool data_folder_above, std::vector<std::string>& mended) {
  if (::geteuid() == 0) {
    if (data_folder_above && !ready_data_folder_above(folder, mended)) return -1;
    hvx::platform::folder_rule rule;
    rule.what = "the installer's log folder";
    // An administrator's link leads to the folder it names, as the suite's data folder's does.
    rule.follow_owners_link = true;
    rule.replace_others = true;
    auto ready = hvx::platform::ready_owned_folder(folder, rule, 0, true);
    mended.insert(mended.end(), ready.mended.begin(), ready.mended.end());
    if (!ready.ready) std::fprintf(stderr, "Logging: %s\n", ready.refused.c_str());
    return ready.fd;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A new file of the run's own in the folder (made where missing): runs
// started in the same second (two installers at once) take the next free
// suffix, never another run's file. Its descriptor, or -1; the folder's in
// folder_fd while the file is open.
int open_run_file(const std::filesystem::path& folder, bool data_folder_above, std::filesystem::path& path,
                  std::vector<std::string>& mended, int& folder_fd) {
  folder_fd = open_log_folder(folder, data_folder_above, mended);
  if (folder_fd < 0) return -1;
  std::string const stamp = "installer-" + time_now(file_time_format);
  int out = -1;
  for (int n = 1; n <= most_runs_a_second; ++n) {
    std::string const name = stamp + (n == 1 ? std::string() : format("_%03d", n)) + ".log";
    path = folder / name;
    out = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out >= 0 || errno != EEXIST) break;
  }
  if (out < 0) {
    ::close(folder_fd);
    folder_fd = -1;
  }
  return out;
}

}  // namespace

void log_manager::run(std::function<std::filesystem::path()> folder_of, bool data_folder_above) {
  std::filesystem::path path;
  std::vector<std::string> mended;
  int folder_fd = -1;
  // A folder of no place of its own (a relative CADRO_ROOT, which the run refuses) gets no log:
  // it would be made below whatever folder the program was started in.
  auto const folder = folder_of();
  int const out = folder.is_absolute() ? open_run_file(folder, data_folder_above, path, mended, folder_fd) : -1;
  {
    // However the opening ended, whoever waits for it goes on.
    std::lock_guard lock(mutex_);
    if (out >= 0) file_ = path;
    folder_fd_ = folder_fd;
    opened_ = true;
  }
  opened_cv_.notify_all();
  if (out < 0) return;
  // What was mended comes first: it was done before any line of the run.
  for (auto it = mended.rbegin(); it != mended.rend(); ++it) write_log("Logging " + *it + "\n", kLevelInfo, *this, true);
  for (;;) {
    std::string taken;
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !pending_.empty() || stop_; });
      taken.swap(pending_);
      last = stop_;
    }
    // What was handed over before the stop is written too: the last lines of
    // a run (its outcome) come just before the process ends.
    hvx::platform::write_all(out, taken);
    if (last) break;
  }
  ::close(out);
}

void set_log(log_manager* log) { current.store(log); }

log_manager* current_log() { return current.load(); }

void write_log(const std::string& message, const char* level, log_manager& log, bool first) {
  auto const thread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  // Shown printable, so that no path or name a message carries starts a line of the log.
  log.write_async(format("%s %s %06d %s\n", level, time_now(line_time_format).c_str(),
                         static_cast<int>(static_cast<std::uint32_t>(thread)), hvx::util::printable_line(message).c_str()),
                  first);
}

void write_log(const std::string& message, const char* level) {
  if (auto* log = current.load()) write_log(message, level, *log, false);
}

}  // namespace hvx::installer
