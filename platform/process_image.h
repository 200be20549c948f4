// Replacing the running process by another program, as a program does that
// hands its place over (the updater to the uninstall script).
#pragma once

#include <string>

namespace hvx::platform {

// Runs the program open on program_fd in place of this process, with argv[0]
// = name and no other argument, the current environment, default signal
// handling, no signal blocked, and no inherited descriptor beyond 0 to 2 and
// the program's own (which a script's interpreter reads it through). Returns
// only when that fails, with errno: the descriptors stay open (marked
// close-on-exec from then on) and the signal state is restored.
int replace_process_image(int program_fd, const std::string& name);

}  // namespace hvx::platform
