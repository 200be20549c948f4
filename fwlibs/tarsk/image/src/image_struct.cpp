// Checking and rewriting the checksums of code and data images.
#include "tarsk/image_struct.hpp"

#include "tarsk/checksums.hpp"
#include "tarsk/code_image_header.hpp"
#include "tarsk/data_image_header.hpp"
#include "tarsk/log.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

constexpr std::uint64_t max_front_region = 0x100000;
constexpr std::size_t front_start = 16;
constexpr std::size_t version_at = 8, mic_at = 10, front_crc_at = 14, body_crc_at = 46;

// A 16-bit value as the hex text of its two little-endian bytes (0x1234 is "3412").
std::string le_hex(std::uint16_t value) { return bytes_to_hex_string(uint16_to_bytes(value), ""); }
std::string le_hex32(std::uint32_t value) { return bytes_to_hex_string(uint32_to_bytes(value), ""); }

void store16(Bytes& image, std::size_t at, std::uint16_t value) {
  if (image.size() < at + 2) throw ZVError(ErrorKind::len_not_enough, std::to_string(image.size()));
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Reads `length` bytes at `at` of the image.
Bytes region(ByteView image, std::uint64_t at, std::uint64_t length) {
  ZVDataReader reader(image);
  reader._is.seek(static_cast<std::int64_t>(at));
  return reader.read_bytes(length);
}

// The checks and rewrites of code_image_crc; a failure is thrown.
Bytes code_image_checked(ByteView data, bool write_crc, bool force_version_5) {
  ZVDataReader reader(data);
  auto header = fs_code_image_header_t::read(reader, false);
  Bytes copy;
  if (write_crc || force_version_5) copy.assign(data.begin(), data.end());
  if (force_version_5) {
    header._version = 5;
    if (copy.size() <= version_at) throw ZVError(ErrorKind::len_not_enough, std::to_string(copy.size()));
    copy[version_at] = 5;
  }
  // The checksum is chosen once, by the version as read (and forced).
  const bool crc32_based = header._version == 5;
  auto checksum = [crc32_based](ByteView bytes) {
    return crc32_based ? static_cast<std::uint16_t>(Crc32::calc(bytes)) : Crc16::calc(bytes);
  };

  const std::uint64_t off = header._image_offset;
  if (off + 32 > max_front_region)
    throw ZVError(ErrorKind::crc_error,
                  "image_offset = " + std::to_string(off) + " size = " + std::to_string(header._size));
  const std::uint16_t front = checksum(region(data, front_start, off + 32));
  if (!write_crc && header._crc16 != front)
    throw ZVError(ErrorKind::crc_error,
                  "code_front_crc_old = " + le_hex(header._crc16) + " code_front_crc_new = " + le_hex(front));
  const std::uint16_t body = checksum(region(data, fs_code_image_header_t::fixed_length + off, header._image_length));

  ByteView image = data;
  if (!write_crc) {
    if (header._image_encrypt_crc16 != body)
      throw ZVError(ErrorKind::crc_error,
                    "code_body_crc_old = " + le_hex(header._image_encrypt_crc16) + " code_body_crc_new = " + le_hex(body));
  } else {
    store16(copy, body_crc_at, body);
    if (force_version_5) store16(copy, mic_at, body);
    ZVDataReader again(copy);
    header = fs_code_image_header_t::read(again, false);
    if (header._size < front_start)
      throw ZVError(ErrorKind::get_code_image_error, "header size " + std::to_string(header._size) + " below 16");
    const std::uint64_t front_length = std::uint64_t{header._size} - front_start + header._image_offset;
    const std::uint16_t rewritten = checksum(region(copy, front_start, front_length));
    Log::write("code_front_crc_new=" + std::to_string(rewritten));
    store16(copy, front_crc_at, rewritten);
    image = copy;
  }

  const std::uint64_t end = std::uint64_t{header._image_offset} + header._image_length + fs_code_image_header_t::fixed_length;
  if (image.size() < end)
    throw ZVError(ErrorKind::get_code_image_error,
                  "image_offset = " + le_hex32(static_cast<std::uint32_t>(end)) + " size = " + le_hex32(header._size));
  return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

std::optional<Bytes> ImageStruct::code_image_crc(ByteView data, bool write_crc, bool force_version_5) {
  try {
    return code_image_checked(data, write_crc, force_version_5);
  } catch (const std::exception& e) {
    Log::write(read_bytes_error_text(e));
    return std::nullopt;
  }
}

std::optional<Bytes> ImageStruct::check_code_image(ByteView data, std::string& failure) {
  try {
    return code_image_checked(data, false, false);
  } catch (const std::exception& e) {
    failure = read_bytes_error_text(e);
    return std::nullopt;
  }
}

bool ImageStruct::check_data_image_crc(ByteView data) {
  try {
    ZVDataReader reader(data);
    const auto header = img_header_data_t::read(reader);
    if (!header) throw ZVError(ErrorKind::get_data_image_error, "no image");
    const std::uint64_t covered = std::uint64_t{header->image_length} + 8;
    if (data.size() < 8 || data.size() - 8 < covered) throw ZVError(ErrorKind::get_data_image_error, "crc body length error");
    const std::uint16_t computed = Crc16::calc(data.subspan(8, static_cast<std::size_t>(covered)));
    if (computed != header->crc16)
      throw ZVError(ErrorKind::crc_error,
                    "code_front_crc_old = " + le_hex(header->crc16) + " code_front_crc_new = " + le_hex(computed));
    return true;
  } catch (const std::exception& e) {
    Log::write(read_bytes_error_text(e));
    return false;
  }
}

}  // namespace tarsk
