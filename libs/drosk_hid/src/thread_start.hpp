// The library's threads start here: a thread the system refuses (a task limit reached) is
// logged and answered false, never thrown. Its log line begins with `no_thread_text`, so that the
// host can tell a connection that failed for want of a thread from one the dock failed. Whatever
// a thread's body throws ends that thread, logged, and leaves it there.
#pragma once

#include <functional>
#include <thread>

namespace hvx::drosk {

// Starts body on `thread`, which must hold none; false, logged as "No thread <what>: <reason>",
// when the system refused it.
bool start_thread(std::thread& thread, const char* what, std::function<void()> body) noexcept;

// Logs "No thread <what>: <reason>" (ERR), the line of a refused start.
void log_no_thread(const char* what, const char* reason) noexcept;

}  // namespace hvx::drosk
