// Byte arrays of the Tarsk library: the little-endian integer conversions, and the small byte
// and text helpers that image parsing, the OTA engine and the log share.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarsk/zv_error.hpp"

namespace tarsk {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Little-endian conversions. The readers take the first bytes of their input and ignore the
// rest; a short input throws read_int16_fail, read_int32_fail or read_int64_fail with the
// number of bytes present as message.
std::uint16_t bytes_to_uint16(ByteView bytes);
std::uint32_t bytes_to_uint32(ByteView bytes);
std::uint64_t bytes_to_uint64(ByteView bytes);
Bytes uint16_to_bytes(std::uint16_t value);
Bytes uint32_to_bytes(std::uint32_t value);
Bytes uint64_to_bytes(std::uint64_t value);

// Exactly three or six bytes, little-endian; an absent input or any other length throws
// len_not_enough "not_3bytes" / "not_6bytes". The writers give the low three or six bytes.
std::uint32_t bytes_to_uint24(const std::optional<Bytes>& bytes);
Bytes uint24_to_bytes(std::uint32_t value);
std::uint64_t bytes_to_uint48(const std::optional<Bytes>& bytes);
Bytes uint48_to_bytes(std::uint64_t value);

// Each byte as "%02X" followed by the separator ("0A FF " for separator " ").
std::string bytes_to_hex_string(ByteView bytes, std::string_view separator);
// True when both are absent, or both present with the same bytes.
bool bytes_equal(const std::optional<Bytes>& a, const std::optional<Bytes>& b);
// A Bluetooth device address as stored (least significant byte first), shown most significant
// first in lower-case hex joined with ":"; "" when absent or empty.
std::string bd_addr_string(const std::optional<Bytes>& bytes);
// The bytes in decimal joined with "."; "" when empty.
std::string dotted_decimal_string(ByteView bytes);
// A packed firmware version: bits 31-24, 23-16 and 15-0 in decimal joined with ".".
std::string version_string(std::uint32_t version);
// The current local time as "YYYY-MM-dd HH:mm:ss.SSS".
std::string timestamp_string();
// Everything the stream holds, read in chunks of at most 1024 bytes; a read error ends the
// reading with what was read so far.
Bytes read_stream_bytes(std::istream& stream);

// The bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD; zero bytes stay.
std::string utf8_text(ByteView bytes);

}  // namespace tarsk
