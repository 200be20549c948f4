// The log file an updater or a firmware library writes by the path it was given: CadroUpdater
// runs them as root with a file in its own log folder, so the file is opened without following a
// link and without waiting on what is no file, and is written only when it is a regular file.
#pragma once

#include <cstdio>
#include <string_view>

namespace util {

// For appending (emptied first with empty_it): the descriptor, or -1 with errno set (ELOOP for a
// link, ENXIO for a FIFO no one reads, EPERM for anything else that is no regular file).
int open_log_file(const char* path, bool empty_it = false);

// The same as a stream, for appending; nullptr when it cannot be opened so.
std::FILE* open_log_stream(const char* path, bool empty_it = false);

// Appends the text (one write, taken up again where it falls short); false when the file cannot be opened so or not all of it is written.
bool append_to_log_file(const char* path, std::string_view text);

}  // namespace util
