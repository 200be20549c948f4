// The threads of the auto-framing stack. A thread the system refuses (the task limit of the user
// or of the service reached) is an error of its own kind, so that whatever asked for it can wait
// for one instead of failing for good; the refusals of one spell are logged once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "hvx/core/errors.hpp"
#include "hvx/core/export.hpp"

namespace hvx {

// Still a std::system_error (the system's own refusal, with its code), and one with a stack trace.
class HVX_API ThreadRefusedError : public std::system_error, public ErrorWithStackTrace {
 public:
  ThreadRefusedError(std::error_code code, const std::string& message);
  ThreadRefusedError(const ThreadRefusedError&) = default;
  ThreadRefusedError& operator=(const ThreadRefusedError&) = default;
  ~ThreadRefusedError() override;
  const char* what() const noexcept override;
};

// Runs `body` on a new thread for `what`, the work that waits while no thread can be had (as the
// log names it). Throws ThreadRefusedError when the system refuses the thread. The first refusal
// after a start is logged as an error, later ones of the same spell only at debug level; the first
// start after a refusal logs that threads can be had again. `meanwhile` says what happens while
// there is none, for a caller that does the work some other way.
inline constexpr std::string_view kWaitsForAThread = "it waits until a thread can be had";
HVX_API std::thread StartThread(std::string_view what, std::function<void()> body,
                                std::string_view meanwhile = kWaitsForAThread);

}  // namespace hvx
