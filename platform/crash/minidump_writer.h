// The minidump of a crashed process as debuggers read it ("MDMP"): the system, the
// exception with the crashing thread's registers, that thread with its stack memory, and
// the modules mapped into the process.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/crash/crash_record.h"

namespace hvx::platform::crash {

// Builds the dump from the record and the process's memory and maps (the process must let
// this process read it). Empty, with the reason in error, when it cannot.
std::string make_minidump(pid_t pid, const crash_record& record, std::string& error);

}  // namespace hvx::platform::crash
