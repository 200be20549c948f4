// Building the file-system table from its record.
#include "tarsk/file_system_table.hpp"

#include "tarsk/checksums.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

constexpr std::size_t prefixed_length = 153;  // a record behind a 13-byte prefix
constexpr std::size_t prefix_length = 13;
constexpr std::size_t checked_length = 136;

}  // namespace

FileSystemTable::FileSystemTable(ByteView bytes, std::uint8_t project_id) {
  if (bytes.size() < record_length) throw ZVError(ErrorKind::len_not_enough, std::to_string(bytes.size()));
  ZVDataReader reader(bytes);
  const std::size_t start = bytes.size() == prefixed_length ? prefix_length : 0;
  reader.read_bytes(start);

  _header._signature = reader.read_int32();
  _header._version = reader.read_int16();
  _header._reserved_0 = reader.read_int16();

  for (int code : {0, 1, 3, 7, 12, 13}) _listFE[code].is_code = true;

  const bool customer_project = project_id == 0 || project_id == 1 || project_id == 2 || project_id == 0xFF;
  const ImageName names[MAX_FILE_ELEMENT] = {
      ImageName::MCU_CODE,  ImageName::DSP_CODE,     ImageName::AUDIO_DATA,
      ImageName::DHA_CODE,  ImageName::MP_DATA,      ImageName::CUST_DEFAULT,
      ImageName::DSP_PARAM, ImageName::DSP1_DYNAMIC_CODE,
      customer_project ? ImageName::Customer0 : ImageName::ANC_Parameter,
      ImageName::Customer1, ImageName::HA_Parameter, ImageName::Customer3,
      ImageName::AP_CODE,   ImageName::AP_PARAM,     ImageName::NVDS,
      ImageName::OTA_Tmp,
  };
  for (std::size_t k = 0; k < _listFE.size(); ++k) read_element(_listFE[k], names[k], reader);

  const std::uint16_t stored = reader.read_int16();
  const std::uint16_t computed = Crc16::calc(bytes.subspan(start, checked_length));
  if (stored != computed)
    throw ZVError(ErrorKind::crc_error,
                  "u16_crc16_1 " + std::to_string(stored) + " u16_crc16_2 " + std::to_string(computed));

  // The class is set by the last element, in table order, that ends beyond 1 MiB.
  enum class size_class { none, two_mib, eight_mib } found = size_class::none;
  for (const auto& element : _listFE) {
    if (element.offset == FileElement::absent || element.size == FileElement::absent) continue;
    const std::uint64_t end = std::uint64_t{element.offset} + element.size;
    if (end > 0x200000) found = size_class::eight_mib;
    else if (end > 0x100000) found = size_class::two_mib;
  }
  if (found == size_class::two_mib) flash_size = 0x200000;
  if (found == size_class::eight_mib) {
    flash_size = largest_flash_size;
    Customer3().name = ImageName::MCU_XIP_Code;
  }

  _rawData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

void FileSystemTable::read_element(FileElement& element, ImageName name, ZVDataReader& reader) {
  element.name = name;
  element.offset = reader.read_int32();
  element.size = reader.read_int32();
}

}  // namespace tarsk
