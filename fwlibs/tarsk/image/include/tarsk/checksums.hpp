// The two checksums of every Tarsk image structure: CRC-16/IBM-3740 (CCITT-FALSE) and
// CRC-32/MPEG-2, table-driven, most significant bit first, no final inversion. Thread-safe.
#pragma once

#include <cstdint>

#include "tarsk/bytes.hpp"

namespace tarsk {

struct Crc16 {
  static std::uint16_t calc(ByteView bytes);  // "" gives 0xFFFF
};

struct Crc32 {
  static std::uint32_t calc(ByteView bytes);  // "" gives 0xFFFFFFFF
};

}  // namespace tarsk
