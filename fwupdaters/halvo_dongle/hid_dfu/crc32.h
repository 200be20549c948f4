// The CRC-32 of the DFU file suffix: reflected, polynomial 0xEDB88320, started at 0xFFFFFFFF
// and never inverted at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bk {

struct CRC32 {
  static constexpr uint32_t kInitial = 0xFFFFFFFFu;
  static const uint32_t crcTable[256];

  // Continues `crc` over `length` bytes; start with kInitial.
  static uint32_t update(uint32_t crc, const uint8_t* data, std::size_t length);
};

}  // namespace bk
