// The steady-clock time stamp that every frame carries.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/core/json.hpp"

namespace hvx {

struct Timecode {
  std::int64_t count = 0;  // nanoseconds of the steady clock since its epoch

  HVX_API static Timecode CreateNow();
  HVX_API static Timecode FromSteadyClock(std::chrono::steady_clock::time_point time);
  HVX_API static Timecode FromMs(std::int64_t milliseconds);

  friend bool operator==(const Timecode&, const Timecode&) = default;
  friend auto operator<=>(const Timecode&, const Timecode&) = default;
  friend Timecode operator+(Timecode t, std::chrono::steady_clock::duration d) {
    return {t.count + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()};
  }
  friend std::chrono::nanoseconds operator-(Timecode a, Timecode b) { return std::chrono::nanoseconds(a.count - b.count); }
};

// "(<count>)".
HVX_API std::string ToString(const Timecode& timecode);
// {"count": <count as unsigned 64-bit>}.
HVX_API rapidjson::Value ToJson(const Timecode& timecode, rapidjson::Document& document);
template <>
HVX_API JsonResult<Timecode> TryFromJson<Timecode>(const rapidjson::Value& value);

}  // namespace hvx
