// The 16-byte header of a data image ("PXDC"), or, for a data image stored in code form, its
// code image header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tarsk/code_image_header.hpp"
#include "tarsk/image_name.hpp"

namespace tarsk {

struct img_header_data_t {
  static constexpr std::uint32_t no_image = 0xFFFFFFFF;  // image_length of an absent image

  // Reads the header at the start of the reader's data: a code header for "PXAT"/"ZVDC", the
  // data header for "PXDC". Anything else, or a data header cut short, is logged as
  // "ReadBytes error :..." and gives nothing.
  static std::optional<img_header_data_t> read(ZVDataReader& reader);

  Bytes to_bytes() const;  // the six wire fields, 16 bytes
  std::string version_text() const;
  std::string crc_text() const;
  std::string description() const;
  // _size + _image_offset + _image_length of the code header; requires one.
  std::uint32_t total_length() const;
  // Throws image_error "not_image" or "not <member name> image" unless the header's signature
  // is the name's and the image is present.
  void check_image_name(ImageName name) const;

  std::uint32_t signature = 0;
  std::uint16_t format_version = 0;
  std::uint16_t crc16 = 0;
  std::uint16_t image_signature = 0;
  Bytes image_version = Bytes(2, 0);
  std::uint32_t image_length = 0;
  std::optional<fs_code_image_header_t> _code_header;
  std::uint32_t HeaderLength = 16;
};

}  // namespace tarsk
