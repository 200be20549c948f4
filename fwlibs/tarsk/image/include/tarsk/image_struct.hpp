// Checking and rewriting the checksums of code and data images.
#pragma once

#include <optional>
#include <string>

#include "tarsk/bytes.hpp"

namespace tarsk {

struct ImageStruct {
  // Checks (write_crc false) or computes and writes (write_crc true) a code image's front and
  // body checksums; version 5 images use the low 16 bits of CRC-32, others CRC-16. With
  // force_version_5 the header version becomes 5 and the body checksum is also written at
  // offsets 10-11. Gives the image cut at its declared end, or nothing (the cause is logged).
  static std::optional<Bytes> code_image_crc(ByteView data, bool write_crc, bool force_version_5);
  // The check of code_image_crc (write_crc and force_version_5 false) that hands the line it would
  // log to the caller in `failure` instead, for a caller that logs only some of its failures.
  static std::optional<Bytes> check_code_image(ByteView data, std::string& failure);
  // True when the data image's CRC-16 over its header from offset 8 and payload matches.
  static bool check_data_image_crc(ByteView data);
};

}  // namespace tarsk
