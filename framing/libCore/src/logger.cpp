// The message logger: the feed registry, the mask, per-thread message buffers, the log line and
// the console and file feeds.
#include "hvx/core/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "common/util/utf8_text.h"
#include "hvx/core/errors.hpp"

namespace hvx::logger {
namespace {

// Turns a message into one text line and hands it to the registered feeds. A message is gathered
// in a per-thread stream buffer, either piecewise through a stream logger that sends it on
// destruction or in one go by the fmt path. It then meets the mask and is passed to the feeds
// under a shared lock, so feeds can run on several threads at once and do their own locking. The
// console and file feeds build the line in a per-thread string, write it and flush. The singleton
// reads its first feed and mask from the environment when first used.
constexpr std::array<const char*, 17> LogLevelName = {"FTL", "DBG", "INF", "003", "WRN", "005", "006", "007", "ERR",
                                                      "009", "00A", "00B", "00C", "00D", "00E", "00F", "TRC"};
constexpr std::size_t MaxKeptBuffer = 1048576;

struct FeedInfo {
  LogFeed feed;
  int id;
};

std::vector<FeedInfo> feeds;
std::shared_mutex feeds_mutex;
int feed_id_counter = 0;
// The low 16 bits except 0x10, the bit that 't' sets in HVX_LOG_MASK, so that one has to be asked
// for.
std::atomic<std::uint32_t> current_mask{0xFFEF};
std::string log_rotation_header;
std::mutex log_rotation_header_mutex;

// Shared by the size-limited file feed and PrintMessageToFile, so feeds that write to the same
// FILE do not mix their lines. As a function static it exists from the first call on.
std::mutex& GlobalFileMutex() {
  static std::mutex mutex;
  return mutex;
}

const char* LevelTag(LogLevel level) {
  auto index = static_cast<std::uint32_t>(level);
  return index < LogLevelName.size() ? LogLevelName[index] : "???";
}

// One common bit is enough, and a visibility of 0 is not shown under any mask. Relaxed order will
// do because the mask guards no other data.
bool Visible(LogLevel visibility) {
  return (static_cast<std::uint32_t>(visibility) & current_mask.load(std::memory_order_relaxed)) != 0;
}

LogContext MakeContext(const LogContextBase& base) {
  LogContext context;
  static_cast<LogContextBase&>(context) = base;
  context.date_time = LocalDateTime();
  // Derived from the stored date_time rather than a second clock reading, so the two fields agree.
  context.time = ToTimeT(context.date_time);
  return context;
}

// The result points into path and lives no longer than it. "/src/a.cpp" gives "a.cpp", and a text
// without a separator comes back whole.
std::string_view LastPathComponent(const char* path) {
  std::string_view text(path);
  std::size_t cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// The whole log line, built in a buffer of the writing thread.
const std::string& FormatLogLine(LogLevel level, const LogContext& context, std::string_view text) {
  // The returned reference is to this string, so the next call on the same thread overwrites it;
  // callers write it out first.
  thread_local std::string line;
  line.clear();
  line += '[';
  line += ToString(context.date_time.time);
  line += "] [";
  char number[64];
  std::snprintf(number, sizeof number, "%d] [%p] ", static_cast<int>(getpid()),
                reinterpret_cast<void*>(pthread_self()));
  line += number;
  line += LevelTag(level);
  line += ": ";
  // Shown printable, so that nothing a message carries (a path, a device's name) starts a line.
  line += hvx::util::printable_line(text);
  line += "\t[";
  line += context.file ? LastPathComponent(context.file) : std::string_view("(NULL)");
  line += ':';
  line += std::to_string(context.line);
  line += " func:";
  line += context.function ? context.function : "(NULL)";
  line += "]\n";
  // Keeps one huge message from holding its memory for the life of the thread. If the line itself
  // is that long, its space goes when the next short line is built.
  if (line.capacity() > MaxKeptBuffer) line.shrink_to_fit();
  return line;
}

void PrintLogToAllFeed(const LogContext& context, std::string_view text, LogLevel visibility, LogLevel level) {
  // Held while the feeds run, so a feed must not register or unregister feeds from inside its
  // call.
  std::shared_lock lock(feeds_mutex);
  if (feeds.empty() || !Visible(visibility)) return;
  for (const FeedInfo& info : feeds) info.feed(level, context, text);
}

// Gives back an id from 1 upwards, or -1 if the feed is empty or the list already has one and
// only_if_first is set.
int DoRegisterLogFeed(LogFeed feed, bool only_if_first) {
  if (!feed) return -1;
  std::unique_lock lock(feeds_mutex);
  // Tested under the same lock as the insertion, so of two threads that race to be first one gets
  // -1.
  if (only_if_first && !feeds.empty()) return -1;
  int id = ++feed_id_counter;
  // The feed is copied, not moved, because it is called below with the header.
  feeds.push_back({feed, id});
  std::string header = LogRotationHeader();
  if (!header.empty()) {
    LogContext context = MakeContext({__FILE__, "DoRegisterLogFeed", static_cast<std::uint32_t>(__LINE__)});
    // Goes straight to the new feed, past the mask and the other feeds. The exclusive lock is
    // still held, so the header arrives before other messages.
    feed(LogLevel::Info, context, header);
  }
  return id;
}

// The streams of a thread; more are added when messages nest, none is ever dropped.
struct ThreadStreams {
  ThreadStreams() {
    streams.emplace_front(false);
    streams.emplace_after(streams.begin(), false);
    // A forward_list has no way to append at its end, so the tail is remembered for the next
    // insertion.
    last = std::next(streams.begin());
  }
  // A list rather than a vector, because loggers in use hold references to these elements and
  // adding one must not move them.
  std::forward_list<OStringStream> streams;
  std::forward_list<OStringStream>::iterator last;
};

// Marks the stream as taken; whoever gets it must clear in_use when done. With the two initial
// streams busy in nested messages, a third request adds a third stream, which stays for reuse.
OStringStream& GetNextBuffer() {
  thread_local ThreadStreams available_streams;
  for (OStringStream& stream : available_streams.streams) {
    if (!stream.in_use) {
      stream.in_use = true;
      stream.ResetBuffer();
      return stream;
    }
  }
  available_streams.last = available_streams.streams.emplace_after(available_streams.last, true);
  return *available_streams.last;
}

std::vector<char>& RawBuffer() {
  thread_local std::vector<char> raw_buffer(256, 0);
  return raw_buffer;
}

std::string ToLower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Callers hold GlobalFileMutex. The flush after each line hands it to the system at once, so a
// later crash does not lose it.
void WriteLine(std::FILE* file, LogLevel level, const LogContext& context, std::string_view text) {
  const std::string& line = FormatLogLine(level, context, text);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

// One file, rewound to its start once it grew past the limit.
struct FileLogger {
  // Not closed here: the file stays the caller's and must remain open as long as the feed is in
  // use.
  std::FILE* file;
  std::int64_t max_size;

  void operator()(LogLevel level, const LogContext& context, std::string_view text) const {
    std::lock_guard lock(GlobalFileMutex());
    // Checked before writing, so the file can exceed the limit by the last line. A failed ftell
    // gives -1, which does not trigger a rewind.
    if (std::ftell(file) > max_size) {
      static constexpr const char* Dashes = "------------------------------------------------------------------ \n";
      std::fputs(Dashes, file);
      std::fputs("-------->Stop appending messages due to file size, rewind to start \n", file);
      std::fputs(Dashes, file);
      // Moves the position without cutting the file, so older lines remain behind the new ones
      // until overwritten. That is why the banner tells the reader to check the times.
      std::rewind(file);
      static constexpr const char* LongDashes =
          "------------------------------------------------------------------------ \n";
      std::fputs(LongDashes, file);
      std::fputs("!!!!!!!!!!!!!! ATTENTION LOG FILE IS OVEWRITTEN, CHECK TIME FOR MESSAGES \n", file);
      std::fputs(LongDashes, file);
      std::string header = LogRotationHeader();
      if (!header.empty()) std::fprintf(file, "[%s]\n", hvx::util::printable_line(header).c_str());
      std::fflush(file);
    }
    WriteLine(file, level, context, text);
  }
};

// Opens a log file for writing at its end, or emptied for a new turn. A symbolic link at the
// path is refused, so that a link planted in the log folder cannot point the writes elsewhere,
// and so is what is not the process's own file (another user's, or a second name of a file
// elsewhere): it is neither emptied nor written.
std::FILE* OpenLogFile(const std::string& path, bool truncate) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a reader; it is removed once the file
  // proved to be a regular one.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_APPEND;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // written. Emptying comes last, after the other tests, which is why O_TRUNC is not among the
  // flags.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      (truncate && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // fdopen does not truncate, even with "w"; the emptying was done above.
  std::FILE* file = ::fdopen(fd, truncate ? "w" : "a");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Makes ftell report the existing size from the start, which the size checks of the rotation
  // rely on.
  std::fseek(file, 0, SEEK_END);
  return file;
}

// Two files written in turn; whichever is current grows to the limit, then the other is
// truncated and becomes current.
class BiRotationFileLoggerImpl {
 public:
  BiRotationFileLoggerImpl(std::string path_a, std::string path_b, std::int64_t max_size)
      : path_a_(std::move(path_a)), path_b_(std::move(path_b)), max_size_(max_size) {
    file_ = OpenLogFile(path_a_, false);
    if (file_ == nullptr) throw std::runtime_error("BiRotationFileLogger: failed to open 'a' file: " + path_a_);
    long size = std::ftell(file_);
    // Carries on after a restart: with a limit of 1000 and an 'a' file of 1200 bytes, writing
    // continues at the end of 'b'. If 'b' is over the limit too, the first Write turns back to 'a'
    // and empties it.
    if (size >= 0 && size > max_size_) {
      std::fclose(file_);
      current_is_a_ = false;
      file_ = OpenLogFile(path_b_, false);
      if (file_ == nullptr) throw std::runtime_error("BiRotationFileLogger: failed to open 'b' file: " + path_b_);
    } else {
      // Opened just to find out now, rather than at the first rotation, that 'b' cannot be
      // written. This creates the file if it is missing.
      std::FILE* probe = OpenLogFile(path_b_, false);
      if (probe == nullptr) {
        // The destructor does not run when a constructor throws, so the file is closed by hand.
        std::fclose(file_);
        throw std::runtime_error("BiRotationFileLogger: failed to open 'b' file: " + path_b_);
      }
      std::fclose(probe);
    }
  }
  ~BiRotationFileLoggerImpl() {
    if (file_ != nullptr) std::fclose(file_);
  }
  BiRotationFileLoggerImpl(const BiRotationFileLoggerImpl&) = delete;
  BiRotationFileLoggerImpl& operator=(const BiRotationFileLoggerImpl&) = delete;

  void Write(LogLevel level, const LogContext& context, std::string_view text) {
    std::lock_guard lock(mutex_);
    // After a failed rotation there is no file, and messages are dropped from then on.
    if (file_ == nullptr) return;
    long position = std::ftell(file_);
    if (position >= 0 && position > max_size_) {
      // These references are bound to the path members themselves, so `previous` still names the
      // old file after current_is_a_ is flipped below.
      const std::string& previous = Current();
      const std::string& next = Other();
      std::fprintf(file_, "[Limit by filesize. Rotating to an alternative file: %.*s]\n",
                   static_cast<int>(LastPathComponent(next.c_str()).size()), LastPathComponent(next.c_str()).data());
      std::fclose(file_);
      // Must come before the open, since Current() then names the file to be emptied and written.
      current_is_a_ = !current_is_a_;
      file_ = OpenLogFile(Current(), true);
      if (file_ == nullptr) {
        std::fprintf(stderr, "Failed to open log file for write '%s'\n", Current().c_str());
        return;
      }
      std::string_view old_name = LastPathComponent(previous.c_str());
      std::fprintf(file_, "[Previous log entries are in: %.*s]\n", static_cast<int>(old_name.size()), old_name.data());
      std::string header = LogRotationHeader();
      if (!header.empty()) std::fprintf(file_, "[%s]\n", hvx::util::printable_line(header).c_str());
    }
    const std::string& line = FormatLogLine(level, context, text);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

 private:
  const std::string& Current() const { return current_is_a_ ? path_a_ : path_b_; }
  const std::string& Other() const { return current_is_a_ ? path_b_ : path_a_; }

  std::string path_a_;
  std::string path_b_;
  std::int64_t max_size_;
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
  bool current_is_a_ = true;
};

}  // namespace

std::string ToString(LogLevel level) {
  switch (level) {
    case LogLevel::Fatal: return "Fatal";
    case LogLevel::Debug: return "Debug";
    case LogLevel::Info: return "Info";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Error: return "Error";
    case LogLevel::Trace: return "Trace";
    case LogLevel::All: return "All";
  }
  // Reached by values without a name of their own, such as a mask that joins several levels.
  return "LogLevel(" + std::to_string(static_cast<std::uint32_t>(level)) + ")";
}

OStringBuffer::OStringBuffer() { ResetBuffer(); }

OStringBuffer::~OStringBuffer() = default;

void OStringBuffer::ResetBuffer() {
  // A buffer that grew past the limit is swapped for one of the limit's size, so one huge message
  // does not hold its memory.
  if (storage_.capacity() > MaxKeptBuffer) {
    boost::container::small_vector<char, 500> fresh;
    fresh.reserve(MaxKeptBuffer);
    storage_.swap(fresh);
  }
  storage_.resize(storage_.capacity());
  // The whole capacity becomes writable except the last byte, kept for the closing NUL: 500 bytes
  // leave 499 for text. Setting the pointers anew also matters after FmtImpl, which writes to the
  // storage directly and may move it.
  setp(storage_.data(), storage_.data() + storage_.size() - 1);
  *epptr() = '\0';
}

bool OStringBuffer::Grow() {
  std::size_t n = static_cast<std::size_t>(epptr() - pbase());
  // The bound also keeps `written` within the int that pbump takes.
  if (n > 2147483646u) return false;
  // Doubles the space: 499 usable bytes ask for a storage of at least 999. Near the top the
  // request is held at 2147483648.
  std::size_t wanted = n >= 1073741823u ? 2147483648u : 2 * n + 1;
  std::size_t written = static_cast<std::size_t>(pptr() - pbase());
  storage_.reserve(std::max(wanted, storage_.capacity() + storage_.capacity() / 2));
  storage_.resize(storage_.capacity());
  setp(storage_.data(), storage_.data() + storage_.size() - 1);
  // setp put the write position back to the start, so it is moved past the text already written,
  // which the reallocation preserved.
  pbump(static_cast<int>(written));
  *epptr() = '\0';
  return true;
}

// An eof argument means just "make room", so nothing is stored and not_eof reports success. A real
// eof result makes the ostream set its error state.
OStringBuffer::int_type OStringBuffer::overflow(int_type c) {
  if (!Grow()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

// Copies what fits, grows and goes on. A result below n tells the ostream that the buffer could
// not grow further.
std::streamsize OStringBuffer::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    std::streamsize room = epptr() - pptr();
    if (room == 0) {
      if (!Grow()) break;
      continue;
    }
    std::streamsize chunk = std::min(room, n - done);
    std::memcpy(pptr(), s + done, static_cast<std::size_t>(chunk));
    pbump(static_cast<int>(chunk));
    done += chunk;
  }
  return done;
}

OStringStream::OStringStream(bool in_use) : in_use(in_use), stream(&buffer) {}

OStringStream::~OStringStream() = default;

void OStringStream::ResetBuffer() {
  buffer.ResetBuffer();
  // Clears an error left by a failed write, which would otherwise silence the next message using
  // this stream.
  stream.clear();
}

// The format state is saved because the stream is reused: a std::hex in one message would
// otherwise carry over to the next.
StreamLogger::StreamLogger(OStringStream& stream, LogLevel level, LogLevel visibility, const LogContext& context)
    : stream_(stream),
      os_(stream.stream),
      flags_(os_.flags()),
      precision_(os_.precision()),
      width_(os_.width()),
      level_(level),
      visibility_(visibility),
      context_(context) {}

StreamLogger::~StreamLogger() {
  // Runs on each way out, including the early return for empty text. It has to come after the
  // feeds, because `text` points into the buffer that it resets.
  struct Release {
    StreamLogger& self;
    ~Release() {
      self.stream_.ResetBuffer();
      self.os_.flags(self.flags_);
      self.os_.precision(self.precision_);
      self.os_.width(self.width_);
      self.stream_.in_use = false;
    }
  } release{*this};
  std::string_view text = stream_.buffer.Text();
  if (text.empty()) return;
  // Removes the one space that the last item left behind; a second one would stay.
  if (auto_space_ && text.back() == ' ') text.remove_suffix(1);
  // A feed that throws here is a fault of the feed: the destructor's noexcept ends the process.
  PrintLogToAllFeed(context_, text, visibility_, level_);
}

StreamLogger& StreamLogger::Printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
  return *this;
}

StreamLogger& StreamLogger::VPrintf(const char* format, std::va_list args) {
  // Skips the formatting for a masked message. If nothing else was written, the text stays empty
  // and the destructor sends nothing.
  if (!Visible(visibility_)) return *this;
  std::vector<char>& raw = RawBuffer();
  std::va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(raw.data(), raw.size(), format, args);
  // Equal counts as too small because of the NUL: 256 characters do not fit in 256 bytes, so the
  // buffer is resized to 257 and formatted again.
  if (length >= 0 && static_cast<std::size_t>(length) >= raw.size()) {
    raw.resize(static_cast<std::size_t>(length) + 1);
    length = std::vsnprintf(raw.data(), raw.size(), format, again);
  }
  va_end(again);
  if (length < 0) {
    // If formatting fails, the bare format string is logged so that the message is not lost.
    os_ << format;
  } else {
    os_.write(raw.data(), length);
  }
  Space();
  if (raw.capacity() > MaxKeptBuffer) std::vector<char>(MaxKeptBuffer, 0).swap(raw);
  return *this;
}

// The time is taken here, at the start of the message, while sending waits until the returned
// object is destroyed.
StreamLogger GeneralLogger::GetStream(const LogContextBase& context) const {
  LogContext full = MakeContext(context);
  return StreamLogger(GetNextBuffer(), level, visibility, full);
}

void GeneralLogger::Printf(const LogContextBase& context, const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  VPrintf(context, format, args);
  va_end(args);
}

void GeneralLogger::VPrintf(const LogContextBase& context, const char* format, std::va_list args) const {
  // The temporary stream logger dies at the end of this statement, and that sends the message.
  GetStream(context).VPrintf(format, args);
}

// Because of noexcept, an exception from formatting or from a feed ends the process. The text is
// formatted even if the mask then hides it.
void GeneralLogger::FmtImpl(const LogContextBase& context, fmt::string_view format, fmt::format_args args) const
    noexcept {
  LogContext full = MakeContext(context);
  OStringStream& stream = GetNextBuffer();
  auto& storage = stream.buffer.Storage();
  // Empties the storage so that the appended text starts at its beginning and its size is the
  // length of the message. ResetBuffer below restores the stream's write area.
  storage.clear();
  fmt::vformat_to(std::back_inserter(storage), format, args);
  PrintLogToAllFeed(full, std::string_view(storage.data(), storage.size()), visibility, level);
  stream.ResetBuffer();
  stream.in_use = false;
}

FatalLogger::FatalLogger(const LogContextBase& context)
    : GeneralLogger(LogLevel::Fatal, LogLevel::All), context_(context) {}

// In a chained statement, a stream obtained from this temporary is destroyed before it, so the
// message reaches the feeds before Assert is called.
FatalLogger::~FatalLogger() {
  if (armed_) Assert(context_, "(Fatal failure - details logged)", nullptr);
}

MessageLogger::MessageLogger() {
  if (const char* sink = std::getenv("HVX_LOG_SINK")) {
    std::string_view value(sink);
    std::string lower = ToLower(value);
    // The length tells the forms apart, so "stdout" picks one stream and "std" picks the logger
    // that splits by level.
    if (value.size() == 6 && (lower == "stdout" || lower == "stderr")) {
      RegisterLogFeed(StandardFileLogger(lower == "stdout" ? stdout : stderr));
    } else if (value.size() == 3 && lower == "std") {
      RegisterLogFeed(StandardLogger());
    } else if (value.size() >= 2 && lower.compare(0, 2, "bi") == 0) {
      // Cut from the original value, not the lowered one, to keep the case of the path:
      // "bi/tmp/App" gives "/tmp/App.a.log" and "/tmp/App.b.log". A bare "bi" uses "log".
      std::string base(value.substr(2));
      if (base.empty()) base = "log";
      // Throws if a file cannot be opened; Get() then prints the reason and aborts.
      RegisterLogFeed(BiRotationFileLogger(base + ".a.log", base + ".b.log", DefaultMaxLogFileSize));
    } else {
      std::fputs("MessageLogger: Warning: Invalid sink specified in HVX_LOG_SINK env var\n", stderr);
    }
  }
  if (const char* mask_text = std::getenv("HVX_LOG_MASK")) {
    std::uint32_t mask = 0;
    // Letters add up and unknown ones are skipped: "we" gives 0xC, while the word "debug" gives
    // 0x9, since its 'e' counts too.
    for (char c : ToLower(mask_text)) {
      switch (c) {
        case 't': mask |= 0x10; break;
        case 'd': mask |= 0x1; break;
        case 'i': mask |= 0x2; break;
        case 'w': mask |= 0x4; break;
        case 'e': mask |= 0x8; break;
        case '*': mask |= 0xFFFF; break;
        default: break;
      }
    }
    if (mask != 0) {
      current_mask.store(mask, std::memory_order_relaxed);
    } else {
      std::fputs("MessageLogger: Warning: Invalid or empty mask specified in HVX_LOG_MASK env var\n", stderr);
    }
  }
}

// The language makes this initialization run once even if threads race. Failure ends the process,
// so callers get a valid reference.
MessageLogger& MessageLogger::Get() {
  static MessageLogger& instance = []() -> MessageLogger& {
    try {
      static MessageLogger logger;
      return logger;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to initialize logger: %s\n", e.what());
    } catch (...) {
      std::fputs("Failed to initialize logger: unknown error\n", stderr);
    }
    std::abort();
  }();
  return instance;
}

int MessageLogger::RegisterLogFeed(LogFeed feed) { return DoRegisterLogFeed(std::move(feed), false); }

int MessageLogger::RegisterFirstLogFeed(LogFeed feed) { return DoRegisterLogFeed(std::move(feed), true); }

bool MessageLogger::UnregisterLogFeed(int id) {
  // Waits for messages in progress, so the feed is no longer running when this returns.
  std::unique_lock lock(feeds_mutex);
  auto it = std::find_if(feeds.begin(), feeds.end(), [id](const FeedInfo& info) { return info.id == id; });
  if (it == feeds.end()) return false;
  feeds.erase(it);
  return true;
}

LogLevel MessageLogger::GetMask() const { return static_cast<LogLevel>(current_mask.load(std::memory_order_relaxed)); }

void MessageLogger::SetMask(LogLevel mask) {
  current_mask.store(static_cast<std::uint32_t>(mask), std::memory_order_relaxed);
}

FatalLogger MessageLogger::Fatal(LogContextBase context) const { return FatalLogger(context); }

void PrintMessageToFile(std::FILE* file, LogLevel level, const LogContext& context, std::string_view text) {
  std::lock_guard lock(GlobalFileMutex());
  WriteLine(file, level, context, text);
}

LogFeed StandardLogger() {
  return [](LogLevel level, const LogContext& context, std::string_view text) {
    // Levels other than these three, Fatal included, go to stderr.
    bool to_stdout = level == LogLevel::Debug || level == LogLevel::Info || level == LogLevel::Trace;
    PrintMessageToFile(to_stdout ? stdout : stderr, level, context, text);
  };
}

LogFeed StandardFileLogger(std::FILE* file, std::int64_t max_size) {
  // The console streams cannot be rewound, so max_size is neither used nor checked for them.
  if (file == stdout || file == stderr) {
    return [file](LogLevel level, const LogContext& context, std::string_view text) {
      PrintMessageToFile(file, level, context, text);
    };
  }
  if (max_size <= 0) throw std::runtime_error("StandardFileLogger: got invalid Max File Size: " + std::to_string(max_size));
  if (!file) throw std::runtime_error("StandardFileLogger: got NULL file");
  return FileLogger{file, max_size};
}

LogFeed StandardFileLogger(std::FILE* file) { return StandardFileLogger(file, DefaultMaxLogFileSize); }

LogFeed BiRotationFileLogger(const std::string& path_a, const std::string& path_b, std::int64_t max_size) {
  if (max_size <= 0) {
    throw std::runtime_error("BiRotationFileLogger: got invalid Max File Size: " + std::to_string(max_size));
  }
  // The writer cannot be copied, so copies of the feed share it and with it one lock and one
  // position. The file is closed when the last copy goes.
  auto writer = std::make_shared<BiRotationFileLoggerImpl>(path_a, path_b, max_size);
  return [writer](LogLevel level, const LogContext& context, std::string_view text) {
    writer->Write(level, context, text);
  };
}

LogFeed BiRotationFileLogger(const std::string& path_a, const std::string& path_b) {
  return BiRotationFileLogger(path_a, path_b, DefaultMaxLogFileSize);
}

void SetLogRotationHeader(std::string_view header) {
  {
    // Released before the message below, because the feeds take this mutex again through
    // LogRotationHeader when they rotate.
    std::lock_guard lock(log_rotation_header_mutex);
    log_rotation_header = header;
  }
  MessageLogger::Get().info.Fmt({__FILE__, "SetLogRotationHeader", static_cast<std::uint32_t>(__LINE__)}, "{}",
                                header);
}

// Returns a copy made under the lock, so callers can use it while another thread sets a new
// header.
std::string LogRotationHeader() {
  std::lock_guard lock(log_rotation_header_mutex);
  return log_rotation_header;
}

}  // namespace hvx::logger
