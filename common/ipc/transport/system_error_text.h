// The text of a system error for the transports' log lines.
#pragma once

#include <string>

namespace hvx::ipc {

// The system's message for the error number, a blank and the number in
// parentheses: "Broken pipe (32)".
std::string system_error_text(int error);

}  // namespace hvx::ipc
