// The typed records of the MP data image: register init tables, transmit power tables, the
// automatic calibration settings and the four audio records, with their payload codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarsk/byte_reader.hpp"

namespace tarsk {

struct TRadioInitEntry {  // record 2, 5 bytes per entry
  std::uint8_t RegAddress = 0;
  std::uint32_t Value = 0;
  std::string to_text() const;
  static std::vector<TRadioInitEntry> read_list(ZVDataReader& reader);
  static Bytes write_list(const std::vector<TRadioInitEntry>& entries);
};

struct TPMUInitEntry {  // record 3, 5 bytes per entry
  std::uint8_t reg_index = 0;
  std::uint16_t value = 0;
  std::uint16_t mask = 0;
  std::string to_text() const;
  static std::vector<TPMUInitEntry> read_list(ZVDataReader& reader);
  static Bytes write_list(const std::vector<TPMUInitEntry>& entries);
};

struct gen_reg_init_entry_t {  // record 8, 12 bytes per entry
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t mask = 0;
  std::string to_text() const;
  // A payload that is not whole entries throws image_error
  // "MP Data Error : ONETIME_GENERAL_REG_INIT_TABLE(8)".
  static std::vector<gen_reg_init_entry_t> read_list(ZVDataReader& reader);
  static Bytes write_list(const std::vector<gen_reg_init_entry_t>& entries);
};

struct TRadioPowerEntry {
  std::int8_t dBmValue = 0;
  std::uint8_t rawEbcValue2 = 0;
  std::uint16_t rawEbcValue = 0;
  std::string to_text() const;
  Bytes to_bytes() const;
};

struct TRadioPowerTable {  // records 4, 5 and 7
  static constexpr std::size_t max_entries = 255;
  std::uint8_t default_power_step = 0;
  std::uint8_t num_of_power_step = 0;  // as read; the writer counts `entry`
  std::vector<TRadioPowerEntry> entry;
  static TRadioPowerTable read(ZVDataReader& reader);
  // Throws image_error for more entries than the count byte can say.
  Bytes to_bytes() const;
};

// Record 11. The record is written from raw_data alone; the fields are a view of it.
struct AutoCalibrationSetting {
  bool rx_sdadc_rc_calib_en = false;
  bool xtal_temp_calib_en = false;
  bool xtal_current_calib_en = false;
  bool rxdco_current_calib_en = false;
  bool txdco_current_calib_en = false;
  bool tx_duty_cycle_calib_en = false;
  std::uint16_t rfsdadc_cset_dac_offset = 0;
  std::uint16_t normal_dcxo_current_set_limit = 0;
  std::uint16_t lp_dcxo_current_set_limit = 0;
  std::uint16_t normal_dcxo_adc_threshold = 0;
  std::uint16_t lp_dcxo_adc_threshold = 0;
  std::uint16_t cdac_per_ppm_in_fix4 = 0;
  std::uint16_t base_shift = 0;
  std::uint16_t coefficient3 = 0;
  std::uint16_t coefficient2 = 0;
  std::uint16_t coefficient1 = 0;
  std::uint16_t constant = 0;
  std::uint16_t tx_duty_target = 0;
  std::uint16_t set_cur_dpll_dco_low_limit = 0;
  std::uint16_t set_cur_dpll_dco_high_limit = 0;
  Bytes raw_data;
  static AutoCalibrationSetting read(ZVDataReader& reader);
};

struct HA_NRBG {  // record 0xD8, 387 bytes
  static constexpr std::size_t band_count = 64;
  std::uint64_t Version = 1;
  std::vector<std::uint64_t> NRBG_Param_Band = std::vector<std::uint64_t>(band_count, 0);
  static HA_NRBG read(ZVDataReader& reader);
  Bytes to_bytes() const;
};

struct HA_HW_IO {  // record 0xD9, 75 bytes
  static constexpr std::size_t band_count = 17;
  std::uint64_t Version = 1;
  std::int8_t HW_Input_Max_Over_all_L = 0;
  Bytes HW_Input_Max_L_1 = Bytes(band_count, 110);
  std::int8_t HW_IODiff_Over_all_L = 0;
  std::vector<std::int8_t> HW_IODiff_L_1 = std::vector<std::int8_t>(band_count, 0);
  std::int8_t HW_Input_Max_Over_all_R = 0;
  Bytes HW_Input_Max_R_1 = Bytes(band_count, 110);
  std::int8_t HW_IODiff_Over_all_R = 0;
  std::vector<std::int8_t> HW_IODiff_R_1 = std::vector<std::int8_t>(band_count, 0);
  static HA_HW_IO read(ZVDataReader& reader);
  Bytes to_bytes() const;
};

struct HA_ADDA_GAIN {  // record 0xDA, 9 bytes
  std::uint64_t Version = 1;
  std::int8_t AD_Gain_L = 0;
  std::int8_t DA_Gain_L = 0;
  std::int8_t AD_Gain_R = 0;
  std::int8_t DA_Gain_R = 0;
  std::uint8_t Reserved1 = 0;
  std::uint8_t Reserved2 = 0;
  static HA_ADDA_GAIN read(ZVDataReader& reader);
  Bytes to_bytes() const;
};

struct HA_HTSR {  // record 0xDB, 24 bytes
  static constexpr std::size_t reference_count = 10;
  std::uint64_t Version = 1;
  Bytes HTest_Speaker_Reference_L = Bytes(reference_count, 120);
  Bytes HTest_Speaker_Reference_R = Bytes(reference_count, 120);
  std::uint8_t Reserved = 0;
  static HA_HTSR read(ZVDataReader& reader);
  Bytes to_bytes() const;
};

}  // namespace tarsk
