// The MP data image: the headset's own records (device address, init and power tables,
// calibration and audio settings) decoded, with their stored order, written back in that order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tarsk/data_image_header.hpp"
#include "tarsk/mp_records.hpp"

namespace tarsk {

class MP_Struct {
 public:
  static constexpr std::uint8_t MP_IDS_BD = 1;
  static constexpr std::uint8_t MP_IDS_ONETIME_RADIO_INIT_TABLE = 2;
  static constexpr std::uint8_t MP_IDS_ONETIME_PMU_INIT_TABLE = 3;
  static constexpr std::uint8_t MP_IDS_BR_PWR_TABLE = 4;
  static constexpr std::uint8_t MP_IDS_EDR_PWR_TABLE = 5;
  static constexpr std::uint8_t MP_IDS_INQ_PWR_TABLE = 6;
  static constexpr std::uint8_t MP_IDS_BLE_PWR_TABLE = 7;
  static constexpr std::uint8_t MP_IDS_ONETIME_GENERAL_REG_INIT_TABLE = 8;
  static constexpr std::uint8_t MP_IDS_XTAL_SETTINGS = 10;
  static constexpr std::uint8_t MP_IDS_AUTO_CALIB_SETTINGS = 11;
  static constexpr std::size_t max_payload_length = 0xFFFF;

  MP_Struct() = default;
  // Builds the object and parses the image into it; a failed parse throws.
  explicit MP_Struct(ByteView image);

  // Reads a whole MP data image (header and records) into the object, adding to what it
  // holds. Throws get_cust_image_error (cause logged) or image_error for another image.
  void parse(ByteView image);
  // Decodes one record into its field: true when the payload was read to its end, false for
  // an id that is not decoded or bytes left over. A failed decoding throws
  // get_cust_image_error and leaves the field as it was.
  bool parse_record(std::uint8_t id, ByteView payload);
  // The prefix followed by the records of _listID_seq; an id below 0x80 with no field and no
  // raw payload throws image_error "id_not_exist=<id>".
  Bytes write_records(Bytes prefix) const;
  // The whole image: the records packed with _header (which must hold a code header).
  Bytes to_bytes();
  // Back to the empty state, but for the four audio records.
  void reset();
  // The records of base with the per-device records of kept carried over: the device
  // address, PMU entries 0x31/0x40/0x41, raw records from 0x80 on and the audio records.
  static MP_Struct merge(ByteView kept, ByteView base);

  img_header_data_t _header;
  Bytes _bd_addr;
  std::vector<TRadioInitEntry> _listTRadioInitEntry;
  std::vector<TPMUInitEntry> _listTPMUInitEntry;
  TRadioPowerTable _TRadioPowerTable_BR;
  TRadioPowerTable _TRadioPowerTable_EDR;
  TRadioPowerTable _TRadioPowerTable_BLE;
  std::vector<gen_reg_init_entry_t> _list_gen_reg_init_entry_t;
  AutoCalibrationSetting _AutoCalibrationSetting;
  std::map<std::uint8_t, Bytes> _dicUnknowData;
  std::vector<std::uint8_t> _listID_seq;
  HA_NRBG _HA_NRBG;
  HA_HW_IO _HA_HW_IO;
  HA_ADDA_GAIN _HA_ADDA_GAIN;
  HA_HTSR _HA_HTSR;
};

}  // namespace tarsk
