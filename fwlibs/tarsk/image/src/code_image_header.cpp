// Reading, writing and showing the code image header.
#include "tarsk/code_image_header.hpp"

#include <cstdio>
#include <tuple>

#include "tarsk/image_name.hpp"
#include "tarsk/optional_information.hpp"
#include "tarsk/zv_error.hpp"
#include "reading.hpp"

namespace tarsk {
namespace {

using detail::append_le;
using detail::byte_or_zero;

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// Unicode space separators and tabs, as UTF-8.
constexpr std::string_view blanks[] = {"\t", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                       "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                       "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                       "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string trimmed(std::string_view text) {
  auto strip = [&](bool front) {
    for (bool again = true; again && !text.empty();) {
      again = false;
      for (auto blank : blanks) {
        if (front ? text.starts_with(blank) : text.ends_with(blank)) {
          front ? text.remove_prefix(blank.size()) : text.remove_suffix(blank.size());
          again = true;
          break;
        }
      }
    }
  };
  strip(true);
  strip(false);
  return std::string(text);
}

}  // namespace

fs_code_image_header_t fs_code_image_header_t::read(ZVDataReader& reader, bool with_optional_information) {
  fs_code_image_header_t h;
  try {
    h._signature = reader.read_int32();
    if (h._signature != ImageSignature::PXAT && h._signature != ImageSignature::ZVDC) return h;
    h._size = reader.read_int32();
    h._version = reader.read_int16();
    h._mic = reader.read_int16();
    h._ota_flag = byte_or_zero(reader);
    h._rsvd8 = byte_or_zero(reader);
    h._crc16 = reader.read_int16();
    const auto uuid = reader.read_bytes(8);
    std::copy(uuid.begin(), uuid.end(), h._uuid.begin());
    h._image_signature = reader.read_int16();
    h._image_version_PRJ = byte_or_zero(reader);
    h._image_version_MAIN = byte_or_zero(reader);
    h._image_version_SUB = byte_or_zero(reader);
    h._image_version_HWAIF = byte_or_zero(reader);
    h._image_version_CT_DATA = byte_or_zero(reader);
    h._image_version_RESOURCE = byte_or_zero(reader);
    h._image_dest_addr = reader.read_int32();
    h._image_offset = reader.read_int32();
    h._image_length = reader.read_int32();
    h._image_encrypt_config = reader.read_int16();
    h._image_encrypt_crc16 = reader.read_int16();
  } catch (const ZVError&) {
    return h;  // as far as it was read
  }
  if (!with_optional_information || h._image_offset == 0 || h._image_offset > max_optional_length) return h;
  try {
    h._optional_data = reader.read_bytes(h._image_offset);
  } catch (const ZVError&) {
    return h;
  }
  try {
    const OptionalInformation info(h._optional_data);
    h.optional_data = info.display_text;
    if (auto entry = info._dicData.find(OptionalInformation::customer_version_id); entry != info._dicData.end()) {
      // A shorter entry gives the bytes it has, zero-extended.
      std::uint32_t version = 0;
      for (std::size_t i = 0; i < entry->second.size() && i < 4; ++i) version |= std::uint32_t{entry->second[i]} << (8 * i);
      h.customer_version = version;
    }
  } catch (const ZVError&) {
  }
  return h;
}

Bytes fs_code_image_header_t::to_bytes() {
  _image_offset = static_cast<std::uint32_t>(_optional_data.size());
  Bytes out;
  out.reserve(fixed_length + _optional_data.size());
  append_le(out, _signature, 4);
  append_le(out, _size, 4);
  append_le(out, _version, 2);
  append_le(out, _mic, 2);
  out.push_back(_ota_flag);
  out.push_back(_rsvd8);
  append_le(out, _crc16, 2);
  out.insert(out.end(), _uuid.begin(), _uuid.end());
  append_le(out, _image_signature, 2);
  for (auto v : {_image_version_PRJ, _image_version_MAIN, _image_version_SUB, _image_version_HWAIF,
                 _image_version_CT_DATA, _image_version_RESOURCE})
    out.push_back(v);
  append_le(out, _image_dest_addr, 4);
  append_le(out, _image_offset, 4);
  append_le(out, _image_length, 4);
  append_le(out, _image_encrypt_config, 2);
  append_le(out, _image_encrypt_crc16, 2);
  out.insert(out.end(), _optional_data.begin(), _optional_data.end());
  return out;
}

std::string fs_code_image_header_t::version_text() const {
  const std::uint8_t parts[] = {_image_version_PRJ,   _image_version_MAIN,    _image_version_SUB,
                                _image_version_HWAIF, _image_version_CT_DATA, _image_version_RESOURCE};
  return dotted_decimal_string(parts);
}

std::string fs_code_image_header_t::crc_text() const { return "0x" + hex(_crc16) + "_0x" + hex(_image_encrypt_crc16); }

std::string fs_code_image_header_t::description() const {
  std::string text = version_text();
  if (const auto info = trimmed(optional_data); !info.empty()) text += "\n\r" + info;
  return text + "\n\r" + crc_text();
}

bool operator==(const fs_code_image_header_t& a, const fs_code_image_header_t& b) {
  auto fields = [](const fs_code_image_header_t& h) {
    return std::tie(h._signature, h._size, h._version, h._mic, h._ota_flag, h._rsvd8, h._crc16, h._uuid,
                    h._image_signature, h._image_version_PRJ, h._image_version_MAIN, h._image_version_SUB,
                    h._image_version_HWAIF, h._image_version_CT_DATA, h._image_version_RESOURCE, h._image_dest_addr,
                    h._image_offset, h._image_length, h._image_encrypt_config, h._image_encrypt_crc16,
                    h.optional_data, h._optional_data);
  };
  return fields(a) == fields(b);
}

}  // namespace tarsk
