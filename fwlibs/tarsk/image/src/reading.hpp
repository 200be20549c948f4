// Small reads and writes shared by the record codecs (not part of the library's interface).
#pragma once

#include <cstdint>

#include "tarsk/byte_reader.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk::detail {

// A one-byte field that reads as 0 when the data have ended.
inline std::uint8_t byte_or_zero(ZVDataReader& reader) {
  try {
    return reader.read_bytes(1)[0];
  } catch (const ZVError&) {
    return 0;
  }
}

inline std::int8_t signed_or_zero(ZVDataReader& reader) {
  try {
    return static_cast<std::int8_t>(reader.read_bytes_copy(1)[0]);
  } catch (const ZVError&) {
    return 0;
  }
}

inline void append_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace tarsk::detail
