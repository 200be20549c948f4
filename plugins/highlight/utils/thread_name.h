// Names of the calling thread. Linux keeps 15 bytes of a thread's name; a
// longer name is cut for the system and kept whole for this thread, so that
// GetThreadName answers the name that was given.
#pragma once

#include <string>

namespace utils::threading {

// Raises std::runtime_error "Failure setting thread name" only when the
// system refuses a name it could hold.
void SetThreadName(const std::string& name);
// Raises std::runtime_error "Failure getting thread name" when the system's
// name cannot be read.
std::string GetThreadName();

}  // namespace utils::threading
