// Time codes and their text and JSON forms.
#include "hvx/core/timecode.hpp"

namespace hvx {

// Holds a time as a signed count of nanoseconds, taken from the steady clock or scaled up from
// milliseconds, and converts it to text and JSON. The steady clock's epoch is not wall time.
Timecode Timecode::CreateNow() { return FromSteadyClock(std::chrono::steady_clock::now()); }

Timecode Timecode::FromSteadyClock(std::chrono::steady_clock::time_point time) {
  return {std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count()};
}

Timecode Timecode::FromMs(std::int64_t milliseconds) { return {milliseconds * 1000000}; }

std::string ToString(const Timecode& timecode) { return "(" + std::to_string(timecode.count) + ")"; }

rapidjson::Value ToJson(const Timecode& timecode, rapidjson::Document& document) {
  rapidjson::Value object(rapidjson::kObjectType);
  // The count goes out as unsigned and the reader casts it back: -1 is written as
  // 18446744073709551615 and read as -1 again.
  object.AddMember("count", rapidjson::Value(static_cast<std::uint64_t>(timecode.count)), document.GetAllocator());
  return object;
}

template <>
JsonResult<Timecode> TryFromJson<Timecode>(const rapidjson::Value& value) {
  auto count = TryFromJson<unsigned long long>("count", value);
  if (!count) return tl::unexpected(count.error());
  return Timecode{static_cast<std::int64_t>(*count)};
}

}  // namespace hvx
