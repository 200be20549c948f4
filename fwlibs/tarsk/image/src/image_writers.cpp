// Length alignment and packing of single images, and the project number of a chip.
#include "tarsk/image_writers.hpp"

#include <cstdio>

#include "tarsk/config.hpp"
#include "tarsk/image_struct.hpp"
#include "tarsk/read_image_file.hpp"
#include "tarsk/utils.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

// The checksum rewrite has logged why it gave nothing; the writer cannot go on without it.
Bytes rewritten(ByteView image, bool force_version_5) {
  auto out = ImageStruct::code_image_crc(image, true, force_version_5);
  if (!out) throw ZVError(ErrorKind::crc_error, "checksum rewrite failed");
  return std::move(*out);
}

}  // namespace

Bytes ImageLenFourByteAlignment::align_image_length(ByteView data, std::size_t n) {
  const ReadImageFile file(data, false);
  if (file._listImageInfo.size() != 1 || !file._listImageInfo.front()._code_image_header)
    throw ZVError(ErrorKind::image_error, "not_single_image");
  const auto& image = file._listImageInfo.front();
  const Bytes input(data.begin(), data.end());
  if (image._code_image_header->_image_length % n == 0) return input;

  ZVDataReader reader(image.data);
  auto header = fs_code_image_header_t::read(reader, true);
  const Bytes body = reader.read_bytes(header._image_length);
  const Bytes padded = Utils::pad_to_alignment(body, n, 0xFF);
  // An image that failed its checks has no data: its header reads as zeros and nothing changes.
  if (padded.size() == header._image_length) return input;
  header._image_length = static_cast<std::uint32_t>(padded.size());
  Bytes out = header.to_bytes();
  out.insert(out.end(), padded.begin(), padded.end());
  return rewritten(out, false);
}

Bytes ImageLenFourByteAlignment::align_image(ByteView data) {
  const Bytes aligned = align_image_length(data, 4);
  return Utils::pad_to_alignment(rewritten(aligned, true), 4, 0xFF);
}

Bytes PackImageData::pack(img_header_data_t& header, ByteView payload) {
  if (!header._code_header) throw ZVError(ErrorKind::image_error, "no_code_header");
  auto& c = *header._code_header;
  const bool aligned_project = c._image_version_PRJ == 2 || c._image_version_PRJ == 3;
  const bool needs_alignment = aligned_project && c._version != 5;  // as before the rewrite
  Bytes body(payload.begin(), payload.end());
  if (aligned_project || header.format_version == 5)
    body = Utils::pad_to_alignment(payload, 4, c._image_signature == ImageSignature::DP ? 0x00 : 0xFF);
  header.image_length = static_cast<std::uint32_t>(body.size());
  // The image is written in the form its code header describes.
  c._image_length = header.image_length;
  Bytes out = c.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  out = rewritten(out, false);
  if (needs_alignment) out = ImageLenFourByteAlignment::align_image(out);
  return Utils::pad_to_alignment(out, 4, 0xFF);
}

std::uint8_t PartNameUtil::project_number(std::uint32_t chip_id) {
  using namespace config;
  if (chip_id == CHIP_ID_G1_A) return 1;
  if (chip_id == CHIP_ID_G1_B) return 2;
  if (chip_id == CHIP_ID_G2_C) return 4;
  if (chip_id >= CHIP_ID_G2_BASE && chip_id <= CHIP_ID_G2_MAX) return 3;
  if (chip_id >= CHIP_ID_G3_BASE && chip_id <= CHIP_ID_G3_MAX) return 5;
  char text[16];
  std::snprintf(text, sizeof text, "%02X", chip_id);
  throw ZVError(ErrorKind::image_error, std::string("unknow_project_id, chip_id=0x") + text);
}

}  // namespace tarsk
