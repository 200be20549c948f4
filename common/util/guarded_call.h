// Runs a function at a thread or handler boundary: whatever it throws is
// logged and goes no further.
#pragma once

#include <functional>

namespace hvx::util {

// `where` names the boundary in the log line ("[where] task failed: ...").
void guarded_call(const std::function<void()>& function, const char* where) noexcept;

// Runs a program's main body. What it throws (a thread the system refuses at the start, before
// the program has anything to serve) ends the program with a line on standard error and in the
// log ("<program>: cannot go on: ...") and status 1, instead of an abort; the threads it started
// are not waited for.
int guarded_main(const std::function<int()>& body, const char* program) noexcept;

}  // namespace hvx::util
