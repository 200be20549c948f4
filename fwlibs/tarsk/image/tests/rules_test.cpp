// Version rules, customer images, byte utilities, length alignment, packing and the AP
// element table.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "tarsk/ap_element_table.hpp"
#include "tarsk/checksums.hpp"
#include "tarsk/config.hpp"
#include "tarsk/cust_image.hpp"
#include "tarsk/image_struct.hpp"
#include "tarsk/image_writers.hpp"
#include "tarsk/mp_struct.hpp"
#include "tarsk/read_image_file.hpp"
#include "tarsk/utils.hpp"
#include "tarsk/version_check.hpp"

namespace tarsk {
namespace {

using testing::fixture;
using testing::error_of;
using testing::hex;
using V = VersionCheckUtil;

void expect_image_error(const std::function<void()>& f, const std::string& message) {
  const auto e = error_of(f);
  EXPECT_EQ(e.kind, ErrorKind::image_error) << message;
  EXPECT_EQ(e.message, message);
}

TEST(TarskVersionRules, ProjectIds) {
  struct row {
    const char* version;
    int project;
  };
  const row rows[] = {{"1.2.3", 1},          {"1.2", 1},           {"1.3.0.0.0.0", 2},   {"1.2.9.9.9.9", 1},
                      {"2.7.0.0.0.0", 3},    {"2.1.0.0.0.0", 3},   {"2.2.0.0.0.0", 4},   {"3.1.0.0.0.0", 5},
                      {"2.100.1.0.0.0", 6},  {"2.200.1.0.0.0", 7}};
  for (const auto& r : rows) EXPECT_EQ(V::project_id_of(r.version), r.project) << r.version;
  for (const char* bad : {"4.0.0.0.0.0", "3.2.0.0.0.0", "1.2.3.4.5.6.7", "1.2.x.0.0.0", "1.2.256.0.0.0"})
    expect_image_error([&] { V::project_id_of(bad); }, std::string("unknow_project_id, image_version=") + bad);
  EXPECT_EQ(V::project_template(4), "2.2.x.x.x.x");
  EXPECT_EQ(V::project_template(6), "2.100.x.x.x.x");
  expect_image_error([] { V::project_template(8); }, "unknow_project_id, project_id=8");
  expect_image_error([] { V::project_template(0); }, "unknow_project_id, project_id=0");
}

TEST(TarskVersionRules, ParsingAndComparing) {
  EXPECT_EQ(V::parse_version("2.100.3.0.1.7"), (Bytes{2, 100, 3, 0, 1, 7}));
  for (const char* bad : {"1.2.3", "1.2.3.4.5.6.7", "1.2.3.4.5.", "1.2.3.4.5.256", "1.2.3.4.5.-1", "a.2.3.4.5.6", ""})
    EXPECT_FALSE(V::parse_version(bad)) << bad;
  expect_image_error([] { V::parse_version_strict("1.3.0"); }, "image version length error");
  expect_image_error([] { V::parse_version_strict("1.3.0.0.0.x"); }, "image version format error");
  EXPECT_TRUE(V::version_at_most(*V::parse_version("1.3.0.0.0.0"), *V::parse_version("1.3.0.0.0.0")));
  EXPECT_FALSE(V::version_at_most(*V::parse_version("1.3.0.0.0.1"), *V::parse_version("1.3.0.0.0.0")));
  EXPECT_TRUE(V::version_at_most(*V::parse_version("1.2.9.9.9.9"), *V::parse_version("1.3.0.0.0.0")));
  expect_image_error([] { V::version_at_most(Bytes{1, 2}, Bytes(6, 0)); }, "version length error");
  EXPECT_FALSE(V::mcu_version_at_least_minimum("1.2.255.0.0.0"));
  EXPECT_TRUE(V::mcu_version_at_least_minimum("1.3.0.0.0.0"));
  EXPECT_TRUE(V::mcu_version_at_least_minimum("2.1.0.0.0.0"));
  expect_image_error([] { V::mcu_version_at_least_minimum("1.3.0"); }, "MCU Version format error : 1.3.0");
  expect_image_error([] { V::mcu_version_at_least_minimum(Bytes{1, 3}); }, "version length error");
}

TEST(TarskVersionRules, PredicatesAndChecks) {
  EXPECT_NO_THROW(V::check_mcu_dsp_hwaif("2.2.0.4.0.0", "2.2.1.4.9.9"));
  expect_image_error([] { V::check_mcu_dsp_hwaif("2.2.0.4.0.0", "2.2.0.5.0.0"); },
                     "'MCU and DSP HWAIF Version' must be the same, MCU_version=2.2.0.4.0.0, DSP_version=2.2.0.5.0.0");
  expect_image_error([] { V::check_mcu_dsp_hwaif("2.2.0.4", "2.2.0.4.0.0"); }, "image version length error");
  EXPECT_TRUE(V::is_chip_c_version("2.100.0.0.0.0"));
  EXPECT_FALSE(V::is_chip_c_version("2.1.0.0.0.0"));
  EXPECT_FALSE(V::is_chip_c_version("2.2.0"));
  EXPECT_TRUE(V::is_project_1_version("1.2.0.0.0.0"));
  EXPECT_TRUE(V::is_project_2_version("1.3.5.0.0.0"));
  EXPECT_TRUE(V::is_project_5_version("3.1.0.0.0.0"));
  EXPECT_TRUE(V::is_project_6_version("2.100.0.0.0.0"));
  EXPECT_TRUE(V::is_project_7_version("2.200.0.0.0.0"));
  EXPECT_FALSE(V::is_project_7_version("2.200.0.0.0.x"));
  EXPECT_TRUE(V::is_second_generation_version("2.9.0.0.0.0"));
  EXPECT_FALSE(V::is_second_generation_version("3.1.0.0.0.0"));
  for (int p = 1; p <= 7; ++p) EXPECT_EQ(V::is_project_with_chip_c(static_cast<std::uint8_t>(p)), p == 4 || p == 6 || p == 7);
  EXPECT_TRUE(V::are_main_variant_pair("2.2.0.0.0.0", "2.200.1.0.0.0"));
  EXPECT_FALSE(V::are_main_variant_pair("2.2.0.0.0.0", "2.100.1.0.0.0"));
  EXPECT_TRUE(V::same_project("2.1.0.0.0.0", "2.1.9.9.9.9"));
  EXPECT_FALSE(V::same_project("2.1.0.0.0.0", "2.1.9"));
  expect_image_error([] { V::same_project("2.1", "2.1.0.0.0.0"); }, "image version length error");
}

TEST(TarskVersionRules, Chips) {
  using namespace config;
  struct row {
    std::uint32_t chip;
    const char* version;
    bool matches;
  };
  const row rows[] = {
      {CHIP_ID_G1_A, "1.2.0.0.0.0", true},     {CHIP_ID_G1_A, "1.3.0.0.0.0", false},
      {CHIP_ID_G1_B, "1.3.0.0.0.0", true},     {CHIP_ID_G2_BASE, "2.1.0.0.0.0", true},
      {CHIP_ID_G2_BASE, "2.2.0.0.0.0", false}, {CHIP_ID_G2_C, "2.2.0.0.0.0", true},
      {CHIP_ID_G2_C, "2.200.0.0.0.0", true},   {CHIP_ID_G2_C, "2.1.0.0.0.0", false},
      {CHIP_ID_G2_MAX, "2.7.0.0.0.0", true},   {CHIP_ID_G3_BASE, "3.1.0.0.0.0", true},
      {CHIP_ID_G3_MAX + 5, "3.0.0.0.0.0", true}, {CHIP_ID_G3_BASE, "2.1.0.0.0.0", false},
      {0x01000000, "1.2.0.0.0.0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(V::version_matches_chip(r.chip, r.version), r.matches) << std::hex << r.chip;
  EXPECT_FALSE(V::is_supported_chip(CHIP_ID_G1_A));
  EXPECT_TRUE(V::is_supported_chip(CHIP_ID_G1_B));
  EXPECT_TRUE(V::is_supported_chip(CHIP_ID_G2_C));
  EXPECT_TRUE(V::is_supported_chip(CHIP_ID_G3_MAX));
  expect_image_error([] { V::is_supported_chip(0xAB); }, "unknow chip_id=0xAB");
  EXPECT_TRUE(V::is_chip_g2_c(CHIP_ID_G2_C));
  EXPECT_TRUE(V::is_second_family_chip(CHIP_ID_G2_C));
  EXPECT_FALSE(V::is_third_family_chip(CHIP_ID_G2_MAX));

  EXPECT_EQ(PartNameUtil::project_number(CHIP_ID_G1_A), 1);
  EXPECT_EQ(PartNameUtil::project_number(CHIP_ID_G1_B), 2);
  EXPECT_EQ(PartNameUtil::project_number(CHIP_ID_G2_BASE), 3);
  EXPECT_EQ(PartNameUtil::project_number(CHIP_ID_G2_MAX), 3);
  EXPECT_EQ(PartNameUtil::project_number(CHIP_ID_G2_C), 4);
  EXPECT_EQ(PartNameUtil::project_number(CHIP_ID_G3_BASE + 0x1234), 5);
  expect_image_error([] { PartNameUtil::project_number(0x027A0000); }, "unknow_project_id, chip_id=0x27A0000");
}

// A customer image: a data header of the format version, then the records.
Bytes cust_image(const std::string& records, std::uint16_t format_version = 5) {
  const Bytes area = hex(records);
  Bytes image = {'P', 'X', 'D', 'C', static_cast<std::uint8_t>(format_version), 0, 0, 0, 'C', 'T', 1, 0};
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(area.size() >> (8 * i)));
  image.insert(image.end(), area.begin(), area.end());
  return image;
}

TEST(TarskCustImage, ChannelAndRecords) {
  EXPECT_EQ(Cust_Image::channel_text(cust_image("0F 01 00 03")), "Right");
  EXPECT_EQ(Cust_Image::channel_text(cust_image("0F 01 00 01")), "Left");
  EXPECT_EQ(Cust_Image::channel_text(cust_image("0F 01 00 02")), "Stereo");
  EXPECT_EQ(Utils::channel_text(cust_image("0C 01 00 AA 0F 01 00 03 FF")), "Right");
  expect_image_error([] { Cust_Image::channel_text(cust_image("0F 00 00")); }, "cust_id_not_found=15");
  // The searched record as the very last one.
  EXPECT_EQ(Cust_Image::find_cust_record(9, cust_image("01 01 00 11 09 02 00 22 33")), hex("22 33"));
  EXPECT_EQ(Utils::find_cust_record(1, cust_image("01 01 00 11 09 02 00 22 33")), hex("11"));

  struct row {
    std::string records;
    std::vector<std::string> logged;
  };
  const row rows[] = {
      {"01 01 00 11 FF 09 01 00 22", {"read_end_abnormal", "ReadBytes error :get_cust_image_error data_not_found, cust_id = 9"}},
      {"01 01 00 11", {"read_end_normal1", "ReadBytes error :get_cust_image_error data_not_found, cust_id = 9"}},
      {"01 05 00 11", {"ReadBytes error :len_not_enough 1"}},
  };
  for (const auto& r : rows) {
    const testing::log_watch log;
    const auto e = error_of([&] { Cust_Image::find_cust_record(9, cust_image(r.records)); });
    EXPECT_EQ(e.kind, ErrorKind::get_cust_image_error);
    EXPECT_EQ(e.message, "");
    EXPECT_EQ(log.texts(), r.logged) << r.records;
  }
  const testing::log_watch log;
  EXPECT_EQ(error_of([] { Cust_Image::find_cust_record(9, hex("01 02 03")); }).kind, ErrorKind::get_cust_image_error);
  EXPECT_TRUE(log.saw("ReadBytes error :get_cust_image_error "));
}

TEST(TarskCustImage, DeviceNameByFormatVersion) {
  const std::string name(48, '\0');
  // Version 5: record 21, even behind a record 12.
  const Bytes v5 = fixture("cust_v5.bin");
  EXPECT_EQ(Cust_Image::device_name(v5), "Tarsk Buds" + std::string(38, '\0'));
  EXPECT_EQ(Utils::device_name(v5), Cust_Image::device_name(v5));
  // Other versions: record 12, bytes 4 to 51 of its data.
  EXPECT_EQ(Cust_Image::device_name(fixture("cust_v4.bin")), "Legacy Name" + std::string(37, '\0'));
  // An invalid sequence becomes U+FFFD.
  std::string record = "15 30 00 41 FF";
  for (int i = 0; i < 46; ++i) record += " 00";
  EXPECT_EQ(Cust_Image::device_name(cust_image(record)), "A\xEF\xBF\xBD" + std::string(46, '\0'));
  const testing::log_watch log;
  EXPECT_EQ(error_of([] { Cust_Image::device_name(cust_image("0F 01 00 03")); }).kind, ErrorKind::get_cust_image_error);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"read_end_normal1", "ReadBytes error :get_cust_image_error device_name_not_found"}));
}

TEST(TarskUtils, PaddingAndChunks) {
  EXPECT_EQ(Utils::pad_to_alignment(Bytes(5, 1), 4, 0xFF), hex("01 01 01 01 01 FF FF FF"));
  EXPECT_EQ(Utils::pad_to_alignment(Bytes(16, 1), 16, 0xFF), Bytes(16, 1));
  EXPECT_EQ(Utils::pad_to_alignment(Bytes(17, 1), 16, 0x00).size(), 32u);
  EXPECT_TRUE(Utils::pad_to_alignment(Bytes{}, 4, 0xFF).empty());
  for (std::size_t n : {0u, 1u, 8u, 32u}) expect_image_error([&] { Utils::pad_to_alignment(Bytes(5, 1), n, 0xFF); }, "error alignment");
  struct row {
    std::size_t length, n;
    std::vector<std::size_t> sizes;
  };
  const row rows[] = {{10, 4, {4, 4, 2}}, {8, 4, {4, 4}}, {3, 4, {3}}, {0, 4, {}}, {2, 0, {1, 1}}};
  for (const auto& r : rows) {
    Bytes data(r.length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    const auto chunks = Utils::split_into_chunks(data, r.n);
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (const auto& c : chunks) sizes.push_back(c.size()), joined.insert(joined.end(), c.begin(), c.end());
    EXPECT_EQ(sizes, r.sizes) << r.length << " by " << r.n;
    EXPECT_EQ(joined, data);
  }
}

const fs_code_image_header_t& header_of(const ReadImageFile& file) { return *file._listImageInfo.at(0)._code_image_header; }

TEST(TarskAlignment, BodyAlignedToFour) {
  const Bytes image = fixture("code_body_1001.bin");
  const Bytes aligned = ImageLenFourByteAlignment::align_image_length(image, 4);
  const ReadImageFile read(aligned, false);
  ASSERT_EQ(read._listImageInfo.size(), 1u);
  EXPECT_FALSE(read._listImageInfo[0].check_failed);  // the checks accept the rewritten sums
  EXPECT_EQ(header_of(read)._image_length, 1004u);
  ASSERT_EQ(aligned.size(), 48u + 1004u);
  EXPECT_EQ(Bytes(aligned.end() - 3, aligned.end()), hex("FF FF FF"));
  EXPECT_TRUE(std::equal(aligned.begin() + 48, aligned.begin() + 48 + 1001, image.begin() + 48));

  // Already aligned: the input comes back unchanged; the full alignment still rewrites the
  // sums in version-5 form.
  const Bytes dsp = fixture("single_code_v4.bin");
  EXPECT_EQ(ImageLenFourByteAlignment::align_image_length(dsp, 4), dsp);
  const Bytes five = ImageLenFourByteAlignment::align_image(dsp);
  EXPECT_EQ(five[8], 5);
  EXPECT_EQ(five.size() % 4, 0u);
  EXPECT_TRUE(ImageStruct::code_image_crc(five, false, false));

  // A 1003-byte rewrite gets one 0xFF.
  const Bytes odd = fixture("code_1003.bin");
  const Bytes padded = ImageLenFourByteAlignment::align_image(odd);
  ASSERT_EQ(padded.size(), 1004u);
  EXPECT_EQ(padded.back(), 0xFF);

  // An image whose checks failed comes back unchanged.
  Bytes bad = fixture("single_code_bad_body.bin");
  bad[40] = 0x2D;  // body length 301: not a multiple of 4
  EXPECT_EQ(ImageLenFourByteAlignment::align_image_length(bad, 4), bad);
  // Only single code images.
  for (const char* name : {"full_0x100010.bin", "mp_image.bin"})
    expect_image_error([&] { ImageLenFourByteAlignment::align_image_length(fixture(name), 4); }, "not_single_image");
  expect_image_error([&] { ImageLenFourByteAlignment::align_image_length(image, 8); }, "error alignment");
}

img_header_data_t code_form_header(std::uint8_t project, const char signature[3], std::uint16_t format_version = 4) {
  const Bytes image = fixture("code_opt20.bin");
  ZVDataReader reader(image);
  auto header = img_header_data_t::read(reader);
  header->_code_header->_image_version_PRJ = project;
  header->_code_header->_image_signature = static_cast<std::uint16_t>(signature[0] | signature[1] << 8);
  header->format_version = format_version;
  return *header;
}

Bytes body_of(const Bytes& image) {
  ZVDataReader reader(image);
  const auto header = fs_code_image_header_t::read(reader, true);
  return reader.read_bytes(header._image_length);
}

TEST(TarskPacking, PayloadsUnderACodeHeader) {
  struct row {
    std::uint8_t project;
    const char* signature;
    std::uint16_t format_version;
    Bytes body;
  };
  const row rows[] = {
      {2, "DP", 4, hex("01 02 03 04 05 00 00 00")},  // DSP parameters pad with 0x00
      {2, "MP", 4, hex("01 02 03 04 05 FF FF FF")},
      {3, "DC", 4, hex("01 02 03 04 05 FF FF FF")},
      {1, "MP", 5, hex("01 02 03 04 05 FF FF FF")},  // padded, not aligned again
      {1, "MP", 4, hex("01 02 03 04 05")},           // no alignment asked: the payload as it is
  };
  for (const auto& r : rows) {
    auto header = code_form_header(r.project, r.signature, r.format_version);
    const Bytes packed = PackImageData::pack(header, hex("01 02 03 04 05"));
    EXPECT_EQ(header.image_length, r.body.size()) << r.signature;
    EXPECT_EQ(body_of(packed), r.body) << r.signature;
    EXPECT_EQ(packed.size() % 4, 0u);
    // Projects 2 and 3 come out in version-5 form, the others keep their version.
    const bool aligned = r.project == 2 || r.project == 3;
    EXPECT_EQ(packed[8], aligned ? 5 : 4) << r.signature;
    const auto checked = ImageStruct::code_image_crc(packed, false, false);
    ASSERT_TRUE(checked) << r.signature;
  }
  img_header_data_t bare;
  expect_image_error([&] { PackImageData::pack(bare, hex("01")); }, "no_code_header");
}

TEST(TarskPacking, MpStructWrittenAsAnImage) {
  MP_Struct mp(fixture("mp_image.bin"));
  mp._header = code_form_header(2, "MP");
  const Bytes image = mp.to_bytes();
  const ReadImageFile read(image, false);
  ASSERT_EQ(read._listImageInfo.size(), 1u);
  EXPECT_EQ(read._listImageInfo[0].name.raw_value(), "MP_DATA");
  EXPECT_FALSE(read._listImageInfo[0].check_failed);
  const Bytes records = mp.write_records({});
  const Bytes body = body_of(image);
  EXPECT_TRUE(std::equal(records.begin(), records.end(), body.begin()));
}

// A container header of a project whose images are not aligned again: a chain's pieces are
// padded to 16 bytes, which a packed table image of projects 2 and 3 would have to be.
img_header_data_t ap_header(const char signature[3]) { return code_form_header(1, signature, 5); }

fs_code_image_header_t module_image(std::size_t length, std::uint8_t fill = 0xAB) {
  fs_code_image_header_t h;
  h.image_data = Bytes(length, fill);
  return h;
}

TEST(TarskApElementTable, RegionsAndLayout) {
  AP_Element_Table code(ImageName::AP_CODE, ap_header("AC"), {UUID_Name::APP, UUID_Name::KWS, UUID_Name::CVC});
  EXPECT_EQ(code.add_image(UUID_Name::APP, module_image(0x7000), false).size, 0x7000u);
  EXPECT_EQ(code.element(UUID_Name::APP).offset, static_cast<std::uint32_t>(AP_Element_Table::MAX_SIZE_TABLE));
  expect_image_error([&] { code.add_image(UUID_Name::KWS, module_image(0x9001), false); }, "image length exceed allocated size");
  code.add_image(UUID_Name::KWS, module_image(0x100), false);
  code.add_image(UUID_Name::CVC, module_image(0x100), false);
  const auto kws_offset = code.element(UUID_Name::KWS).offset;
  EXPECT_EQ(kws_offset, AP_Element_Table::MAX_SIZE_TABLE + 0x7000);
  EXPECT_TRUE(code.remove(UUID_Name::KWS));
  EXPECT_EQ(code.element(UUID_Name::CVC).offset, kws_offset);
  EXPECT_EQ(code.element(UUID_Name::KWS).offset, 0xFFFFFFFFu);
  EXPECT_FALSE(code.remove(UUID_Name::OPS));
  EXPECT_EQ(code.cascade_headers().size(), 3u);  // the container's and two modules'
  EXPECT_FALSE(code.would_exceed(0x100));
  EXPECT_TRUE(code.would_exceed(AP_Element_Table::MAX_SIZE_AP_CODE));

  AP_Element_Table param(ImageName::AP_PARAM, ap_header("AP"), {UUID_Name::APP, UUID_Name::OPS, UUID_Name::KWS});
  for (auto uuid : {UUID_Name::APP, UUID_Name::OPS})
    expect_image_error([&] { param.add_image(uuid, module_image(1), false); }, "image length exceed allocated size");
  EXPECT_EQ(param.add_image(UUID_Name::KWS, module_image(0x10), false).size, 0x1E000u);
  expect_image_error([&] { param.add_image(UUID_Name::HRS, module_image(0x10), false); }, "UUID_not_found=HRS");
  expect_image_error([&] { param.add_image(UUID_Name::Unknown, module_image(1), false); }, "can not add Unknown");
  expect_image_error([&] { param.add_image(UUID_Name::TABL, module_image(1), false); }, "can not add TBL");
  expect_image_error([&] { param.add_image(UUID_Name::KWS, fs_code_image_header_t(), false); }, "no_image_data");
  expect_image_error([&] { param.element(UUID_Name::CVC); }, "no AP Element");
  expect_image_error([] { AP_Element_Table::allocated_size(ImageName::MCU_CODE, UUID_Name::APP); }, "unknown_size=MCU_CODE,APP");
  expect_image_error([] { AP_Element_Table::allocated_size(ImageName::AP_PARAM, UUID_Name::TABL); }, "unknown_code_size_uuid=TABL");
  AP_Element_Table other(ImageName::AP_CODE, ap_header("DC"), {UUID_Name::APP});
  expect_image_error([&] { other.max_image_size(); }, "not_support_image=DSP_CODE");

  AP_Element_Table::AP_Element app;
  app.uuid = UUID_Name::APP;
  app.offset = 0x1000;
  app.size = 0x7000;
  EXPECT_EQ(app.description(), "[APP][offset=0x1000][size=0x00007000]");
  EXPECT_TRUE(app.is_valid());
  app.uuid = UUID_Name::Unknown;
  EXPECT_FALSE(app.is_valid());
  EXPECT_EQ(UUID_Name::from_raw_value("HRS"), UUID_Name(UUID_Name::HRS));
  EXPECT_FALSE(UUID_Name::from_raw_value("HTH"));
}

TEST(TarskApElementTable, TableAndContainerImages) {
  AP_Element_Table code(ImageName::AP_CODE, ap_header("AC"), {UUID_Name::APP, UUID_Name::KWS, UUID_Name::CVC});
  code.add_image(UUID_Name::APP, module_image(0x20, 0xA1), false);
  code.add_image(UUID_Name::CVC, module_image(0x30, 0xC3), false);
  const Bytes table = code.table_image();
  // Three elements: 24 bytes, the one without a region as 0xFFFFFFFF.
  const Bytes payload = body_of(table);
  ASSERT_EQ(payload.size(), 24u);
  const ByteView p(payload);
  EXPECT_EQ(bytes_to_uint32(p.subspan(0, 4)), AP_Element_Table::MAX_SIZE_TABLE);
  EXPECT_EQ(bytes_to_uint32(p.subspan(4, 4)), 0x7000u);
  EXPECT_EQ(bytes_to_uint32(p.subspan(8, 4)), 0xFFFFFFFFu);
  EXPECT_EQ(bytes_to_uint32(p.subspan(12, 4)), 0xFFFFFFFFu);
  EXPECT_EQ(bytes_to_uint32(p.subspan(16, 4)), AP_Element_Table::MAX_SIZE_TABLE + 0x7000);

  const Bytes container = code.ap_image();
  ASSERT_EQ(container.size(), static_cast<std::size_t>(AP_Element_Table::MAX_SIZE_AP_CODE));
  EXPECT_TRUE(std::equal(table.begin(), table.end(), container.begin()));
  EXPECT_EQ(container[table.size()], 0xFF);
  const auto app = static_cast<std::size_t>(AP_Element_Table::MAX_SIZE_TABLE);
  EXPECT_EQ(container[app], 0xA1);
  EXPECT_EQ(container[app + 0x20], 0xFF);
  EXPECT_EQ(container[app + 0x7000], 0xC3);

  code.clear();
  EXPECT_TRUE(code.cascade_headers().size() == 1u);
}

TEST(TarskApElementTable, PlaceAtEnd) {
  AP_Element_Table code(ImageName::AP_CODE, ap_header("AC"), {UUID_Name::APP, UUID_Name::KWS, UUID_Name::OPS});
  code.add_image(UUID_Name::APP, module_image(0x10), false);
  code.add_image(UUID_Name::KWS, module_image(0x10), false);
  auto& ops = code.add_image(UUID_Name::OPS, module_image(0x10), true);
  EXPECT_FALSE(ops.image);  // placing at the end reserves the region only
  EXPECT_EQ(ops.offset, AP_Element_Table::MAX_SIZE_TABLE + 0x7000 + 0x9000);
  EXPECT_EQ(ops.size, 0x1D000u);
}

}  // namespace
}  // namespace tarsk
