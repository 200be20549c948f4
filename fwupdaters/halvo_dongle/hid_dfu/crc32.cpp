// The suffix CRC's table, computed once at compile time from its polynomial.
#include "fwupdaters/halvo_dongle/hid_dfu/crc32.h"

#include <array>

namespace bk {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (kPolynomial ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

const uint32_t CRC32::crcTable[256] = {
#define HVX_CRC_ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], \
    kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
    HVX_CRC_ROW(0),   HVX_CRC_ROW(8),   HVX_CRC_ROW(16),  HVX_CRC_ROW(24),
    HVX_CRC_ROW(32),  HVX_CRC_ROW(40),  HVX_CRC_ROW(48),  HVX_CRC_ROW(56),
    HVX_CRC_ROW(64),  HVX_CRC_ROW(72),  HVX_CRC_ROW(80),  HVX_CRC_ROW(88),
    HVX_CRC_ROW(96),  HVX_CRC_ROW(104), HVX_CRC_ROW(112), HVX_CRC_ROW(120),
    HVX_CRC_ROW(128), HVX_CRC_ROW(136), HVX_CRC_ROW(144), HVX_CRC_ROW(152),
    HVX_CRC_ROW(160), HVX_CRC_ROW(168), HVX_CRC_ROW(176), HVX_CRC_ROW(184),
    HVX_CRC_ROW(192), HVX_CRC_ROW(200), HVX_CRC_ROW(208), HVX_CRC_ROW(216),
    HVX_CRC_ROW(224), HVX_CRC_ROW(232), HVX_CRC_ROW(240), HVX_CRC_ROW(248),
#undef HVX_CRC_ROW
};

uint32_t CRC32::update(uint32_t crc, const uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) crc = crcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

}  // namespace bk
