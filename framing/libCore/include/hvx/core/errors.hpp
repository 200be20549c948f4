// The error family of the auto-framing stack: exceptions that carry the call stack of the place
// where they were made, the routines that log the current stack, and the assertion that logs a
// fatal message with the stack and ends the process.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/core/logger.hpp"

namespace hvx {

class HVX_API ErrorWithStackTrace {
 public:
  virtual ~ErrorWithStackTrace();
  virtual const char* what() const noexcept = 0;

  // The captured frames as text, "" for an empty trace, "Stacktrace unavailable" when nothing
  // could be captured (or the error was moved from).
  std::string StacktraceString() const;

  // The captured frames, shared by copies.
  struct Impl;

 protected:
  // Captures the stack of the caller; never throws.
  ErrorWithStackTrace() noexcept;
  ErrorWithStackTrace(const ErrorWithStackTrace& other) noexcept;
  ErrorWithStackTrace(ErrorWithStackTrace&& other) noexcept;
  ErrorWithStackTrace& operator=(const ErrorWithStackTrace& other) noexcept;
  ErrorWithStackTrace& operator=(ErrorWithStackTrace&& other) noexcept;

 private:
  std::shared_ptr<Impl> impl_;
};

class HVX_API RuntimeErrorWithStackTrace : public std::runtime_error, public ErrorWithStackTrace {
 public:
  explicit RuntimeErrorWithStackTrace(const char* message);
  explicit RuntimeErrorWithStackTrace(const std::string& message);
  RuntimeErrorWithStackTrace(const RuntimeErrorWithStackTrace&) = default;
  RuntimeErrorWithStackTrace(RuntimeErrorWithStackTrace&&) = default;
  RuntimeErrorWithStackTrace& operator=(const RuntimeErrorWithStackTrace&) = default;
  RuntimeErrorWithStackTrace& operator=(RuntimeErrorWithStackTrace&&) = default;
  ~RuntimeErrorWithStackTrace() override;
  const char* what() const noexcept override;
};

// A device layer that can list no device now (no connection to the device bus: the emulator not
// reached yet, or its reader thread refused): no answer about the device looked for, so whatever
// looked waits and looks again rather than taking it for a device without that part.
class HVX_API DevicesUnreachableError : public RuntimeErrorWithStackTrace {
 public:
  using RuntimeErrorWithStackTrace::RuntimeErrorWithStackTrace;
  DevicesUnreachableError(const DevicesUnreachableError&) = default;
  DevicesUnreachableError& operator=(const DevicesUnreachableError&) = default;
  ~DevicesUnreachableError() override;
};

class HVX_API LogicErrorWithStackTrace : public std::logic_error, public ErrorWithStackTrace {
 public:
  explicit LogicErrorWithStackTrace(const char* message);
  explicit LogicErrorWithStackTrace(const std::string& message);
  LogicErrorWithStackTrace(const LogicErrorWithStackTrace&) = default;
  LogicErrorWithStackTrace(LogicErrorWithStackTrace&&) = default;
  LogicErrorWithStackTrace& operator=(const LogicErrorWithStackTrace&) = default;
  LogicErrorWithStackTrace& operator=(LogicErrorWithStackTrace&&) = default;
  ~LogicErrorWithStackTrace() override;
  const char* what() const noexcept override;
};

// Log the current stack as one message at Info, Info, Warning and Error.
HVX_API void PrintCurrentStacktrace();
HVX_API void PrintCurrentStacktraceInfo();
HVX_API void PrintCurrentStacktraceWarn();
HVX_API void PrintCurrentStacktraceError();

// Logs "message" or "message | details" at Fatal, then the stack at Error, then hands the text to
// the C library's assertion failure, which reports it on stderr and aborts (NDEBUG or not).
[[noreturn]] HVX_API void Assert(logger::LogContextBase context, const char* message, const char* details = nullptr);

}  // namespace hvx

// For C code and debuggers.
extern "C" {
HVX_API void hvx_print_current_stacktrace();
HVX_API void hvx_print_current_stacktrace_info();
HVX_API void hvx_print_current_stacktrace_warn();
HVX_API void hvx_print_current_stacktrace_error();
}
