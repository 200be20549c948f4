// Byte helpers of the feature codecs: big-endian fields and single bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo::wire {

inline std::uint16_t be16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

inline std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(bytes[at]) << 24) | (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

inline std::uint8_t high(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
inline std::uint8_t low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

inline void put16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(high(value));
  bytes.push_back(low(value));
}

inline bool bit(std::uint8_t byte, int n) { return ((byte >> n) & 1) != 0; }

inline std::uint8_t flag(bool on, int n) { return static_cast<std::uint8_t>(on ? 1u << n : 0u); }

// The C library's printable test on an unsigned byte.
bool printable(std::uint8_t byte);

// One chunk of a name read in chunks: appends its printable bytes from `start` on to `name`
// (an unprintable byte is dropped but still counts), and sets `done` at a 0 byte or when
// `offset` plus the bytes walked gets to `length`. Returns the bytes walked.
std::size_t take_name_chunk(const std::vector<std::uint8_t>& chunk, std::size_t start, std::size_t offset,
                            std::size_t length, std::string& name, bool& done);

}  // namespace vexo::wire
