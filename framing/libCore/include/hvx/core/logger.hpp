// The message logger of the auto-framing stack: five level fronts of one process-wide logger, a
// level mask, and log feeds that write each delivered message somewhere (console, one file that
// is rewound, two files that alternate). HVX_LOG_SINK and HVX_LOG_MASK configure a process that
// sets up nothing itself.
#pragma once

#include <fmt/format.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "hvx/core/date_time.hpp"
#include "hvx/core/export.hpp"

namespace hvx::logger {

// The level of a message; the values are bits, so a mask is a LogLevel too.
enum class LogLevel : std::uint32_t {
  Fatal = 0,
  Debug = 1,
  Info = 2,
  Warning = 4,
  Error = 8,
  Trace = 16,
  All = 0xFFFF,
};

constexpr LogLevel operator|(LogLevel a, LogLevel b) {
  return static_cast<LogLevel>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr LogLevel operator&(LogLevel a, LogLevel b) {
  return static_cast<LogLevel>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

// "Fatal", "Debug", ... "All"; "LogLevel(<n>)" for any other value.
HVX_API std::string ToString(LogLevel level);

// Where a message comes from.
struct LogContextBase {
  const char* file = nullptr;
  const char* function = nullptr;
  std::uint32_t line = 0;
};

// What a feed receives: the position and when the message was begun.
struct LogContext : LogContextBase {
  std::int64_t time = 0;
  DateTime date_time;
};

using LogFeed = std::function<void(LogLevel, const LogContext&, std::string_view)>;

// A stream buffer over growable storage with 500 bytes in place; the put area spans the storage
// less its last byte, which holds a NUL.
class HVX_API OStringBuffer : public std::streambuf {
 public:
  OStringBuffer();
  ~OStringBuffer() override;

  // Cuts storage that grew past 1 MiB back to 1 MiB and rewinds the put area.
  void ResetBuffer();
  std::string_view Text() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }
  std::size_t Capacity() const { return storage_.capacity(); }
  boost::container::small_vector<char, 500>& Storage() { return storage_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool Grow();
  boost::container::small_vector<char, 500> storage_;
};

// One reusable message buffer of a thread.
class HVX_API OStringStream {
 public:
  explicit OStringStream(bool in_use);
  ~OStringStream();
  OStringStream(const OStringStream&) = delete;
  OStringStream& operator=(const OStringStream&) = delete;

  void ResetBuffer();

  bool in_use;
  OStringBuffer buffer;
  std::ostream stream;
};

// One message under construction; it is delivered when the value ends.
class HVX_API StreamLogger {
 public:
  StreamLogger(OStringStream& stream, LogLevel level, LogLevel visibility, const LogContext& context);
  ~StreamLogger();
  StreamLogger(const StreamLogger&) = delete;
  StreamLogger& operator=(const StreamLogger&) = delete;

  // Writes the value and, with auto-space on, one space. Values with a ToString of their own
  // (found by argument-dependent lookup) are written as that text; stream manipulators apply
  // without a space.
  template <typename T>
  StreamLogger& operator<<(const T& value);
  StreamLogger& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    manipulator(os_);
    return *this;
  }
  StreamLogger& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(os_);
    return *this;
  }

  StreamLogger& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  StreamLogger& VPrintf(const char* format, std::va_list args);

  // Clears or sets the space after each item for the rest of the message.
  StreamLogger& SetAutoSpace(bool on) {
    auto_space_ = on;
    return *this;
  }
  std::ostream& stream() { return os_; }

 private:
  void Space() {
    if (auto_space_) os_.put(' ');
  }

  OStringStream& stream_;
  std::ostream& os_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
  std::streamsize width_;
  LogLevel level_;
  LogLevel visibility_;
  LogContext context_;
  bool auto_space_ = true;
};

namespace details {
template <typename T, typename = void>
struct HasToString : std::false_type {};
template <typename T>
struct HasToString<T, std::void_t<decltype(ToString(std::declval<const T&>()))>> : std::true_type {};
}  // namespace details

template <typename T>
StreamLogger& StreamLogger::operator<<(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_pointer_v<T> ||
                std::is_array_v<T> || std::is_convertible_v<const T&, std::string_view>) {
    os_ << value;
  } else if constexpr (details::HasToString<T>::value) {
    os_ << ToString(value);
  } else {
    os_ << value;
  }
  Space();
  return *this;
}

// One level front of the message logger: the level its messages carry and the mask bits of which
// one must be set for them to be delivered.
class HVX_API GeneralLogger {
 public:
  GeneralLogger(LogLevel level, LogLevel visibility) : level(level), visibility(visibility) {}

  StreamLogger GetStream(const LogContextBase& context) const;
  void Printf(const LogContextBase& context, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void VPrintf(const LogContextBase& context, const char* format, std::va_list args) const;
  void FmtImpl(const LogContextBase& context, fmt::string_view format, fmt::format_args args) const noexcept;

  template <typename... Args>
  void Fmt(const LogContextBase& context, fmt::format_string<Args...> format, Args&&... args) const {
    FmtImpl(context, format, fmt::make_format_args(args...));
  }

  LogLevel level;
  LogLevel visibility;
};

// A Fatal front made for one position: when it ends while armed it ends the process through
// hvx::Assert, after the message written into its stream has been delivered.
class HVX_API FatalLogger : public GeneralLogger {
 public:
  explicit FatalLogger(const LogContextBase& context);
  ~FatalLogger();
  FatalLogger(const FatalLogger&) = delete;
  FatalLogger& operator=(const FatalLogger&) = delete;

  void Disarm() { armed_ = false; }

 private:
  LogContextBase context_;
  bool armed_ = true;
};

class HVX_API MessageLogger {
 public:
  // The process-wide logger, made on first use from HVX_LOG_SINK and HVX_LOG_MASK.
  static MessageLogger& Get();

  // The feed's id (1, 2, 3 ..., never reused), or -1 for an empty feed.
  int RegisterLogFeed(LogFeed feed);
  // The same, but only while no feed is registered; -1 otherwise.
  int RegisterFirstLogFeed(LogFeed feed);
  bool UnregisterLogFeed(int id);

  LogLevel GetMask() const;
  void SetMask(LogLevel mask);

  FatalLogger Fatal(LogContextBase context) const;

  GeneralLogger trace{LogLevel::Trace, static_cast<LogLevel>(0x10)};
  GeneralLogger debug{LogLevel::Debug, static_cast<LogLevel>(0x11)};
  GeneralLogger info{LogLevel::Info, static_cast<LogLevel>(0x13)};
  GeneralLogger warning{LogLevel::Warning, static_cast<LogLevel>(0x17)};
  GeneralLogger error{LogLevel::Error, static_cast<LogLevel>(0x1F)};

 private:
  MessageLogger();
};

inline constexpr std::int64_t DefaultMaxLogFileSize = 262144;

// Debug, Info and Trace to stdout, the other levels to stderr.
HVX_API LogFeed StandardLogger();
// stdout and stderr without a size limit; any other FILE rewound to its start once it grows past
// maxSize. The caller keeps the FILE open for as long as the feed lives.
HVX_API LogFeed StandardFileLogger(std::FILE* file, std::int64_t max_size);
HVX_API LogFeed StandardFileLogger(std::FILE* file);
// Two files that alternate at maxSize.
HVX_API LogFeed BiRotationFileLogger(const std::string& path_a, const std::string& path_b, std::int64_t max_size);
HVX_API LogFeed BiRotationFileLogger(const std::string& path_a, const std::string& path_b);

// A header that every file feed writes at the top of a new or rewound file and that every feed
// registered later receives first.
HVX_API void SetLogRotationHeader(std::string_view header);
HVX_API std::string LogRotationHeader();

// Writes one log line: "[hh:mm:ss.mmm] [pid] [thread] TAG: text\t[file:line func:function]\n".
HVX_API void PrintMessageToFile(std::FILE* file, LogLevel level, const LogContext& context, std::string_view text);

}  // namespace hvx::logger

#define HVX_LOG_CONTEXT \
  ::hvx::logger::LogContextBase { __FILE__, __func__, static_cast<std::uint32_t>(__LINE__) }
#define HVX_LOG_TRACE() ::hvx::logger::MessageLogger::Get().trace.GetStream(HVX_LOG_CONTEXT)
#define HVX_LOG_DEBUG() ::hvx::logger::MessageLogger::Get().debug.GetStream(HVX_LOG_CONTEXT)
#define HVX_LOG_INFO() ::hvx::logger::MessageLogger::Get().info.GetStream(HVX_LOG_CONTEXT)
#define HVX_LOG_WARNING() ::hvx::logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT)
#define HVX_LOG_ERROR() ::hvx::logger::MessageLogger::Get().error.GetStream(HVX_LOG_CONTEXT)
#define HVX_LOG_FATAL() ::hvx::logger::MessageLogger::Get().Fatal(HVX_LOG_CONTEXT).GetStream(HVX_LOG_CONTEXT)
#define HVX_LOG_TRACE_FMT(...) ::hvx::logger::MessageLogger::Get().trace.Fmt(HVX_LOG_CONTEXT, __VA_ARGS__)
#define HVX_LOG_DEBUG_FMT(...) ::hvx::logger::MessageLogger::Get().debug.Fmt(HVX_LOG_CONTEXT, __VA_ARGS__)
#define HVX_LOG_INFO_FMT(...) ::hvx::logger::MessageLogger::Get().info.Fmt(HVX_LOG_CONTEXT, __VA_ARGS__)
#define HVX_LOG_WARNING_FMT(...) ::hvx::logger::MessageLogger::Get().warning.Fmt(HVX_LOG_CONTEXT, __VA_ARGS__)
#define HVX_LOG_ERROR_FMT(...) ::hvx::logger::MessageLogger::Get().error.Fmt(HVX_LOG_CONTEXT, __VA_ARGS__)
