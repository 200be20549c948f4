// The Tarsk library's own log: "zv_<time>.txt" in the process's current folder, one line per
// write ("[YYYY/MM/dd HH:mm:ss.SSSS zzz]", three blanks, the text, a line feed). A line is
// written whole under one lock; file errors are swallowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarsk {

class Log {
 public:
  enum class Mode : std::uint8_t { off = 0, system_log = 1, file = 2, file_and_system_log = 3 };

  // Writes one line as the mode says; never fails.
  static void write(std::string_view text);
  // Appends a piece of text to the log file in the current folder.
  static void append(std::string_view text);

  // The mode, 2 from the first use on.
  static Mode mode();
  // "zv_" + the local time of the first file write as "YYYY_MM_dd_HH_mm_ss" + ".txt".
  static std::string file_name();
};

// Formats a time point in local time with the Unicode date-pattern letters the library uses:
// YYYY (ISO week-based year), yyyy, MM, dd, HH, mm, ss, S... (fraction, truncated) and zzz
// ("GMT", "GMT+2", "GMT-3:30"); every other character is copied.
std::string format_date(std::string_view pattern, std::chrono::system_clock::time_point when);

}  // namespace tarsk
