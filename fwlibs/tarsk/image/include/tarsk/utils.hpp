// Byte-array helpers shared by the image code and the OTA engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarsk/bytes.hpp"

namespace tarsk {

struct Utils {
  // The bytes followed by fill bytes up to a multiple of n; n other than 4 and 16 throws
  // image_error "error alignment".
  static Bytes pad_to_alignment(ByteView bytes, std::size_t n, std::uint8_t fill);
  // Consecutive slices of n bytes, the last one holding the rest; empty input, empty list.
  // A chunk size of 0 is taken as 1.
  static std::vector<Bytes> split_into_chunks(ByteView bytes, std::size_t n);

  static Bytes find_cust_record(std::uint8_t cust_id, ByteView image);
  static std::string channel_text(ByteView image);
  static std::string device_name(ByteView image);
};

}  // namespace tarsk
