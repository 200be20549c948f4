// Writers of single images: length alignment of code images, packing of a header and payload
// into a finished image, and the project number of a chip.
#pragma once

#include <cstdint>

#include "tarsk/data_image_header.hpp"

namespace tarsk {

struct ImageLenFourByteAlignment {
  // A single code image with its body padded with 0xFF to a multiple of n (4 or 16), its
  // length field and checksums rewritten; unchanged when the body already is a multiple.
  static Bytes align_image_length(ByteView data, std::size_t n);
  // align_image_length to 4, checksums rewritten in version-5 form, then the whole image
  // padded with 0xFF to a multiple of 4.
  static Bytes align_image(ByteView data);
};

struct PackImageData {
  // The finished image of a payload under a header that holds a code header: the code header
  // (its length set to the body's) and the body, checksums written, aligned where the header's
  // project needs it, padded with 0xFF to a multiple of 4. Sets the header's image_length.
  static Bytes pack(img_header_data_t& header, ByteView payload);
};

struct PartNameUtil {
  // Throws image_error "unknow_project_id, chip_id=0x.." for a chip the library does not know.
  static std::uint8_t project_number(std::uint32_t chip_id);
};

}  // namespace tarsk
