// What every program of the suite sets up before it talks to another process.
#pragma once

namespace hvx::ipc {

// Ignores SIGPIPE for the whole process, so that a write to a closed pipe or
// socket fails with EPIPE instead of ending the program. Programs call it at
// start; the pipe transport calls it too. Safe to call more than once.
void ignore_sigpipe();

}  // namespace hvx::ipc
