// Reading a firmware file into its images, and each image into its record.
#include "tarsk/read_image_file.hpp"

#include <algorithm>
#include <cstdio>

#include "tarsk/checksums.hpp"
#include "tarsk/cust_image.hpp"
#include "tarsk/image_struct.hpp"
#include "tarsk/log.hpp"
#include "tarsk/mp_struct.hpp"
#include "tarsk/version_check.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

constexpr std::size_t full_image_lengths[] = {0x100000, 0x100010, 0x100020, 0x200000, 0x200020};
constexpr std::size_t signature_at = 24;
constexpr std::size_t data_signature_at = 8;
constexpr std::size_t flash_crc_at = 14;
constexpr std::uint64_t chain_alignment = 16;

std::uint32_t magic_of(ByteView bytes) { return bytes.size() < 4 ? 0 : bytes_to_uint32(bytes); }

Bytes signature_pair(std::uint16_t signature) {
  return {static_cast<std::uint8_t>(signature & 0xFF), static_cast<std::uint8_t>(signature >> 8)};
}

bool is_code_magic(std::uint32_t magic) { return magic == ImageSignature::PXAT || magic == ImageSignature::ZVDC; }

}  // namespace

std::optional<ReadImageFile::ImageInfo> ReadImageFile::ImageInfo::parse(ByteView bytes) {
  const std::uint32_t magic = magic_of(bytes);
  // A code header holds the signature at 24-25; a data header holds its own at 8-9.
  const std::size_t at = magic == ImageSignature::PXDC ? data_signature_at : signature_at;
  if (bytes.size() < at + 2) return std::nullopt;
  const std::uint16_t signature = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
  if (!ImageSignature::is_image_signature(signature)) return std::nullopt;
  const bool chained = signature == ImageSignature::MC || signature == ImageSignature::AC || signature == ImageSignature::AP;
  if (magic != ImageSignature::PXDC && !chained && !is_code_magic(magic)) return std::nullopt;

  ImageInfo info;
  info.data.assign(bytes.begin(), bytes.end());
  try {
    if (magic == ImageSignature::PXDC) {
      info.parse_data_image(bytes);
    } else if (chained) {
      info.parse_cascaded_code_images(bytes);
    } else {
      ZVDataReader reader(bytes);
      info.describe(fs_code_image_header_t::read(reader, true));
      info.name = ImageSignature::image_name(info._code_image_header->_image_signature);
      if (auto checked = ImageStruct::code_image_crc(bytes, false, false)) {
        info.data = std::move(*checked);
      } else {
        info.data.clear();
        info.check_failed = true;
      }
    }
  } catch (const std::exception& e) {
    Log::write(error_text(e));
  }
  return info;
}

void ReadImageFile::ImageInfo::parse_data_image(ByteView bytes) {
  if (!ImageStruct::check_data_image_crc(bytes)) {
    check_failed = true;
    throw ZVError(ErrorKind::crc_error, "Read CRC Error");
  }
  ZVDataReader reader(bytes);
  const auto header = img_header_data_t::read(reader);
  if (!header) return;
  image_version = header->version_text();
  image_signature = signature_pair(header->image_signature);
  name = ImageSignature::image_name(header->image_signature);
  format_version = header->format_version;
  _img_header_data_t = *header;
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%02X", header->crc16);
  crc_str = crc;
  reader._is.rewind();
  data = reader.read_bytes(std::uint64_t{header->image_length} + header->HeaderLength);

  if (name == ImageName::MP_DATA) {
    const MP_Struct mp(data);
    optional_data = bd_addr_string(mp._bd_addr);
  } else if (name == ImageName::CUST_DEFAULT) {
    const std::string channel = Cust_Image::channel_text(data);
    const std::string device = Cust_Image::device_name(data);
    optional_data = channel.empty() ? device : device + " (" + channel + ")";
  }
}

void ReadImageFile::ImageInfo::parse_cascaded_code_images(ByteView bytes) {
  // Only the first and the last header can describe the record: the ones between are not kept.
  std::vector<fs_code_image_header_t> headers;
  Bytes collected;
  ZVDataReader reader(bytes);
  // Until the walk has gone through, the record does not hold a sound image.
  check_failed = true;
  std::uint64_t pieces = 0, failed = 0, first_failed_at = 0;
  // One line for the first piece that fails its check and a count of them all, however many
  // pieces a file chains.
  auto log_failures = [&] {
    if (failed == 0) return;
    Log::write("code image chain: " + std::to_string(failed) + " of " + std::to_string(pieces) +
               " pieces failed their check, the first at offset " + std::to_string(first_failed_at));
  };
  bool walked = true;
  do {
    const auto at = static_cast<std::uint64_t>(reader._is.position());
    reader._is.mark();
    const auto header = fs_code_image_header_t::read(reader, true);
    reader._is.rewind();
    if (!is_code_magic(header._signature)) break;
    const std::uint64_t n = std::uint64_t{header._size} + header._image_offset + header._image_length;
    if (n > 0xFFFFFFFF) {
      log_failures();
      throw ZVError(ErrorKind::image_error, "image length overflow, length=" + std::to_string(n));
    }
    // A piece that cannot hold its own header (a header cut short reads its lengths as 0) would
    // leave the reader where it is: the walk ends there and the record stays flagged.
    if (n < fs_code_image_header_t::fixed_length) {
      walked = false;
      break;
    }
    const std::uint64_t padded = n % chain_alignment ? n + chain_alignment - n % chain_alignment : n;
    // The chain goes into one flash: one that would not fit the largest is no image.
    if (collected.size() + padded > static_cast<std::uint64_t>(FileSystemTable::largest_flash_size)) {
      log_failures();
      throw ZVError(ErrorKind::image_error, "code images chained past a flash of " +
                                                std::to_string(FileSystemTable::largest_flash_size) + " bytes");
    }
    const Bytes piece = reader.read_bytes(n);
    const Bytes padding = reader.read_bytes(padded - n);
    ++pieces;
    // A piece that fails its check is kept in place; the walk goes on and the record is flagged.
    std::string failure;
    if (!ImageStruct::check_code_image(piece, failure)) {
      if (failed++ == 0) {
        first_failed_at = at;
        Log::write(failure);
      }
    }
    if (headers.size() == 2) headers.pop_back();
    headers.push_back(header);
    collected.insert(collected.end(), piece.begin(), piece.end());
    collected.insert(collected.end(), padding.begin(), padding.end());
  } while (!reader._is.at_end());
  log_failures();
  if (headers.empty())
    throw ZVError(ErrorKind::image_not_found, std::string(name.raw_value()) + "(" + image_version + ")");
  data = std::move(collected);
  take_code_header(headers);
  check_failed = !walked || failed > 0;
}

void ReadImageFile::ImageInfo::take_code_header(const std::vector<fs_code_image_header_t>& headers) {
  if (headers.empty())
    throw ZVError(ErrorKind::image_not_found, std::string(name.raw_value()) + "(" + image_version + ")");
  const auto first = headers.front()._image_signature;
  if (first == ImageSignature::MC) {
    name = ImageName::MCU_CODE;
    describe(headers.back());
  } else if (first == ImageSignature::AC || first == ImageSignature::AP) {
    name = first == ImageSignature::AP ? ImageName::AP_PARAM : ImageName::AP_CODE;
    describe(headers.front());
  }
}

void ReadImageFile::ImageInfo::describe(const fs_code_image_header_t& header) {
  image_version = header.version_text();
  image_signature = signature_pair(header._image_signature);
  format_version = header._version;
  customer_version = header.customer_version;
  optional_data = header.optional_data;
  is_code_format = true;
  _code_image_header = header;
}

ReadImageFile::ReadImageFile(ByteView data, bool isReadImageData) : _isReadImageData(isReadImageData) { load(data); }

void ReadImageFile::check_file_size(std::uint64_t length) {
  if (length > largest_file_size)
    throw ZVError(ErrorKind::image_error, "image file of " + std::to_string(length) + " bytes is larger than a flash of " +
                                              std::to_string(largest_file_size) + " bytes");
}

void ReadImageFile::load(ByteView data) {
  check_file_size(data.size());
  if (std::find(std::begin(full_image_lengths), std::end(full_image_lengths), data.size()) != std::end(full_image_lengths)) {
    load_full_image(data);
    return;
  }
  if (!ImageSignature::has_image_magic(data)) return;
  if (data.size() % 4 != 0)
    throw ZVError(ErrorKind::not_code_image,
                  "image_file_length must be divisible by 4, image_file_length=" + std::to_string(data.size()));
  if (auto image = ImageInfo::parse(data)) _listImageInfo.push_back(std::move(*image));
}

void ReadImageFile::load_full_image(ByteView data) {
  const std::size_t flash_length = data.size() < 0x200000 ? 0x100000 : 0x200000;
  const std::size_t e = data.size() - flash_length;
  if (e > 0) {
    const std::uint16_t stored = bytes_to_uint16(data.subspan(flash_crc_at, 2));
    if (Crc16::calc(data.subspan(e)) != stored) throw ZVError(ErrorKind::crc_error, "CRC Error");
  }
  ZVDataReader reader(data);
  const Bytes header = reader.read_bytes(e);
  if (header.size() >= 2) {
    _pa = header[0];
    _eco = header[1];
    _password_len = header[2];
    _project_id = header[8];
    _product_id = header[9];
  }
  Log::write("PA = " + std::to_string(_pa) + " ECO = " + std::to_string(_eco));
  reader._is.mark();
  _updateBitMap = reader.read_bytes(4);

  // The table kept is the last of the run of records that build.
  std::optional<FileSystemTable> table;
  for (;;) {
    try {
      const Bytes record = reader.read_bytes(FileSystemTable::record_length);
      FileSystemTable next(record, _project_id);
      table = std::move(next);
    } catch (const ZVError&) {
      break;
    }
  }
  if (!table) throw ZVError(ErrorKind::get_filesystemtable_error);
  Log::write("fst = FileSystemTable");

  for (auto& element : table->_listFE) {
    if (element.size == FileElement::absent || element.offset == FileElement::absent) continue;
    if (element.name == ImageName::OTA_Tmp || element.name == ImageName::NVDS) continue;
    reader._is.seek(element.offset);
    const Bytes region = reader.read_bytes(element.size);
    auto image = ImageInfo::parse(region);
    if (!image) continue;
    element.crc16 = Crc16::calc(image->data);
    element.crc32 = Crc32::calc(image->data);
    element.image_size_local = static_cast<std::uint32_t>(image->data.size());
    _listImageInfo.push_back(std::move(*image));
  }

  if (_project_id == 0 || _project_id == 0xFF) {
    auto mcu = std::find_if(_listImageInfo.begin(), _listImageInfo.end(),
                            [](const ImageInfo& i) { return i.name == ImageName::MCU_CODE; });
    if (mcu != _listImageInfo.end()) {
      try {
        _project_id = VersionCheckUtil::project_id_of(mcu->image_version);
      } catch (const std::exception& error) {
        Log::write(error_text(error));  // the header's value stays
      }
    }
  }
}

std::vector<ReadImageFile::ImageInfo> ReadImageFile::select_images(bool include_mp_data, bool include_audio_data) const {
  std::vector<ImageInfo> selected;
  for (const auto& image : _listImageInfo) {
    if (!include_mp_data && image.name.raw_value() == "MP_DATA") continue;
    if (!include_audio_data && image.name.raw_value() == "AUDIO_DATA") continue;
    selected.push_back(image);
  }
  return selected;
}

}  // namespace tarsk
