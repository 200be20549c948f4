// The bridge library's text log: level-filtered messages on standard output and appended to
// the file that SetLogPath names.
#pragma once

#include <cstdint>
#include <string>

namespace rts::bridge {

inline constexpr int log_summary = 1;  // summaries and failures
inline constexpr int log_detail = 2;   // detail

// Path and level for every later message; the path may name a file or a folder.
void set_log_target(const char* path, std::uint8_t level);
std::string log_path();
std::uint8_t log_level();

// One message, written when its level is at most the configured one (level 0 at load: none).
void Logger(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends the text and a line feed to the file at `path`: never through a symbolic link and
// only to a regular file, so that a link planted at a fixed path redirects nothing.
bool append_normal_log(const char* path, const std::string& text);

}  // namespace rts::bridge
