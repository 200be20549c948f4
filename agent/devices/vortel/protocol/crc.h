// The checksum of Bluetooth packets and SPP frames: CRC-16/MCRF4XX.
#pragma once

#include <cstdint>
#include <vector>

namespace vortelpp {

// Reflected polynomial 0x8408, initial value 0xFFFF, no final XOR; one table lookup per byte.
std::uint16_t calcCRC16(const std::vector<std::uint8_t>& data);

}  // namespace vortelpp
