// Local date and time, their text forms and month names.
#include "hvx/core/date_time.hpp"

#include <array>
#include <cstdio>

#include "hvx/core/errors.hpp"

namespace hvx {
namespace {

// Reads the local wall clock into a DateTime, formats times and dates, converts back to seconds
// since the epoch and names months. Months count from 1 here but from 0 in std::tm, so both
// conversions shift them by one, and years by 1900. The text functions return views into buffers
// kept per thread, which the next call of the same overload on that thread overwrites.
constexpr std::array<const char*, 13> MonthNames = {
    "NULL Month", "January", "February", "March",     "April",   "May",      "June",
    "July",       "August",  "September", "October", "November", "December"};

constexpr const char* FormatError = "DateTime format Error";

const char* MonthEntry(std::uint16_t month) {
  // Index 0 is accepted and gives the placeholder entry; 13 and above throw.
  if (month > 12) throw RuntimeErrorWithStackTrace("There is no Month with index " + std::to_string(month));
  return MonthNames[month];
}

}  // namespace

DateTime LocalDateTime() {
  timespec now{};
  // Seconds and milliseconds come from this single reading, so they belong to the same instant.
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  DateTime result;
  result.year = local.tm_year + 1900;
  result.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  result.day = static_cast<std::uint16_t>(local.tm_mday);
  result.time.hour = static_cast<std::uint16_t>(local.tm_hour);
  result.time.minute = static_cast<std::uint16_t>(local.tm_min);
  result.time.second = static_cast<std::uint16_t>(local.tm_sec);
  // Cuts off instead of rounding: 987654321 ns gives 987, so the value never reaches 1000.
  result.time.millisecond = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
  return result;
}

std::string_view ToString(const Time& time) {
  thread_local char buffer[32];
  // The mask limits each field to 0 to 63, hence two digits: an hour of 75 prints as 11.
  int n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", time.hour & 63, time.minute & 63,
                        time.second & 63, time.millisecond % 1000);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return FormatError;
  return {buffer, static_cast<std::size_t>(n)};
}

std::string_view ToString(const DateTime& date_time) {
  thread_local char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d.%03d", date_time.year,
                        date_time.month & 63, date_time.day & 63, date_time.time.hour & 63,
                        date_time.time.minute & 63, date_time.time.second & 63, date_time.time.millisecond % 1000);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return FormatError;
  return {buffer, static_cast<std::size_t>(n)};
}

std::int64_t ToTimeT(const DateTime& date_time) {
  std::tm local{};
  local.tm_year = date_time.year - 1900;
  local.tm_mon = date_time.month - 1;
  local.tm_mday = date_time.day;
  local.tm_hour = date_time.time.hour;
  local.tm_min = date_time.time.minute;
  local.tm_sec = date_time.time.second;
  // A negative value lets mktime work out whether daylight saving time applies. mktime also
  // normalises fields out of range, so 32 January becomes 1 February. Milliseconds are dropped.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

std::string MonthName(std::uint16_t month) { return MonthEntry(month); }

std::string MonthNameShort(std::uint16_t month) { return std::string(MonthEntry(month)).substr(0, 3); }

}  // namespace hvx
