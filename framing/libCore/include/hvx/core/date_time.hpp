// Local date and time of day, month names and their text forms.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "hvx/core/export.hpp"

namespace hvx {

struct Time {
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t millisecond = 0;
};

struct DateTime {
  std::int32_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  Time time;
};

// The wall clock now, broken down in local time.
HVX_API DateTime LocalDateTime();

// "hh:mm:ss.mmm". The view points into a buffer of the calling thread that the next call on the
// same thread overwrites.
HVX_API std::string_view ToString(const Time& time);
// "yyyy-mm-dd hh:mm:ss.mmm", in a second per-thread buffer with the same lifetime rule.
HVX_API std::string_view ToString(const DateTime& date_time);

// mktime of the broken-down local time; the millisecond is dropped.
HVX_API std::int64_t ToTimeT(const DateTime& date_time);

// "January" ... "December"; "NULL Month" for 0. Throws RuntimeErrorWithStackTrace above 12.
HVX_API std::string MonthName(std::uint16_t month);
// The first three letters of MonthName.
HVX_API std::string MonthNameShort(std::uint16_t month);

}  // namespace hvx
