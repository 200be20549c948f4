// Parsing, writing, resetting and merging the MP data image.
#include "tarsk/mp_struct.hpp"

#include <algorithm>

#include "tarsk/image_writers.hpp"
#include "tarsk/log.hpp"
#include "reading.hpp"

namespace tarsk {
namespace {

constexpr std::uint8_t end_of_records = 0xFF;
constexpr std::uint8_t first_device_id = 0x80;  // raw records from here on are the device's own
constexpr std::uint8_t id_HA_NRBG = 0xD8, id_HA_HW_IO = 0xD9, id_HA_ADDA_GAIN = 0xDA, id_HA_HTSR = 0xDB;

bool listed(const std::vector<std::uint8_t>& ids, std::uint8_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

MP_Struct::MP_Struct(ByteView image) { parse(image); }

void MP_Struct::parse(ByteView image) {
  ZVDataReader reader(image);
  const auto header = img_header_data_t::read(reader);
  if (!header) throw ZVError(ErrorKind::get_cust_image_error);
  header->check_image_name(ImageName::MP_DATA);

  // The records follow the header, where its reader left off.
  try {
    for (;;) {
      const std::uint8_t id = detail::byte_or_zero(reader);
      if (id == end_of_records) {
        Log::write("read_end_abnormal");
        break;
      }
      const std::uint16_t length = reader.read_int16();
      const Bytes payload = reader.read_bytes(length);
      _listID_seq.push_back(id);
      if (!parse_record(id, payload)) _dicUnknowData[id] = payload;
      if (reader._is.at_end()) {
        Log::write("read_end_normal1");
        break;
      }
    }
  } catch (const std::exception& e) {
    Log::write(read_bytes_error_text(e));
    throw ZVError(ErrorKind::get_cust_image_error);
  }
}

bool MP_Struct::parse_record(std::uint8_t id, ByteView payload) {
  switch (id) {
    case MP_IDS_BD: case MP_IDS_ONETIME_RADIO_INIT_TABLE: case MP_IDS_ONETIME_PMU_INIT_TABLE:
    case MP_IDS_BR_PWR_TABLE: case MP_IDS_EDR_PWR_TABLE: case MP_IDS_BLE_PWR_TABLE:
    case MP_IDS_ONETIME_GENERAL_REG_INIT_TABLE: case MP_IDS_AUTO_CALIB_SETTINGS:
    case id_HA_NRBG: case id_HA_HW_IO: case id_HA_ADDA_GAIN: case id_HA_HTSR:
      break;
    default:
      return false;
  }
  ZVDataReader reader(payload);
  try {
    switch (id) {
      case MP_IDS_BD: _bd_addr = reader.read_bytes(6); break;
      case MP_IDS_ONETIME_RADIO_INIT_TABLE: _listTRadioInitEntry = TRadioInitEntry::read_list(reader); break;
      case MP_IDS_ONETIME_PMU_INIT_TABLE: _listTPMUInitEntry = TPMUInitEntry::read_list(reader); break;
      case MP_IDS_BR_PWR_TABLE: _TRadioPowerTable_BR = TRadioPowerTable::read(reader); break;
      case MP_IDS_EDR_PWR_TABLE: _TRadioPowerTable_EDR = TRadioPowerTable::read(reader); break;
      case MP_IDS_BLE_PWR_TABLE: _TRadioPowerTable_BLE = TRadioPowerTable::read(reader); break;
      case MP_IDS_ONETIME_GENERAL_REG_INIT_TABLE:
        _list_gen_reg_init_entry_t = gen_reg_init_entry_t::read_list(reader);
        break;
      case MP_IDS_AUTO_CALIB_SETTINGS: _AutoCalibrationSetting = AutoCalibrationSetting::read(reader); break;
      case id_HA_NRBG: _HA_NRBG = HA_NRBG::read(reader); break;
      case id_HA_HW_IO: _HA_HW_IO = HA_HW_IO::read(reader); break;
      case id_HA_ADDA_GAIN: _HA_ADDA_GAIN = HA_ADDA_GAIN::read(reader); break;
      case id_HA_HTSR: _HA_HTSR = HA_HTSR::read(reader); break;
    }
  } catch (const std::exception& e) {
    Log::write(read_bytes_error_text(e));
    throw ZVError(ErrorKind::get_cust_image_error);
  }
  return reader._is.at_end();
}

Bytes MP_Struct::write_records(Bytes prefix) const {
  Bytes out = std::move(prefix);
  for (const auto id : _listID_seq) {
    Bytes payload;
    switch (id) {
      case MP_IDS_BD:
        if (_bd_addr.size() == 6) payload = _bd_addr;
        break;
      case MP_IDS_ONETIME_RADIO_INIT_TABLE: payload = TRadioInitEntry::write_list(_listTRadioInitEntry); break;
      case MP_IDS_ONETIME_PMU_INIT_TABLE: payload = TPMUInitEntry::write_list(_listTPMUInitEntry); break;
      case MP_IDS_ONETIME_GENERAL_REG_INIT_TABLE:
        payload = gen_reg_init_entry_t::write_list(_list_gen_reg_init_entry_t);
        break;
      case MP_IDS_BR_PWR_TABLE: payload = _TRadioPowerTable_BR.to_bytes(); break;
      case MP_IDS_EDR_PWR_TABLE: payload = _TRadioPowerTable_EDR.to_bytes(); break;
      case MP_IDS_BLE_PWR_TABLE: payload = _TRadioPowerTable_BLE.to_bytes(); break;
      case MP_IDS_AUTO_CALIB_SETTINGS: payload = _AutoCalibrationSetting.raw_data; break;
      case id_HA_NRBG: payload = _HA_NRBG.to_bytes(); break;
      case id_HA_HW_IO: payload = _HA_HW_IO.to_bytes(); break;
      case id_HA_ADDA_GAIN: payload = _HA_ADDA_GAIN.to_bytes(); break;
      case id_HA_HTSR: payload = _HA_HTSR.to_bytes(); break;
      default:
        if (auto raw = _dicUnknowData.find(id); raw != _dicUnknowData.end()) payload = raw->second;
        else if (id < first_device_id) throw ZVError(ErrorKind::image_error, "id_not_exist=" + std::to_string(id));
        break;
    }
    if (payload.empty()) continue;
    // The length field holds 16 bits: a longer record would be cut, so it is refused.
    if (payload.size() > max_payload_length)
      throw ZVError(ErrorKind::image_error, "record_too_long, id=" + std::to_string(id) +
                                                ", length=" + std::to_string(payload.size()));
    out.push_back(id);
    detail::append_le(out, payload.size(), 2);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

Bytes MP_Struct::to_bytes() { return PackImageData::pack(_header, write_records({})); }

void MP_Struct::reset() {
  _header = img_header_data_t();
  _bd_addr.clear();
  _listTRadioInitEntry.clear();
  _listTPMUInitEntry.clear();
  _TRadioPowerTable_BR = TRadioPowerTable();
  _TRadioPowerTable_EDR = TRadioPowerTable();
  _TRadioPowerTable_BLE = TRadioPowerTable();
  _list_gen_reg_init_entry_t.clear();
  _AutoCalibrationSetting = AutoCalibrationSetting();
  _listID_seq.clear();
  _dicUnknowData.clear();
}

MP_Struct MP_Struct::merge(ByteView kept, ByteView base) {
  const MP_Struct k(kept);
  MP_Struct b(base);
  b._bd_addr = k._bd_addr;
  for (const auto& e : k._listTPMUInitEntry) {
    if (e.reg_index != 0x31 && e.reg_index != 0x40 && e.reg_index != 0x41) continue;
    auto same = std::find_if(b._listTPMUInitEntry.begin(), b._listTPMUInitEntry.end(),
                             [&](const TPMUInitEntry& x) { return x.reg_index == e.reg_index && x.mask == e.mask; });
    if (same != b._listTPMUInitEntry.end()) same->value = e.value;
    else b._listTPMUInitEntry.push_back(e);
  }
  // In ascending id order.
  for (const auto& [id, payload] : k._dicUnknowData) {
    if (id < first_device_id) continue;
    if (!listed(b._listID_seq, id)) b._listID_seq.push_back(id);
    b._dicUnknowData[id] = payload;
  }
  b._HA_NRBG = k._HA_NRBG;
  if (!listed(b._listID_seq, id_HA_NRBG)) b._listID_seq.push_back(id_HA_NRBG);
  b._HA_HW_IO = k._HA_HW_IO;
  if (!listed(b._listID_seq, id_HA_HW_IO)) b._listID_seq.push_back(id_HA_HW_IO);
  b._HA_ADDA_GAIN = k._HA_ADDA_GAIN;
  if (!listed(b._listID_seq, id_HA_ADDA_GAIN)) b._listID_seq.push_back(id_HA_ADDA_GAIN);
  b._HA_HTSR = k._HA_HTSR;
  if (!listed(b._listID_seq, id_HA_HTSR)) b._listID_seq.push_back(id_HA_HTSR);
  return b;
}

}  // namespace tarsk
