// The reader with which every stored or received structure of the Tarsk library is decoded:
// a window over an in-memory buffer with short-read failures of their own kinds.
#pragma once

#include <cstdint>

#include "tarsk/bytes.hpp"

namespace tarsk {

// A read position over a buffer the stream does not own: the bytes must outlive it. The
// absolute position is startMark + index; mark() makes the current position the new origin.
class ByteArrayInputStream {
 public:
  explicit ByteArrayInputStream(ByteView data) : data(data) {}
  ByteArrayInputStream(Bytes&&) = delete;  // would dangle

  void seek(std::int64_t n) { index = n; }
  void rewind() { index = 0; }
  void mark() {
    startMark += index;
    index = 0;
  }
  std::int64_t position() const { return startMark + index; }
  bool at_end() const { return position() >= static_cast<std::int64_t>(data.size()); }

  ByteView data;
  std::int64_t index = 0;
  std::int64_t startMark = 0;
};

// Every read advances the stream by what it could take, whether or not it then succeeds, and
// throws a ZVError whose message is that count in decimal when it took fewer bytes than asked.
class ZVDataReader {
 public:
  explicit ZVDataReader(ByteView data) : _is(data) {}
  ZVDataReader(Bytes&&) = delete;  // would dangle

  std::uint32_t read_int32();               // read_int32_fail
  std::uint16_t read_int16();               // read_int16_fail
  Bytes read_bytes(std::uint64_t n);        // len_not_enough
  Bytes read_bytes_copy(std::uint64_t n);   // len_not_enough

  ByteArrayInputStream _is;
};

}  // namespace tarsk
