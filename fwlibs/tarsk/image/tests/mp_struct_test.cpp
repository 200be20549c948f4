// The MP data image: its records parsed, written back, reset and merged, and the codecs of its
// tables, calibration settings and audio records.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "tarsk/mp_struct.hpp"

namespace tarsk {
namespace {

using testing::fixture;
using testing::error_of;
using testing::hex;

struct record {
  std::uint8_t id;
  Bytes payload;
};

// An MP data image as the format lays it out (the parser does not check the data checksum).
Bytes mp_image(const std::vector<record>& records, std::uint32_t length_field = 0, const char* signature = "MP") {
  Bytes area;
  for (const auto& r : records) {
    area.push_back(r.id);
    area.push_back(static_cast<std::uint8_t>(r.payload.size()));
    area.push_back(static_cast<std::uint8_t>(r.payload.size() >> 8));
    area.insert(area.end(), r.payload.begin(), r.payload.end());
  }
  const std::uint32_t length = length_field ? length_field : static_cast<std::uint32_t>(area.size());
  Bytes image = {'P', 'X', 'D', 'C', 1, 0, 0, 0, static_cast<std::uint8_t>(signature[0]),
                 static_cast<std::uint8_t>(signature[1]), 1, 0};
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  image.insert(image.end(), area.begin(), area.end());
  return image;
}

TEST(TarskMpStruct, ParsesEveryRecordKindAndWritesThemBack) {
  const testing::log_watch log;
  const MP_Struct mp(fixture("mp_image.bin"));
  EXPECT_TRUE(log.saw("read_end_normal1"));
  EXPECT_EQ(mp._bd_addr, hex("11 22 33 44 55 66"));
  ASSERT_EQ(mp._listTRadioInitEntry.size(), 1u);
  EXPECT_EQ(mp._listTRadioInitEntry[0].RegAddress, 0x10);
  EXPECT_EQ(mp._listTRadioInitEntry[0].Value, 0x12345678u);
  ASSERT_EQ(mp._listTPMUInitEntry.size(), 2u);
  EXPECT_EQ(mp._listTPMUInitEntry[1].to_text(), "reg_index=0x31,value=0x0001,mask=0x000f");
  ASSERT_EQ(mp._TRadioPowerTable_BR.entry.size(), 2u);
  EXPECT_EQ(mp._TRadioPowerTable_BR.default_power_step, 2);
  EXPECT_EQ(mp._TRadioPowerTable_BR.entry[0].dBmValue, -10);
  EXPECT_EQ(mp._TRadioPowerTable_BR.entry[0].rawEbcValue2, 0x11);
  EXPECT_EQ(mp._TRadioPowerTable_BR.entry[0].rawEbcValue, 0x1234);
  EXPECT_EQ(mp._TRadioPowerTable_BR.entry[1].to_text(), "dBmValue=0x05,rawEbcValue2=0x22,rawEbcValue=0x5678");
  ASSERT_EQ(mp._list_gen_reg_init_entry_t.size(), 1u);
  EXPECT_EQ(mp._list_gen_reg_init_entry_t[0].to_text(), "address=0x40001000,value=0x12345678,mask=0xffff0000");
  EXPECT_EQ(mp._HA_NRBG.Version, 2u);
  EXPECT_EQ(mp._HA_NRBG.NRBG_Param_Band[0], 0x010203040506u);
  EXPECT_EQ(mp._HA_NRBG.NRBG_Param_Band[63], 0x010203040506u + 63);
  EXPECT_EQ(mp._HA_ADDA_GAIN.AD_Gain_L, -6);
  // Records that are not decoded are kept raw.
  EXPECT_EQ(mp._dicUnknowData.size(), 3u);
  EXPECT_EQ(mp._dicUnknowData.at(6), hex("AA BB"));
  EXPECT_EQ(mp._dicUnknowData.at(0x42), hex("01 02 03 04"));
  EXPECT_EQ(mp._dicUnknowData.at(0x90), hex("09 08"));
  const auto& made = testing::manifest()["mp_image.bin"];
  EXPECT_EQ(mp._listID_seq, made["ids"].get<std::vector<std::uint8_t>>());
  EXPECT_EQ(mp.write_records({}), hex(made["record_area"].get<std::string>()));
  EXPECT_EQ(mp.write_records({0xAB}).front(), 0xAB);

  // The same records followed by 0xFF bytes: the same content, another end.
  const testing::log_watch ff_log;
  const MP_Struct ff(fixture("mp_image_ff.bin"));
  EXPECT_TRUE(ff_log.saw("read_end_abnormal"));
  EXPECT_EQ(ff._listID_seq, mp._listID_seq);
  EXPECT_EQ(ff.write_records({}), mp.write_records({}));
}

TEST(TarskMpStruct, RecordEdgeCases) {
  // A BD record of 8 bytes: six decoded, the whole payload kept raw, six written.
  const MP_Struct bd(mp_image({{1, hex("01 02 03 04 05 06 07 08")}}));
  EXPECT_EQ(bd._bd_addr, hex("01 02 03 04 05 06"));
  EXPECT_EQ(bd._dicUnknowData.at(1), hex("01 02 03 04 05 06 07 08"));
  EXPECT_EQ(bd.write_records({}), hex("01 06 00 01 02 03 04 05 06"));
  // Raw records go back byte for byte at their place.
  const MP_Struct raw(mp_image({{10, hex("0A 0B")}, {6, hex("06")}, {0x42, hex("42 42")}}));
  EXPECT_EQ(raw.write_records({}), hex("0A 02 00 0A 0B 06 01 00 06 42 02 00 42 42"));
  // Zero-length records: a radio table is listed but not written, a power table is written
  // as its two bytes, a device address fails the parse.
  const MP_Struct empty(mp_image({{2, {}}, {4, {}}}));
  EXPECT_EQ(empty._listID_seq, (std::vector<std::uint8_t>{2, 4}));
  EXPECT_TRUE(empty._listTRadioInitEntry.empty());
  EXPECT_EQ(empty.write_records({}), hex("04 02 00 00 00"));
  EXPECT_EQ(error_of([] { MP_Struct m(mp_image({{1, {}}})); }).kind, ErrorKind::get_cust_image_error);
  // Parsing twice without a reset lists every id twice.
  MP_Struct twice(mp_image({{1, hex("01 02 03 04 05 06")}}));
  twice.parse(mp_image({{1, hex("01 02 03 04 05 06")}}));
  EXPECT_EQ(twice._listID_seq, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(twice.write_records({}), hex("01 06 00 01 02 03 04 05 06 01 06 00 01 02 03 04 05 06"));
}

TEST(TarskMpStruct, ParseFailures) {
  struct row {
    Bytes image;
    ErrorKind kind;
    std::string message;
    std::vector<std::string> logged;
  };
  const row rows[] = {
      {mp_image({}, 0, "AD"), ErrorKind::image_error, "not MP_DATA image", {}},
      {mp_image({}, 0xFFFFFFFF), ErrorKind::image_error, "not_image", {}},
      // The header reader logs why it could not read the header.
      {hex("50 58 44 43 01"), ErrorKind::get_cust_image_error, "", {"ReadBytes error :read_int16_fail 1"}},
      // Nothing behind the header: the id reads quietly as 0, the length fails.
      {mp_image({}), ErrorKind::get_cust_image_error, "", {"ReadBytes error :read_int16_fail 0"}},
      {[] {
         Bytes i = mp_image({{1, hex("01 02 03 04 05 06")}});
         i.push_back(0x05);  // one stray byte that is not 0xFF
         return i;
       }(),
       ErrorKind::get_cust_image_error, "", {"ReadBytes error :read_int16_fail 0"}},
      {[] {
         Bytes i = mp_image({{6, hex("01 02 03 04 05 06")}});
         i.resize(i.size() - 2);  // the payload runs past the end
         return i;
       }(),
       ErrorKind::get_cust_image_error, "", {"ReadBytes error :len_not_enough 4"}},
      // A decoder's failure is logged by the record, then by the parse.
      {mp_image({{4, hex("02 02 F6 11 34 12")}}), ErrorKind::get_cust_image_error, "",
       {"ReadBytes error :read_int16_fail 0", "ReadBytes error :get_cust_image_error "}},
  };
  for (const auto& r : rows) {
    const testing::log_watch log;
    const auto e = error_of([&] { MP_Struct mp(r.image); });
    EXPECT_EQ(e.kind, r.kind) << r.message;
    EXPECT_EQ(e.message, r.message);
    EXPECT_EQ(log.texts(), r.logged) << r.message;
  }
  // What was read before a failure stays.
  MP_Struct partial;
  EXPECT_THROW(partial.parse(mp_image({{1, hex("01 02 03 04 05 06")}, {3, hex("40 01")}})), ZVError);
  EXPECT_EQ(partial._bd_addr, hex("01 02 03 04 05 06"));
  EXPECT_EQ(partial._listID_seq, (std::vector<std::uint8_t>{1, 3}));
}

TEST(TarskMpStruct, WritingIdsWithoutContent) {
  MP_Struct mp;
  mp._bd_addr = hex("01 02 03 04 05");
  mp._listID_seq = {1};
  EXPECT_EQ(mp.write_records(hex("EE")), hex("EE"));
  mp._listID_seq = {0x90};
  EXPECT_EQ(mp.write_records(hex("EE")), hex("EE"));
  mp._listID_seq = {9};
  const auto e = error_of([&] { mp.write_records({}); });
  EXPECT_EQ(e.kind, ErrorKind::image_error);
  EXPECT_EQ(e.message, "id_not_exist=9");
  // A payload the 16-bit length cannot say is refused, not cut.
  mp._listID_seq = {0x91};
  mp._dicUnknowData[0x91] = Bytes(0x10000, 1);
  EXPECT_EQ(error_of([&] { mp.write_records({}); }).kind, ErrorKind::image_error);
}

TEST(TarskMpStruct, ResetKeepsTheAudioRecords) {
  MP_Struct mp(fixture("mp_image.bin"));
  mp.reset();
  EXPECT_TRUE(mp._bd_addr.empty());
  EXPECT_TRUE(mp._listID_seq.empty());
  EXPECT_TRUE(mp._dicUnknowData.empty());
  EXPECT_TRUE(mp._TRadioPowerTable_BR.entry.empty());
  EXPECT_TRUE(mp._AutoCalibrationSetting.raw_data.empty());
  EXPECT_EQ(mp._HA_NRBG.Version, 2u);
  EXPECT_EQ(mp._HA_ADDA_GAIN.AD_Gain_L, -6);
}

TEST(TarskMpStruct, MergeCarriesTheDevicesOwnRecords) {
  const Bytes kept = mp_image({{1, hex("AA BB CC DD EE FF")},
                               {3, hex("40 12 00 FF 00  32 77 00 FF 00  41 05 00 0F 00")},
                               {0x42, hex("42")},
                               {0x95, hex("95 95")},
                               {0x90, hex("90")},
                               {0xDA, hex("03 00 00 01 02 03 04 05 06")}});
  struct row {
    const char* base_pmu;
    const char* merged_pmu;
  };
  const row rows[] = {
      // Same index and mask: the kept value at the base's place.
      {"40 34 00 FF 00", "40 12 00 FF 00  41 05 00 0F 00"},
      // Another mask: the base keeps its entry and the kept one goes behind.
      {"40 34 00 00 0F", "40 34 00 00 0F  40 12 00 FF 00  41 05 00 0F 00"},
  };
  for (const auto& r : rows) {
    const Bytes base = mp_image({{1, Bytes(6, 0)}, {3, hex(r.base_pmu)}, {0xD9, MP_Struct()._HA_HW_IO.to_bytes()}});
    const MP_Struct merged = MP_Struct::merge(kept, base);
    EXPECT_EQ(merged._bd_addr, hex("AA BB CC DD EE FF"));
    EXPECT_EQ(TPMUInitEntry::write_list(merged._listTPMUInitEntry), hex(r.merged_pmu));
    // Raw ids from 0x80 on are carried in ascending order; lower ones are not; the audio
    // records are the kept ones, listed once.
    EXPECT_EQ(merged._listID_seq, (std::vector<std::uint8_t>{1, 3, 0xD9, 0x90, 0x95, 0xD8, 0xDA, 0xDB}));
    EXPECT_EQ(merged._dicUnknowData.count(0x42), 0u);
    EXPECT_EQ(merged._dicUnknowData.at(0x95), hex("95 95"));
    EXPECT_EQ(merged._HA_ADDA_GAIN.Version, 3u);
    EXPECT_EQ(merged._HA_NRBG.Version, 1u);  // the kept image's default
  }
  EXPECT_EQ(error_of([&] { MP_Struct::merge(kept, hex("00")); }).kind, ErrorKind::get_cust_image_error);
}

TEST(TarskMpTables, RadioPmuAndRegisterLists) {
  const Bytes radio = hex("10 78 56 34 12");
  ZVDataReader r(radio);
  const auto entries = TRadioInitEntry::read_list(r);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].to_text(), "RegAddress=0x10,Value=0x12345678");
  EXPECT_EQ(TRadioInitEntry::write_list(entries), radio);

  struct failure {
    std::function<void(ZVDataReader&)> decode;
    Bytes payload;
    ErrorKind kind;
    std::string message;
  };
  const failure rows[] = {
      {[](ZVDataReader& x) { TPMUInitEntry::read_list(x); }, hex("40 01 00 FF 00 41 02"), ErrorKind::read_int16_fail, "1"},
      {[](ZVDataReader& x) { TRadioInitEntry::read_list(x); }, hex("10 78 56 34 12 11 01"), ErrorKind::read_int32_fail, "1"},
      {[](ZVDataReader& x) { gen_reg_init_entry_t::read_list(x); }, Bytes(13, 0), ErrorKind::image_error,
       "MP Data Error : ONETIME_GENERAL_REG_INIT_TABLE(8)"},
      {[](ZVDataReader& x) { TRadioPowerTable::read(x); }, hex("02 02 F6 11 34 12"), ErrorKind::read_int16_fail, "0"},
  };
  for (const auto& f : rows) {
    ZVDataReader reader(f.payload);
    const auto e = error_of([&] { f.decode(reader); });
    EXPECT_EQ(e.kind, f.kind);
    EXPECT_EQ(e.message, f.message);
  }
  EXPECT_TRUE(TRadioInitEntry::write_list({}).empty());
  EXPECT_TRUE(TPMUInitEntry::write_list({}).empty());
  EXPECT_TRUE(gen_reg_init_entry_t::write_list({}).empty());
}

TEST(TarskMpTables, PowerTables) {
  const Bytes payload = hex("02 02 F6 11 34 12 05 22 78 56");
  ZVDataReader reader(payload);
  TRadioPowerTable table = TRadioPowerTable::read(reader);
  EXPECT_EQ(table.num_of_power_step, 2);
  EXPECT_EQ(table.entry[1].dBmValue, 5);
  EXPECT_EQ(table.entry[1].rawEbcValue, 0x5678);
  EXPECT_EQ(table.to_bytes(), payload);
  table.num_of_power_step = 5;  // the count written is the entries'
  EXPECT_EQ(table.to_bytes(), payload);
  for (const Bytes& tiny : {Bytes{}, hex("07")}) {
    ZVDataReader r(tiny);
    const auto t = TRadioPowerTable::read(r);
    EXPECT_TRUE(t.entry.empty());
    EXPECT_EQ(t.to_bytes(), (Bytes{static_cast<std::uint8_t>(tiny.empty() ? 0 : 7), 0}));
  }
  table.entry.resize(256);
  EXPECT_EQ(error_of([&] { table.to_bytes(); }).kind, ErrorKind::image_error);
}

TEST(TarskMpRecords, CalibrationIsWrittenFromItsRawBytes) {
  Bytes payload = hex("25 00 12 00 3F 1F 00 01 00 02 34 0C");
  payload.resize(32, 0x11);
  ZVDataReader reader(payload);
  const auto calib = AutoCalibrationSetting::read(reader);
  EXPECT_TRUE(calib.rx_sdadc_rc_calib_en);
  EXPECT_FALSE(calib.xtal_temp_calib_en);
  EXPECT_TRUE(calib.xtal_current_calib_en);
  EXPECT_FALSE(calib.rxdco_current_calib_en);
  EXPECT_FALSE(calib.txdco_current_calib_en);
  EXPECT_TRUE(calib.tx_duty_cycle_calib_en);
  EXPECT_EQ(calib.rfsdadc_cset_dac_offset, 0x12);
  EXPECT_EQ(calib.normal_dcxo_current_set_limit, 0x3F);
  EXPECT_EQ(calib.lp_dcxo_current_set_limit, 0x1F);
  EXPECT_EQ(calib.normal_dcxo_adc_threshold, 0x0100);
  EXPECT_EQ(calib.cdac_per_ppm_in_fix4, 0x34);
  EXPECT_EQ(calib.base_shift, 0x0C);
  EXPECT_EQ(calib.coefficient3, 0x1111);
  EXPECT_EQ(calib.raw_data, payload);

  MP_Struct mp(mp_image({{11, payload}}));
  const Bytes written = mp.write_records({});
  mp._AutoCalibrationSetting.coefficient1 = 0x4242;
  EXPECT_EQ(mp.write_records({}), written);
  mp._AutoCalibrationSetting.raw_data[0] = 0x00;
  EXPECT_NE(mp.write_records({}), written);

  ZVDataReader short_payload(ByteView(payload).subspan(0, 31));
  EXPECT_EQ(error_of([&] { AutoCalibrationSetting::read(short_payload); }).kind, ErrorKind::read_int16_fail);
}

TEST(TarskMpRecords, AudioRecords) {
  const Bytes adda = hex("02 00 00 FA 03 00 00 07 08");
  ZVDataReader r(adda);
  const auto gain = HA_ADDA_GAIN::read(r);
  EXPECT_EQ(gain.Version, 2u);
  EXPECT_EQ(gain.AD_Gain_L, -6);
  EXPECT_EQ(gain.DA_Gain_L, 3);
  EXPECT_EQ(gain.AD_Gain_R, 0);
  EXPECT_EQ(gain.DA_Gain_R, 0);
  EXPECT_EQ(gain.Reserved1, 7);
  EXPECT_EQ(gain.Reserved2, 8);
  EXPECT_EQ(gain.to_bytes(), adda);

  // Cut inside the single bytes: they read as 0. Cut inside a whole array: an error.
  Bytes hw(57, 0x01);
  hw[0] = 1, hw[1] = 0, hw[2] = 0;
  ZVDataReader h(hw);
  const auto io = HA_HW_IO::read(h);
  EXPECT_EQ(io.HW_Input_Max_R_1, Bytes(17, 0x01));
  EXPECT_EQ(io.HW_IODiff_Over_all_R, 0);
  EXPECT_EQ(io.HW_IODiff_R_1, std::vector<std::int8_t>(17, 0));
  ZVDataReader thirty(ByteView(hw).subspan(0, 30));
  const auto e = error_of([&] { HA_HW_IO::read(thirty); });
  EXPECT_EQ(e.kind, ErrorKind::len_not_enough);
  EXPECT_EQ(e.message, "0");

  Bytes htsr = hex("01 00 00");
  htsr.insert(htsr.end(), 20, 0x78);
  htsr.push_back(0);
  EXPECT_EQ(HA_HTSR().to_bytes(), htsr);
  Bytes nrbg = hex("01 00 00");
  nrbg.resize(387, 0);
  EXPECT_EQ(HA_NRBG().to_bytes(), nrbg);
  Bytes hw_default = hex("01 00 00 00");
  hw_default.insert(hw_default.end(), 17, 110);
  hw_default.insert(hw_default.end(), 19, 0);
  hw_default.insert(hw_default.end(), 17, 110);
  hw_default.insert(hw_default.end(), 18, 0);
  EXPECT_EQ(HA_HW_IO().to_bytes(), hw_default);
  // The version is written in 24 bits.
  HA_HTSR big;
  big.Version = 0x12345678;
  const Bytes big_bytes = big.to_bytes();
  EXPECT_EQ(Bytes(big_bytes.begin(), big_bytes.begin() + 3), hex("78 56 34"));
  // A payload longer than its layout decodes, and the record is also kept raw.
  Bytes longer = adda;
  longer.push_back(0x99);
  MP_Struct mp(mp_image({{0xDA, longer}}));
  EXPECT_EQ(mp._HA_ADDA_GAIN.Reserved2, 8);
  EXPECT_EQ(mp._dicUnknowData.at(0xDA), longer);
}

}  // namespace
}  // namespace tarsk
