// A Tarsk firmware file read into its images: a full flash image (behind an optional 16- or
// 32-byte header) cut along its file-system table, or one code or data image.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarsk/ap_element_table.hpp"
#include "tarsk/data_image_header.hpp"
#include "tarsk/file_system_table.hpp"

namespace tarsk {

class ReadImageFile {
 public:
  // One image of a firmware file, recognised by its signature and magic.
  class ImageInfo {
   public:
    // Nothing when the bytes are no image. Errors while parsing are logged ("error: ...") and
    // the record is returned as far as it was filled.
    static std::optional<ImageInfo> parse(ByteView bytes);

    std::int64_t loadCount = 0;
    ImageName name = ImageName::UNKNOW;
    Bytes image_signature;  // low byte first
    Bytes data;             // the image's bytes as they go to the headset
    std::string image_version;
    std::string optional_data;
    std::uint16_t format_version = 0;
    std::uint32_t customer_version = 0;
    std::string local_filename;
    std::chrono::system_clock::time_point LastWriteTime = std::chrono::system_clock::now();
    bool is_code_format = false;
    std::optional<fs_code_image_header_t> _code_image_header;
    img_header_data_t _img_header_data_t;
    std::vector<fs_code_image_header_t> _cascade_code_image_header;
    AP_Element_Table::AP_Element _AP_Element;
    std::string crc_str;
    std::map<std::string, std::string> attr;
    std::int64_t code_id = -1;
    std::string comment;
    Bytes img_other_data;

    // In memory only: a checksum check of this image failed, or its code images could not be
    // walked, so `data` is not the sound image. Such a record must never reach a headset.
    bool check_failed = false;

   private:
    void parse_data_image(ByteView bytes);
    void parse_cascaded_code_images(ByteView bytes);
    void take_code_header(const std::vector<fs_code_image_header_t>& headers);
    void describe(const fs_code_image_header_t& header);
  };

  // The largest file that can hold an image: one that fits the largest flash (a full image or a
  // chain of code images goes into one flash).
  static constexpr std::uint64_t largest_file_size = static_cast<std::uint64_t>(FileSystemTable::largest_flash_size);
  // Refuses a file of more than `largest_file_size` bytes by its length alone (image_error), so
  // that a caller can check it before it copies the bytes.
  static void check_file_size(std::uint64_t length);

  // Reads the file; a failure throws the ZVError and no object exists.
  ReadImageFile(ByteView data, bool isReadImageData);

  void load(ByteView data);
  // The images in file order without MP_DATA and AUDIO_DATA unless their flags are set.
  std::vector<ImageInfo> select_images(bool include_mp_data, bool include_audio_data) const;

  std::vector<ImageInfo> _listImageInfo;
  std::uint8_t _project_id = 0;
  std::uint8_t _pa = 0;
  std::uint8_t _eco = 0;
  std::uint8_t _password_len = 0;
  std::uint8_t _product_id = 0;
  bool _isReadImageData = false;
  Bytes _full_image_header;
  Bytes _updateBitMap;
  std::optional<FileSystemTable> _fst;
  std::string Filename;
  std::uint8_t _dsp_tbl_version = 0;

 private:
  void load_full_image(ByteView data);
};

}  // namespace tarsk
