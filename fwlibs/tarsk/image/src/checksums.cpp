// Table-driven CRC-16 and CRC-32, most significant bit first, one lookup per byte. The tables
// are built once, on first use; a function-local static makes that safe from any thread.
#include "tarsk/checksums.hpp"

#include <array>

namespace tarsk {
namespace {

template <typename T, T polynomial>
const std::array<T, 256>& table() {
  static const std::array<T, 256> entries = [] {
    constexpr int width = 8 * sizeof(T);
    constexpr T top = static_cast<T>(T{1} << (width - 1));
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      T c = static_cast<T>(static_cast<T>(i) << (width - 8));
      for (int bit = 0; bit < 8; ++bit) c = (c & top) ? static_cast<T>((c << 1) ^ polynomial) : static_cast<T>(c << 1);
      t[i] = c;
    }
    return t;
  }();
  return entries;
}

}  // namespace

std::uint16_t Crc16::calc(ByteView bytes) {
  const auto& t = table<std::uint16_t, 0x1021>();
  std::uint16_t r = 0xFFFF;
  for (auto b : bytes) r = static_cast<std::uint16_t>((r << 8) ^ t[((r >> 8) ^ b) & 0xFF]);
  return r;
}

std::uint32_t Crc32::calc(ByteView bytes) {
  const auto& t = table<std::uint32_t, 0x04C11DB7>();
  std::uint32_t r = 0xFFFFFFFF;
  for (auto b : bytes) r = (r << 8) ^ t[((r >> 24) ^ b) & 0xFF];
  return r;
}

}  // namespace tarsk
