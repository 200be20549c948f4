// Little-endian conversions and the byte and text helpers.
#include "tarsk/bytes.hpp"

#include <cstdio>

#include "tarsk/log.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

template <typename T>
T little_endian(ByteView bytes, ErrorKind short_kind) {
  if (bytes.size() < sizeof(T)) throw ZVError(short_kind, std::to_string(bytes.size()));
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | bytes[i]);
  return value;
}

template <typename T>
Bytes to_little_endian(T value, std::size_t count = sizeof(T)) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

std::string hex_byte(std::uint8_t b, const char* format) {
  char text[3];
  std::snprintf(text, sizeof text, format, b);
  return text;
}

}  // namespace

std::uint16_t bytes_to_uint16(ByteView bytes) { return little_endian<std::uint16_t>(bytes, ErrorKind::read_int16_fail); }
std::uint32_t bytes_to_uint32(ByteView bytes) { return little_endian<std::uint32_t>(bytes, ErrorKind::read_int32_fail); }
std::uint64_t bytes_to_uint64(ByteView bytes) { return little_endian<std::uint64_t>(bytes, ErrorKind::read_int64_fail); }
Bytes uint16_to_bytes(std::uint16_t value) { return to_little_endian(value); }
Bytes uint32_to_bytes(std::uint32_t value) { return to_little_endian(value); }
Bytes uint64_to_bytes(std::uint64_t value) { return to_little_endian(value); }

std::uint32_t bytes_to_uint24(const std::optional<Bytes>& bytes) {
  if (!bytes || bytes->size() != 3) throw ZVError(ErrorKind::len_not_enough, "not_3bytes");
  Bytes four = *bytes;
  four.push_back(0);
  return bytes_to_uint32(four);
}

Bytes uint24_to_bytes(std::uint32_t value) { return to_little_endian(value, 3); }

std::uint64_t bytes_to_uint48(const std::optional<Bytes>& bytes) {
  if (!bytes || bytes->size() != 6) throw ZVError(ErrorKind::len_not_enough, "not_6bytes");
  Bytes eight = *bytes;
  eight.resize(8, 0);
  return bytes_to_uint64(eight);
}

Bytes uint48_to_bytes(std::uint64_t value) { return to_little_endian(value, 6); }

std::string bytes_to_hex_string(ByteView bytes, std::string_view separator) {
  // Two capital digits a byte, as "%02X" prints them: every packet the library logs goes
  // through here.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * (2 + separator.size()));
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
    text += separator;
  }
  return text;
}

bool bytes_equal(const std::optional<Bytes>& a, const std::optional<Bytes>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

std::string bd_addr_string(const std::optional<Bytes>& bytes) {
  if (!bytes) return "";
  std::string text;
  for (auto it = bytes->rbegin(); it != bytes->rend(); ++it) {
    if (!text.empty()) text += ':';
    text += hex_byte(*it, "%02x");
  }
  return text;
}

std::string dotted_decimal_string(ByteView bytes) {
  std::string text;
  for (auto b : bytes) {
    if (!text.empty()) text += '.';
    text += std::to_string(b);
  }
  return text;
}

std::string version_string(std::uint32_t version) {
  return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "." +
         std::to_string(version & 0xFFFF);
}

std::string timestamp_string() { return format_date("YYYY-MM-dd HH:mm:ss.SSS", std::chrono::system_clock::now()); }

Bytes read_stream_bytes(std::istream& stream) {
  Bytes out;
  char chunk[1024];
  while (stream) {
    stream.read(chunk, sizeof chunk);
    const auto got = stream.gcount();
    if (got <= 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  return out;
}

std::string utf8_text(ByteView bytes) {
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    std::size_t length = 0;
    std::uint32_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (b < 0x80) {
      text += static_cast<char>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    // Take the longest valid prefix; an invalid prefix becomes one replacement character.
    std::size_t taken = 1;
    if (length > 0) {
      while (taken < length && i + taken < bytes.size()) {
        const std::uint8_t c = bytes[i + taken];
        const std::uint32_t lo = taken == 1 ? low : 0x80, hi = taken == 1 ? high : 0xBF;
        if (c < lo || c > hi) break;
        ++taken;
      }
    }
    if (length > 0 && taken == length) {
      text.append(reinterpret_cast<const char*>(&bytes[i]), length);
    } else {
      text += replacement;
    }
    i += taken;
  }
  return text;
}

}  // namespace tarsk
