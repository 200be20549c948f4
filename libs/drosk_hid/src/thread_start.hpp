// The library's threads start here: a thread the system refuses (a task limit reached) is
// logged and answered false, never thrown, and counted, so that a connection that failed while
// the count moved can be told from one the dock failed. Whatever a thread's body throws ends
// that thread, logged, and leaves it there.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace hvx::drosk {

// Starts body on `thread`, which must hold none; false, logged as "No thread <what>: <reason>",
// when the system refused it.
bool start_thread(std::thread& thread, const char* what, std::function<void()> body) noexcept;

// The starts refused in this process so far.
std::uint64_t thread_refusals() noexcept;

}  // namespace hvx::drosk
