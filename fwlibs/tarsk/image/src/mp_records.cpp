// Payload codecs of the MP data image's typed records.
#include "tarsk/mp_records.hpp"

#include <cstdio>

#include "reading.hpp"

namespace tarsk {
namespace {

using detail::append_le;
using detail::byte_or_zero;
using detail::signed_or_zero;

template <typename... Values>
std::string printed(const char* format, Values... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The entries of a list record, read until the payload ends.
template <typename Entry, typename ReadOne>
std::vector<Entry> read_entries(ZVDataReader& reader, ReadOne read_one) {
  std::vector<Entry> entries;
  while (!reader._is.at_end()) entries.push_back(read_one(reader));
  return entries;
}

std::uint64_t read_version(ZVDataReader& reader) { return bytes_to_uint24(reader.read_bytes(3)); }

void append_signed(Bytes& out, const std::vector<std::int8_t>& values) {
  for (auto v : values) out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

std::string TRadioInitEntry::to_text() const { return printed("RegAddress=0x%02x,Value=0x%08x", RegAddress, Value); }

std::vector<TRadioInitEntry> TRadioInitEntry::read_list(ZVDataReader& reader) {
  return read_entries<TRadioInitEntry>(reader, [](ZVDataReader& r) {
    TRadioInitEntry e;
    e.RegAddress = byte_or_zero(r);
    e.Value = r.read_int32();
    return e;
  });
}

Bytes TRadioInitEntry::write_list(const std::vector<TRadioInitEntry>& entries) {
  Bytes out;
  for (const auto& e : entries) {
    out.push_back(e.RegAddress);
    append_le(out, e.Value, 4);
  }
  return out;
}

std::string TPMUInitEntry::to_text() const {
  return printed("reg_index=0x%02x,value=0x%04x,mask=0x%04x", reg_index, value, mask);
}

std::vector<TPMUInitEntry> TPMUInitEntry::read_list(ZVDataReader& reader) {
  return read_entries<TPMUInitEntry>(reader, [](ZVDataReader& r) {
    TPMUInitEntry e;
    e.reg_index = byte_or_zero(r);
    e.value = r.read_int16();
    e.mask = r.read_int16();
    return e;
  });
}

Bytes TPMUInitEntry::write_list(const std::vector<TPMUInitEntry>& entries) {
  Bytes out;
  for (const auto& e : entries) {
    out.push_back(e.reg_index);
    append_le(out, e.value, 2);
    append_le(out, e.mask, 2);
  }
  return out;
}

std::string gen_reg_init_entry_t::to_text() const {
  return printed("address=0x%08x,value=0x%08x,mask=0x%08x", address, value, mask);
}

std::vector<gen_reg_init_entry_t> gen_reg_init_entry_t::read_list(ZVDataReader& reader) {
  return read_entries<gen_reg_init_entry_t>(reader, [](ZVDataReader& r) {
    try {
      gen_reg_init_entry_t e;
      e.address = r.read_int32();
      e.value = r.read_int32();
      e.mask = r.read_int32();
      return e;
    } catch (const ZVError&) {
      throw ZVError(ErrorKind::image_error, "MP Data Error : ONETIME_GENERAL_REG_INIT_TABLE(8)");
    }
  });
}

Bytes gen_reg_init_entry_t::write_list(const std::vector<gen_reg_init_entry_t>& entries) {
  Bytes out;
  for (const auto& e : entries) {
    append_le(out, e.address, 4);
    append_le(out, e.value, 4);
    append_le(out, e.mask, 4);
  }
  return out;
}

std::string TRadioPowerEntry::to_text() const {
  return printed("dBmValue=0x%02x,rawEbcValue2=0x%02x,rawEbcValue=0x%04x", static_cast<std::uint8_t>(dBmValue),
                 rawEbcValue2, rawEbcValue);
}

Bytes TRadioPowerEntry::to_bytes() const {
  Bytes out{static_cast<std::uint8_t>(dBmValue), rawEbcValue2};
  append_le(out, rawEbcValue, 2);
  return out;
}

TRadioPowerTable TRadioPowerTable::read(ZVDataReader& reader) {
  TRadioPowerTable table;
  table.default_power_step = byte_or_zero(reader);
  table.num_of_power_step = byte_or_zero(reader);
  for (int step = 0; step < table.num_of_power_step; ++step) {
    TRadioPowerEntry e;
    e.dBmValue = signed_or_zero(reader);
    e.rawEbcValue2 = byte_or_zero(reader);
    e.rawEbcValue = reader.read_int16();
    table.entry.push_back(e);
  }
  return table;
}

Bytes TRadioPowerTable::to_bytes() const {
  if (entry.size() > max_entries)
    throw ZVError(ErrorKind::image_error, "power table entries exceed 255, count=" + std::to_string(entry.size()));
  Bytes out{default_power_step, static_cast<std::uint8_t>(entry.size())};
  for (const auto& e : entry) {
    const auto bytes = e.to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

AutoCalibrationSetting AutoCalibrationSetting::read(ZVDataReader& reader) {
  std::uint16_t w[16];
  for (auto& word : w) word = reader.read_int16();
  AutoCalibrationSetting s;
  for (auto word : w) append_le(s.raw_data, word, 2);
  s.rx_sdadc_rc_calib_en = w[0] & 0x01;
  s.xtal_temp_calib_en = w[0] & 0x02;
  s.xtal_current_calib_en = w[0] & 0x04;
  s.rxdco_current_calib_en = w[0] & 0x08;
  s.txdco_current_calib_en = w[0] & 0x10;
  s.tx_duty_cycle_calib_en = w[0] & 0x20;
  s.rfsdadc_cset_dac_offset = w[1] & 0xFF;
  s.normal_dcxo_current_set_limit = w[2] & 0x3F;
  s.lp_dcxo_current_set_limit = (w[2] >> 8) & 0x1F;
  s.normal_dcxo_adc_threshold = w[3];
  s.lp_dcxo_adc_threshold = w[4];
  s.cdac_per_ppm_in_fix4 = w[5] & 0xFF;
  s.base_shift = w[5] >> 8;
  s.coefficient3 = w[6];
  s.coefficient2 = w[7];
  s.coefficient1 = w[8];
  s.constant = w[9];
  s.tx_duty_target = w[10];
  s.set_cur_dpll_dco_low_limit = w[11] & 0xFF;
  s.set_cur_dpll_dco_high_limit = w[11] >> 8;
  return s;
}

HA_NRBG HA_NRBG::read(ZVDataReader& reader) {
  HA_NRBG r;
  r.Version = read_version(reader);
  for (auto& band : r.NRBG_Param_Band) band = bytes_to_uint48(reader.read_bytes(6));
  return r;
}

Bytes HA_NRBG::to_bytes() const {
  Bytes out = uint24_to_bytes(static_cast<std::uint32_t>(Version));
  for (auto band : NRBG_Param_Band) {
    const auto bytes = uint48_to_bytes(band);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

HA_HW_IO HA_HW_IO::read(ZVDataReader& reader) {
  HA_HW_IO r;
  r.Version = read_version(reader);
  r.HW_Input_Max_Over_all_L = signed_or_zero(reader);
  r.HW_Input_Max_L_1 = reader.read_bytes(band_count);
  r.HW_IODiff_Over_all_L = signed_or_zero(reader);
  for (auto& v : r.HW_IODiff_L_1) v = signed_or_zero(reader);
  r.HW_Input_Max_Over_all_R = signed_or_zero(reader);
  r.HW_Input_Max_R_1 = reader.read_bytes(band_count);
  r.HW_IODiff_Over_all_R = signed_or_zero(reader);
  for (auto& v : r.HW_IODiff_R_1) v = signed_or_zero(reader);
  return r;
}

Bytes HA_HW_IO::to_bytes() const {
  Bytes out = uint24_to_bytes(static_cast<std::uint32_t>(Version));
  out.push_back(static_cast<std::uint8_t>(HW_Input_Max_Over_all_L));
  out.insert(out.end(), HW_Input_Max_L_1.begin(), HW_Input_Max_L_1.end());
  out.push_back(static_cast<std::uint8_t>(HW_IODiff_Over_all_L));
  append_signed(out, HW_IODiff_L_1);
  out.push_back(static_cast<std::uint8_t>(HW_Input_Max_Over_all_R));
  out.insert(out.end(), HW_Input_Max_R_1.begin(), HW_Input_Max_R_1.end());
  out.push_back(static_cast<std::uint8_t>(HW_IODiff_Over_all_R));
  append_signed(out, HW_IODiff_R_1);
  return out;
}

HA_ADDA_GAIN HA_ADDA_GAIN::read(ZVDataReader& reader) {
  HA_ADDA_GAIN r;
  r.Version = read_version(reader);
  r.AD_Gain_L = signed_or_zero(reader);
  r.DA_Gain_L = signed_or_zero(reader);
  r.AD_Gain_R = signed_or_zero(reader);
  r.DA_Gain_R = signed_or_zero(reader);
  r.Reserved1 = byte_or_zero(reader);
  r.Reserved2 = byte_or_zero(reader);
  return r;
}

Bytes HA_ADDA_GAIN::to_bytes() const {
  Bytes out = uint24_to_bytes(static_cast<std::uint32_t>(Version));
  for (auto gain : {AD_Gain_L, DA_Gain_L, AD_Gain_R, DA_Gain_R}) out.push_back(static_cast<std::uint8_t>(gain));
  out.push_back(Reserved1);
  out.push_back(Reserved2);
  return out;
}

HA_HTSR HA_HTSR::read(ZVDataReader& reader) {
  HA_HTSR r;
  r.Version = read_version(reader);
  r.HTest_Speaker_Reference_L = reader.read_bytes(reference_count);
  r.HTest_Speaker_Reference_R = reader.read_bytes(reference_count);
  r.Reserved = byte_or_zero(reader);
  return r;
}

Bytes HA_HTSR::to_bytes() const {
  Bytes out = uint24_to_bytes(static_cast<std::uint32_t>(Version));
  out.insert(out.end(), HTest_Speaker_Reference_L.begin(), HTest_Speaker_Reference_L.end());
  out.insert(out.end(), HTest_Speaker_Reference_R.begin(), HTest_Speaker_Reference_R.end());
  out.push_back(Reserved);
  return out;
}

}  // namespace tarsk
