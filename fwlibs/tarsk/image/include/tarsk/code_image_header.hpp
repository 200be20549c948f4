// The 48-byte header of a code image ("PXAT" or "ZVDC") with its optional information: the
// tolerant reader, the writer and the texts shown for an image.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tarsk/byte_reader.hpp"

namespace tarsk {

struct fs_code_image_header_t {
  static constexpr std::uint32_t fixed_length = 48;
  static constexpr std::uint32_t max_optional_length = 4096;

  // Reads one header at the reader's position; never fails. What it could not read keeps its
  // initial value: a magic other than "PXAT"/"ZVDC" gives a header with only _signature set.
  static fs_code_image_header_t read(ZVDataReader& reader, bool with_optional_information);

  // The 48 fixed bytes followed by _optional_data; sets _image_offset to its length first.
  Bytes to_bytes();

  std::string version_text() const;  // "2.1.0.3.0.0"
  std::string crc_text() const;      // "0x0A_0x1234"
  std::string description() const;

  // The fixed fields, the uuid and both forms of the optional information.
  friend bool operator==(const fs_code_image_header_t& a, const fs_code_image_header_t& b);

  std::uint32_t _signature = 0;
  std::uint32_t _size = 0;
  std::uint16_t _version = 0;
  std::uint16_t _mic = 0;
  std::uint8_t _ota_flag = 0;
  std::uint8_t _rsvd8 = 0;
  std::uint16_t _crc16 = 0;  // front checksum
  std::array<std::uint8_t, 8> _uuid{};
  std::uint16_t _image_signature = 0;
  std::uint8_t _image_version_PRJ = 0;
  std::uint8_t _image_version_MAIN = 0;
  std::uint8_t _image_version_SUB = 0;
  std::uint8_t _image_version_HWAIF = 0;
  std::uint8_t _image_version_CT_DATA = 0;
  std::uint8_t _image_version_RESOURCE = 0;
  std::uint32_t _image_dest_addr = 0;
  std::uint32_t _image_offset = 0;  // length of the optional information
  std::uint32_t _image_length = 0;  // length of the body
  std::uint16_t _image_encrypt_config = 0;
  std::uint16_t _image_encrypt_crc16 = 0;  // body checksum

  Bytes _optional_data;
  std::string optional_data;  // display text of the optional information
  std::uint32_t customer_version = 0;
  Bytes image_data;  // the image bytes, where a caller keeps them with the header
};

}  // namespace tarsk
