// Reading, writing and showing the data image header.
#include "tarsk/data_image_header.hpp"

#include <cstdio>

#include "tarsk/log.hpp"
#include "tarsk/zv_error.hpp"
#include "reading.hpp"

namespace tarsk {
namespace {

using detail::append_le;
using detail::byte_or_zero;

}  // namespace

std::optional<img_header_data_t> img_header_data_t::read(ZVDataReader& reader) {
  img_header_data_t h;
  try {
    const std::uint32_t magic = reader.read_int32();
    reader._is.rewind();
    if (magic == ImageSignature::PXAT || magic == ImageSignature::ZVDC) {
      h._code_header = fs_code_image_header_t::read(reader, true);
      return h;
    }
    if (magic != ImageSignature::PXDC) throw ZVError(ErrorKind::initial_img_header_data_t_error);
    h.signature = reader.read_int32();
    h.format_version = reader.read_int16();
    h.crc16 = reader.read_int16();
    h.image_signature = reader.read_int16();
    h.image_version[0] = byte_or_zero(reader);
    h.image_version[1] = byte_or_zero(reader);
    h.image_length = reader.read_int32();
    return h;
  } catch (const std::exception& e) {
    Log::write(read_bytes_error_text(e));
    return std::nullopt;
  }
}

Bytes img_header_data_t::to_bytes() const {
  Bytes out;
  out.reserve(HeaderLength);
  append_le(out, signature, 4);
  append_le(out, format_version, 2);
  append_le(out, crc16, 2);
  append_le(out, image_signature, 2);
  out.insert(out.end(), image_version.begin(), image_version.end());
  append_le(out, image_length, 4);
  return out;
}

std::string img_header_data_t::version_text() const { return dotted_decimal_string(image_version); }

std::string img_header_data_t::crc_text() const {
  if (_code_header) return _code_header->crc_text();
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", crc16);
  return text;
}

std::string img_header_data_t::description() const {
  if (_code_header) return _code_header->description();
  return version_text() + "\n\r" + crc_text();
}

std::uint32_t img_header_data_t::total_length() const {
  if (!_code_header) return 0;
  return _code_header->_size + _code_header->_image_offset + _code_header->_image_length;
}

void img_header_data_t::check_image_name(ImageName name) const {
  const std::uint16_t s = _code_header ? _code_header->_image_signature : image_signature;
  const Bytes expected = ImageSignature::signature_bytes(name);
  const bool same = expected.size() == 2 && expected[0] == (s & 0xFF) && expected[1] == (s >> 8);
  if (!same) throw ZVError(ErrorKind::image_error, "not " + std::string(name.member_name()) + " image");
  if (image_length == no_image) throw ZVError(ErrorKind::image_error, "not_image");
}

}  // namespace tarsk
