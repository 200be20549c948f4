// Runs a function at a thread or handler boundary: whatever it throws is
// logged and goes no further.
#pragma once

#include <functional>

namespace hvx::util {

// `where` names the boundary in the log line ("[where] task failed: ...").
void guarded_call(const std::function<void()>& function, const char* where) noexcept;

}  // namespace hvx::util
