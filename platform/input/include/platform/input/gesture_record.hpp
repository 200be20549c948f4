// Reading a serialised gesture event record: a 32-bit header, then entries of
// (16-bit count, 8-bit value type, 8-bit field number, values), all
// big-endian. Value types: 0x40 32-bit integers, 0xC0 32-bit floats, 0x00
// 64-bit integers written low word first, 0x10 raw bytes (count = length).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace hvx::platform::input {

struct gesture_fields {
  std::map<int, std::int64_t> integers;  // the first value of each integer entry
  std::map<int, float> floats;           // the first value of each float entry
  std::map<int, std::vector<std::uint8_t>> raw;
};

// Empty when the record is cut short or has an unknown value type.
std::optional<gesture_fields> read_gesture_record(const std::vector<std::uint8_t>& record);

// Field numbers and values the desktop acts on.
inline constexpr int gesture_field_event_type = 55;
inline constexpr int gesture_field_subtype = 110;
inline constexpr int gesture_field_swipe_mask = 115;
inline constexpr int gesture_event_type = 29;
inline constexpr int gesture_subtype_navigation = 16;
inline constexpr int swipe_mask_back = 4;
inline constexpr int swipe_mask_forward = 8;

}  // namespace hvx::platform::input
