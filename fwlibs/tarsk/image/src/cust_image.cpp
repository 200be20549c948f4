// Record search, channel and device name of the customer data image.
#include "tarsk/cust_image.hpp"

#include "tarsk/byte_reader.hpp"
#include "tarsk/data_image_header.hpp"
#include "tarsk/log.hpp"
#include "reading.hpp"

namespace tarsk {
namespace {

constexpr std::uint8_t end_of_records = 0xFF;

// Runs a search; every failure is logged and becomes get_cust_image_error with no message.
template <typename Search>
auto searching(Search search) {
  try {
    return search();
  } catch (const std::exception& e) {
    Log::write(read_bytes_error_text(e));
    throw ZVError(ErrorKind::get_cust_image_error);
  }
}

img_header_data_t header_of(ZVDataReader& reader) {
  auto header = img_header_data_t::read(reader);
  if (!header) throw ZVError(ErrorKind::get_cust_image_error);
  return *header;
}

}  // namespace

Bytes Cust_Image::find_cust_record(std::uint8_t cust_id, ByteView image) {
  return searching([&] {
    ZVDataReader reader(image);
    header_of(reader);
    const std::string not_found = "data_not_found, cust_id = " + std::to_string(cust_id);
    for (;;) {
      const std::uint8_t id = detail::byte_or_zero(reader);
      if (id == end_of_records) {
        Log::write("read_end_abnormal");
        throw ZVError(ErrorKind::get_cust_image_error, not_found);
      }
      const std::uint16_t length = reader.read_int16();
      Bytes data = reader.read_bytes(length);
      if (id == cust_id) return data;
      if (reader._is.at_end()) {
        Log::write("read_end_normal1");
        throw ZVError(ErrorKind::get_cust_image_error, not_found);
      }
    }
  });
}

std::string Cust_Image::channel_text(ByteView image) {
  const Bytes record = find_cust_record(channel_id, image);
  if (record.empty()) throw ZVError(ErrorKind::image_error, "cust_id_not_found=" + std::to_string(channel_id));
  if (!(record[0] & 0x01)) return "Stereo";
  return (record[0] & 0x02) ? "Right" : "Left";
}

std::string Cust_Image::device_name(ByteView image) {
  return searching([&] {
    ZVDataReader reader(image);
    const auto header = header_of(reader);
    const bool current = header.format_version == 5;
    const std::uint8_t wanted = current ? device_name_id : legacy_device_name_id;
    for (;;) {
      const std::uint8_t id = detail::byte_or_zero(reader);
      if (id == end_of_records) {
        Log::write("read_end_abnormal");
        throw ZVError(ErrorKind::get_cust_image_error, "device_name_not_found");
      }
      const std::uint16_t length = reader.read_int16();
      if (id == wanted) {
        if (!current) reader.read_bytes(4);
        return utf8_text(reader.read_bytes(device_name_length));
      }
      reader.read_bytes(length);
      if (reader._is.at_end()) {
        Log::write("read_end_normal1");
        throw ZVError(ErrorKind::get_cust_image_error, "device_name_not_found");
      }
    }
  });
}

}  // namespace tarsk
