// The customer data image ("CUST_DEFAULT"): tagged records after a data image header, with the
// headset's channel arrangement (record 15) and device name (record 21 or 12).
#pragma once

#include <cstdint>
#include <string>

#include "tarsk/bytes.hpp"

namespace tarsk {

struct Cust_Image {
  static constexpr std::uint8_t channel_id = 15;
  static constexpr std::uint8_t device_name_id = 21;         // images of format version 5
  static constexpr std::uint8_t legacy_device_name_id = 12;  // every other format version
  static constexpr std::size_t device_name_length = 48;

  // The data of the first record with that id. Every failure is logged and thrown as
  // get_cust_image_error with an empty message.
  static Bytes find_cust_record(std::uint8_t cust_id, ByteView image);
  // "Left", "Right" or "Stereo"; an empty record 15 throws image_error "cust_id_not_found=15".
  static std::string channel_text(ByteView image);
  // The 48-byte device name as UTF-8 text.
  static std::string device_name(ByteView image);
};

}  // namespace tarsk
