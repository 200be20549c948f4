// Errors that carry a stack trace, the stack print routines and the assertion.
#include "hvx/core/errors.hpp"

// The assertion routine is called whether or not the build defines NDEBUG.
#undef NDEBUG
#include <assert.h>

#include <mutex>
#include <new>

#include <boost/stacktrace.hpp>

namespace hvx {

struct ErrorWithStackTrace::Impl {
  boost::stacktrace::stacktrace trace;
};

namespace {

// Frames are collected now and named only when text is asked for; the trace begins with the
// routine that collects it.
std::shared_ptr<ErrorWithStackTrace::Impl> CaptureTrace() noexcept {
  auto* impl = new (std::nothrow) ErrorWithStackTrace::Impl{boost::stacktrace::stacktrace(0, static_cast<std::size_t>(-1))};
  if (!impl) return {};
  return std::shared_ptr<ErrorWithStackTrace::Impl>(impl);
}

// Naming frames reads the debug information of every module a frame lies in, some 20 MB that the
// symbolizer keeps for the rest of the process. It is built once for the process (the library is
// compiled so), not once for each thread that asks for text: a thread that logged one trace and
// ended kept its own copy for good, and the threads of a camera that came and went a few times a
// second held gigabytes within minutes. That one state serves one caller at a time.
std::mutex& SymbolizerMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

std::string TraceText(const boost::stacktrace::stacktrace& trace) {
  if (trace.empty()) return std::string();
  std::lock_guard<std::mutex> lock(SymbolizerMutex());
  return boost::stacktrace::to_string(trace);
}

void PrintTrace(const logger::GeneralLogger& front, const char* routine, std::uint32_t line) {
  boost::stacktrace::stacktrace trace(0, static_cast<std::size_t>(-1));
  front.GetStream({__FILE__, routine, line}) << TraceText(trace);
}

}  // namespace

ErrorWithStackTrace::ErrorWithStackTrace() noexcept : impl_(CaptureTrace()) {}
ErrorWithStackTrace::ErrorWithStackTrace(const ErrorWithStackTrace& other) noexcept = default;
ErrorWithStackTrace::ErrorWithStackTrace(ErrorWithStackTrace&& other) noexcept = default;
ErrorWithStackTrace& ErrorWithStackTrace::operator=(const ErrorWithStackTrace& other) noexcept = default;
ErrorWithStackTrace& ErrorWithStackTrace::operator=(ErrorWithStackTrace&& other) noexcept = default;
ErrorWithStackTrace::~ErrorWithStackTrace() = default;

std::string ErrorWithStackTrace::StacktraceString() const {
  if (!impl_) return "Stacktrace unavailable";
  return TraceText(impl_->trace);
}

RuntimeErrorWithStackTrace::RuntimeErrorWithStackTrace(const char* message) : std::runtime_error(message) {}
RuntimeErrorWithStackTrace::RuntimeErrorWithStackTrace(const std::string& message) : std::runtime_error(message) {}
RuntimeErrorWithStackTrace::~RuntimeErrorWithStackTrace() = default;
const char* RuntimeErrorWithStackTrace::what() const noexcept { return std::runtime_error::what(); }

DevicesUnreachableError::~DevicesUnreachableError() = default;

LogicErrorWithStackTrace::LogicErrorWithStackTrace(const char* message) : std::logic_error(message) {}
LogicErrorWithStackTrace::LogicErrorWithStackTrace(const std::string& message) : std::logic_error(message) {}
LogicErrorWithStackTrace::~LogicErrorWithStackTrace() = default;
const char* LogicErrorWithStackTrace::what() const noexcept { return std::logic_error::what(); }

void PrintCurrentStacktrace() { PrintTrace(logger::MessageLogger::Get().info, "PrintCurrentStacktrace", __LINE__); }

void PrintCurrentStacktraceInfo() {
  PrintTrace(logger::MessageLogger::Get().info, "PrintCurrentStacktraceInfo", __LINE__);
}

void PrintCurrentStacktraceWarn() {
  PrintTrace(logger::MessageLogger::Get().warning, "PrintCurrentStacktraceWarn", __LINE__);
}

void PrintCurrentStacktraceError() {
  PrintTrace(logger::MessageLogger::Get().error, "PrintCurrentStacktraceError", __LINE__);
}

void Assert(logger::LogContextBase context, const char* message, const char* details) {
  logger::MessageLogger& log = logger::MessageLogger::Get();
  {
    logger::FatalLogger fatal = log.Fatal(context);
    fatal.Disarm();
    logger::StreamLogger stream = fatal.GetStream(context);
    stream << (message ? message : "");
    if (details) {
      stream << " | ";
      stream << details;
    }
  }
  PrintCurrentStacktraceError();
  std::string text = message ? message : "";
  if (details) text += std::string(" | ") + details;
  __assert_fail(text.c_str(), context.file ? context.file : "(NULL)", context.line, context.function);
}

}  // namespace hvx

extern "C" {
void hvx_print_current_stacktrace() { hvx::PrintCurrentStacktrace(); }
void hvx_print_current_stacktrace_info() { hvx::PrintCurrentStacktraceInfo(); }
void hvx_print_current_stacktrace_warn() { hvx::PrintCurrentStacktraceWarn(); }
void hvx_print_current_stacktrace_error() { hvx::PrintCurrentStacktraceError(); }
}
