// The process's heap. glibc keeps the pages a burst of work has freed (a device's arrival
// parses and copies much that it drops again) and gives every thread that allocates an arena
// of its own; these calls bound the one and give the other back.
#pragma once

#include <chrono>

namespace hvx::util {

// At most this many malloc arenas; called before the process starts its threads.
void limit_malloc_arenas(int arenas) noexcept;

// Gives the free pages of every arena back to the system.
void release_free_memory() noexcept;

// release_free_memory() once `quiet` has passed without another call (on a timer's worker).
void release_free_memory_after_quiet(std::chrono::milliseconds quiet = std::chrono::seconds(2)) noexcept;

}  // namespace hvx::util
