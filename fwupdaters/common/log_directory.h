// The updaters whose device library writes its own log into the working directory make the
// folder of the framework's log file their working directory first.
#pragma once

#include <string>

namespace util {

// Prints "CWD before: <dir>" and "CWD now: <dir>" on standard output around the change; on a
// file-system error "unable to set log directory: <text>" on standard error and false.
bool switch_to_log_directory(const std::string& log);

}  // namespace util
