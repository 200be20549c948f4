// The file-system table, image names and signatures.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tarsk/checksums.hpp"
#include "tarsk/file_system_table.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

using testing::fixture;

TEST(TarskFileSystemTable, InputLengths) {
  const auto short_input = testing::error_of([] { FileSystemTable table(fixture("fst_139.bin"), 1); });
  EXPECT_EQ(short_input.kind, ErrorKind::len_not_enough);
  EXPECT_EQ(short_input.message, "139");
  const Bytes record = fixture("fst_140.bin");
  const FileSystemTable exact(record, 1);
  EXPECT_EQ(exact._rawData, record);
  const Bytes longer = fixture("fst_141.bin");
  EXPECT_EQ(FileSystemTable(longer, 1)._rawData, longer);
  // 153 bytes carry a 13-byte prefix before the record.
  const FileSystemTable prefixed(fixture("fst_153.bin"), 1);
  EXPECT_EQ(prefixed._rawData, record);
  for (const auto* table : {&exact, &prefixed}) {
    EXPECT_EQ(table->_header._signature, 0x54535446u);
    EXPECT_EQ(table->_header._version, 1);
    EXPECT_EQ(table->_listFE[0].offset, 0x1000u);
    EXPECT_EQ(table->_listFE[0].size, 0x10000u);
    EXPECT_EQ(table->_listFE[1].offset, 0x11000u);
    EXPECT_EQ(table->_listFE[2].offset, 0xFFFFFFFFu);
    EXPECT_EQ(table->flash_size, 0x100000);
  }
}

TEST(TarskFileSystemTable, NamesAndCodeEntries) {
  const FileSystemTable table(fixture("fst_140.bin"), 1);
  const char* names[] = {"MCU_CODE",  "DSP_CODE",  "AUDIO_DATA",   "DHA_CODE",  "MP_DATA",      "CUST_DEFAULT",
                         "DSP_PARAM", "DSP1_DYNAMIC_CODE", "Customer0", "Customer1", "HA_Parameter", "Customer3",
                         "AP_CODE",   "AP_Parameter", "NVDS",     "OTA_Tmp"};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(table._listFE[k].name.raw_value(), names[k]) << k;
    const bool code = k == 0 || k == 1 || k == 3 || k == 7 || k == 12 || k == 13;
    EXPECT_EQ(table._listFE[k].is_code, code) << k;
  }
  for (std::uint8_t project : {0, 1, 2, 0xFF})
    EXPECT_EQ(FileSystemTable(fixture("fst_140.bin"), project)._listFE[8].name, ImageName::Customer0);
  for (std::uint8_t project : {3, 4, 7})
    EXPECT_EQ(FileSystemTable(fixture("fst_140.bin"), project)._listFE[8].name, ImageName::ANC_Parameter);
}

TEST(TarskFileSystemTable, ChangedRecordFailsItsChecksum) {
  Bytes record = fixture("fst_140.bin");
  record[20] ^= 0x01;
  const auto e = testing::error_of([&] { FileSystemTable table(record, 1); });
  EXPECT_EQ(e.kind, ErrorKind::crc_error);
  const auto stored = bytes_to_uint16(ByteView(record).subspan(136, 2));
  const auto computed = Crc16::calc(ByteView(record).subspan(0, 136));
  EXPECT_EQ(e.message, "u16_crc16_1 " + std::to_string(stored) + " u16_crc16_2 " + std::to_string(computed));
}

TEST(TarskFileSystemTable, FlashSizeClassIsTheLastElementsBeyondOneMiB) {
  // Ends at 0x180000, then at 0x300000: 8 MiB, and entry 11 holds the XIP code.
  const FileSystemTable xip(fixture("fst_xip.bin"), 1);
  EXPECT_EQ(xip.flash_size, 0x800000);
  EXPECT_EQ(xip._listFE[11].name.raw_value(), "MCU_XIP_Code");
  // Ends at 0x300000, then at 0x180000: the later one decides.
  const FileSystemTable two(fixture("fst_2m.bin"), 1);
  EXPECT_EQ(two.flash_size, 0x200000);
  EXPECT_EQ(two._listFE[11].name.raw_value(), "Customer3");
  // An absent offset takes no part, whatever its size.
  EXPECT_EQ(FileSystemTable(fixture("fst_absent_offset.bin"), 1).flash_size, 0x200000);
}

TEST(TarskImageNames, RawTextsAndSignatures) {
  EXPECT_EQ(ImageName(ImageName::AP_PARAM).raw_value(), "AP_Parameter");
  EXPECT_EQ(ImageName(ImageName::AP_PARAM).member_name(), "AP_PARAM");
  EXPECT_FALSE(ImageName::from_raw_value("AP_PARAM"));
  EXPECT_EQ(ImageName::from_raw_value("AP_Parameter"), ImageName(ImageName::AP_PARAM));
  EXPECT_EQ(ImageName::from_raw_value("UNKNOW"), ImageName(ImageName::UNKNOW));
  EXPECT_EQ(ImageSignature::MC, 0x434D);
  struct row {
    const char* signature;
    const char* name;
  };
  const row rows[] = {{"MC", "MCU_CODE"},  {"DC", "DSP_CODE"},   {"AD", "AUDIO_DATA"},   {"D2", "DHA_CODE"},
                      {"MP", "MP_DATA"},   {"CT", "CUST_DEFAULT"}, {"DP", "DSP_PARAM"},  {"C0", "Customer0"},
                      {"C1", "Customer1"}, {"C2", "HA_Parameter"}, {"C3", "Customer3"},  {"AN", "ANC_Parameter"},
                      {"AC", "AP_CODE"},   {"AP", "AP_Parameter"}, {"D3", "UNKNOW"},     {"OT", "UNKNOW"},
                      {"ZZ", "UNKNOW"}};
  for (const auto& r : rows) {
    const auto value = static_cast<std::uint16_t>(r.signature[0] | r.signature[1] << 8);
    EXPECT_EQ(ImageSignature::image_name(value).raw_value(), r.name) << r.signature;
  }
  EXPECT_EQ(ImageSignature::image_name(0x3344).raw_value(), "UNKNOW");
  EXPECT_EQ(ImageSignature::signature_bytes(ImageName::DSP1_DYNAMIC_CODE), (Bytes{'D', '3'}));
  EXPECT_EQ(ImageSignature::signature_bytes(ImageName::AP_PARAM), (Bytes{'A', 'P'}));
  for (auto none : {ImageName::MCU_XIP_Code, ImageName::NVDS, ImageName::OTA_Tmp, ImageName::UNKNOW, ImageName::FF})
    EXPECT_TRUE(ImageSignature::signature_bytes(none).empty());
  EXPECT_TRUE(ImageSignature::has_image_magic(Bytes{'P', 'X', 'D', 'C'}));
  EXPECT_TRUE(ImageSignature::has_image_magic(Bytes{'Z', 'V', 'D', 'C', 0}));
  EXPECT_FALSE(ImageSignature::has_image_magic(Bytes{'P', 'X', 'A'}));
  EXPECT_FALSE(ImageSignature::has_image_magic(Bytes{'P', 'X', 'A', 'X'}));
}

}  // namespace
}  // namespace tarsk
