// The library log and the date formatter of its time stamps and file name.
#include "tarsk/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/util/utf8_text.h"
#include "fwupdaters/common/log_file.h"
#include "platform/system_log/system_log.h"

namespace tarsk {
namespace {

constexpr std::string_view stamp_pattern = "[YYYY/MM/dd HH:mm:ss.SSSS zzz]";
constexpr std::string_view file_pattern = "YYYY_MM_dd_HH_mm_ss";

std::atomic<std::uint8_t> mode_value{0xFF};  // 0xFF: not used yet

Log::Mode current_mode() {
  std::uint8_t unset = 0xFF;
  mode_value.compare_exchange_strong(unset, static_cast<std::uint8_t>(Log::Mode::file));
  return static_cast<Log::Mode>(mode_value.load());
}

// One line at a time, so that concurrent lines stay whole in the file.
std::mutex& line_lock() {
  static std::mutex lock;
  return lock;
}

std::string padded(long value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*ld", width, value);
  return text;
}

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The year of the ISO week (weeks begin on Monday; week 1 holds the year's first Thursday).
long iso_week_year(const std::tm& t) {
  const long year = t.tm_year + 1900L;
  const int weekday = (t.tm_wday + 6) % 7;  // Monday 0
  const int thursday = t.tm_yday - weekday + 3;
  if (thursday < 0) return year - 1;
  if (thursday >= (leap(year) ? 366 : 365)) return year + 1;
  return year;
}

std::string gmt_offset(long seconds) {
  if (seconds == 0) return "GMT";
  std::string text = seconds < 0 ? "GMT-" : "GMT+";
  const long magnitude = seconds < 0 ? -seconds : seconds;
  text += std::to_string(magnitude / 3600);
  if (const long minutes = magnitude % 3600 / 60; minutes != 0) text += ":" + padded(minutes, 2);
  return text;
}

std::string year_text(long year, std::size_t count) {
  // "yy" is the year's last two digits; every other count pads to that many digits.
  if (count == 2) return padded(((year % 100) + 100) % 100, 2);
  return padded(year, static_cast<int>(count));
}

void write_file(const std::string& path, std::string_view text) {
  // No log rather than an error: the folder may not be writable.
  ::util::append_to_log_file(path.c_str(), text);
}

}  // namespace

std::string format_date(std::string_view pattern, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since = when.time_since_epoch();
  auto whole = duration_cast<seconds>(since);
  if (whole > since) whole -= seconds(1);  // floor for times before the epoch
  const auto micro = duration_cast<microseconds>(since - whole).count();
  const std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm local{};
  localtime_r(&t, &local);

  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char letter = pattern[i];
    std::size_t count = 1;
    while (i + count < pattern.size() && pattern[i + count] == letter) ++count;
    switch (letter) {
      case 'Y': out += year_text(iso_week_year(local), count); break;
      case 'y': out += year_text(local.tm_year + 1900L, count); break;
      case 'M': out += padded(local.tm_mon + 1, static_cast<int>(count)); break;
      case 'd': out += padded(local.tm_mday, static_cast<int>(count)); break;
      case 'H': out += padded(local.tm_hour, static_cast<int>(count)); break;
      case 'm': out += padded(local.tm_min, static_cast<int>(count)); break;
      case 's': out += padded(local.tm_sec, static_cast<int>(count)); break;
      case 'S': {
        // The fraction of the second, truncated to `count` digits.
        std::string digits = padded(micro, 6);
        digits.resize(count, '0');
        out += digits;
        break;
      }
      case 'z': out += gmt_offset(local.tm_gmtoff); break;
      default: out.append(count, letter); break;
    }
    i += count;
  }
  return out;
}

Log::Mode Log::mode() { return current_mode(); }

std::string Log::file_name() {
  static const std::string name = "zv_" + format_date(file_pattern, std::chrono::system_clock::now()) + ".txt";
  return name;
}

void Log::append(std::string_view text) {
  char folder[PATH_MAX];
  if (::getcwd(folder, sizeof folder) == nullptr) return;
  write_file(std::string(folder) + "/" + file_name(), text);
}

void Log::write(std::string_view text) {
  const Mode mode = current_mode();
  if (mode == Mode::off) return;
  if (mode == Mode::file || mode == Mode::file_and_system_log) {
    // The time stamp and the text, separated by blanks: the stamp, a blank item, the text, shown
    // printable so that nothing it carries (a device's name, a file's) starts a line.
    std::string line = format_date(stamp_pattern, std::chrono::system_clock::now());
    line += "   ";
    line += hvx::util::printable_line(text);
    line += '\n';
    std::lock_guard lock(line_lock());
    append(line);
  }
  if (mode != Mode::file) {
    const std::string copy(text);
    hvx::platform::system_log::syslog(LOG_NOTICE, "%s", copy.c_str());
  }
}

}  // namespace tarsk
