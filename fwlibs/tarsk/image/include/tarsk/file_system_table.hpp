// The 140-byte file-system table of a full flash image: sixteen regions with their offsets and
// sizes, the flash size class they imply, and the names the regions get for a project.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tarsk/byte_reader.hpp"
#include "tarsk/image_name.hpp"

namespace tarsk {

struct FileElement {
  static constexpr std::uint32_t absent = 0xFFFFFFFF;  // offset or size of no region

  ImageName name = ImageName::UNKNOW;
  std::uint8_t seq = 0;
  std::uint32_t offset = 0;  // from the first byte of the flash image
  std::uint32_t size = 0;
  bool is_code = false;
  std::uint32_t image_size = 0;
  std::uint32_t image_size_local = 0;  // length of the image read from the region
  std::optional<std::uint16_t> crc16;  // checksums of that image
  std::optional<std::uint32_t> crc32;
};

struct file_system_table_t {
  std::uint32_t _signature = 0;
  std::uint16_t _version = 0;
  std::uint16_t _reserved_0 = 0;
};

class FileSystemTable {
 public:
  static constexpr std::int64_t MAX_FILE_ELEMENT = 16;
  static constexpr std::size_t record_length = 140;
  // The largest flash a table describes (its eight-MiB class): no image holds more.
  static constexpr std::int64_t largest_flash_size = 0x800000;

  // Builds the table from a record (at offset 13 of a 153-byte input, else at 0) for the full
  // image's project id. Throws len_not_enough for fewer than 140 bytes and crc_error when the
  // record's checksum differs: a table that exists has passed its checksum.
  FileSystemTable(ByteView bytes, std::uint8_t project_id);

  // The sixteen entries in entry order; the named accessors below are the same objects.
  std::array<FileElement, MAX_FILE_ELEMENT> _listFE;
  file_system_table_t _header;
  Bytes _rawData;  // the record bytes from the table's start to the end of the input
  std::int64_t flash_size = 0x100000;

  FileElement& MCU_CODE() { return _listFE[0]; }
  FileElement& DSP_CODE() { return _listFE[1]; }
  FileElement& AUDIO_DATA() { return _listFE[2]; }
  FileElement& DHA_CODE() { return _listFE[3]; }
  FileElement& MP_DATA() { return _listFE[4]; }
  FileElement& CUST_DEFAULT() { return _listFE[5]; }
  FileElement& DSP_PARAM() { return _listFE[6]; }
  FileElement& DSP1_DYNAMIC_CODE() { return _listFE[7]; }
  FileElement& Customer0() { return _listFE[8]; }
  FileElement& Customer1() { return _listFE[9]; }
  FileElement& Customer2() { return _listFE[10]; }
  FileElement& Customer3() { return _listFE[11]; }
  FileElement& AP_Code() { return _listFE[12]; }
  FileElement& AP_Parameter() { return _listFE[13]; }
  FileElement& NVDS() { return _listFE[14]; }
  FileElement& OTA_Tmp() { return _listFE[15]; }

 private:
  static void read_element(FileElement& element, ImageName name, ZVDataReader& reader);
};

}  // namespace tarsk
