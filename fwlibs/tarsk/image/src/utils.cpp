// Padding and chunking of byte arrays, and the customer-image readings under their shared name.
#include "tarsk/utils.hpp"

#include "tarsk/cust_image.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {

Bytes Utils::pad_to_alignment(ByteView bytes, std::size_t n, std::uint8_t fill) {
  if (n != 4 && n != 16) throw ZVError(ErrorKind::image_error, "error alignment");
  Bytes out(bytes.begin(), bytes.end());
  out.resize((out.size() + n - 1) / n * n, fill);
  return out;
}

std::vector<Bytes> Utils::split_into_chunks(ByteView bytes, std::size_t n) {
  if (n == 0) n = 1;
  std::vector<Bytes> chunks;
  chunks.reserve((bytes.size() + n - 1) / n);
  for (std::size_t at = 0; at < bytes.size(); at += n) {
    const auto piece = bytes.subspan(at, std::min(n, bytes.size() - at));
    chunks.emplace_back(piece.begin(), piece.end());
  }
  return chunks;
}

Bytes Utils::find_cust_record(std::uint8_t cust_id, ByteView image) { return Cust_Image::find_cust_record(cust_id, image); }

std::string Utils::channel_text(ByteView image) { return Cust_Image::channel_text(image); }

std::string Utils::device_name(ByteView image) { return Cust_Image::device_name(image); }

}  // namespace tarsk
