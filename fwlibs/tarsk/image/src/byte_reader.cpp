// The reads of the byte reader: each takes what is there, advances by it, and fails short.
#include "tarsk/byte_reader.hpp"

#include <algorithm>

#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

// Takes up to n bytes at the stream's position and advances by what it took. Only a complete
// read allocates, so a hostile length costs nothing.
ByteView take(ByteArrayInputStream& is, std::uint64_t n, ErrorKind short_kind) {
  const std::int64_t p = is.position();
  const auto length = static_cast<std::int64_t>(is.data.size());
  std::uint64_t c = 0;
  if (p >= 0 && p < length) c = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(length - p));
  is.index += static_cast<std::int64_t>(c);
  if (c != n) throw ZVError(short_kind, std::to_string(c));
  return n == 0 ? ByteView{} : is.data.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(c));
}

}  // namespace

std::uint32_t ZVDataReader::read_int32() { return bytes_to_uint32(take(_is, 4, ErrorKind::read_int32_fail)); }

std::uint16_t ZVDataReader::read_int16() { return bytes_to_uint16(take(_is, 2, ErrorKind::read_int16_fail)); }

Bytes ZVDataReader::read_bytes(std::uint64_t n) {
  const auto bytes = take(_is, n, ErrorKind::len_not_enough);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes ZVDataReader::read_bytes_copy(std::uint64_t n) { return read_bytes(n); }

}  // namespace tarsk
