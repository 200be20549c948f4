// The byte reader, the error kinds, the little-endian conversions and the byte and text helpers.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "support.hpp"
#include "tarsk/byte_reader.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

using testing::error_of;
using testing::hex;

TEST(TarskReader, ShortIntegerReadAdvancesByWhatWasThere) {
  const Bytes five = hex("01 02 03 04 05");
  ZVDataReader reader(five);
  EXPECT_EQ(reader.read_int32(), 0x04030201u);
  const auto e = error_of([&] { reader.read_int32(); });
  EXPECT_EQ(e.kind, ErrorKind::read_int32_fail);
  EXPECT_EQ(e.message, "1");
  EXPECT_EQ(reader._is.index, 5);
  // The reader stays usable: an empty read at the end succeeds.
  EXPECT_TRUE(reader.read_bytes(0).empty());
}

TEST(TarskReader, ShortReadsOfEachKind) {
  const Bytes three = hex("AA BB CC");
  struct row {
    std::function<void(ZVDataReader&)> read;
    ErrorKind kind;
    std::string message;
  };
  const row rows[] = {
      {[](ZVDataReader& r) { r.read_int32(); }, ErrorKind::read_int32_fail, "3"},
      {[](ZVDataReader& r) { r.read_bytes(2), r.read_int16(); }, ErrorKind::read_int16_fail, "1"},
      {[](ZVDataReader& r) { r.read_bytes(4); }, ErrorKind::len_not_enough, "3"},
      {[](ZVDataReader& r) { r.read_bytes(3), r.read_bytes(3); }, ErrorKind::len_not_enough, "0"},
      {[](ZVDataReader& r) { r.read_bytes_copy(0xFFFFFFFFull); }, ErrorKind::len_not_enough, "3"},
  };
  for (const auto& r : rows) {
    ZVDataReader reader(three);
    const auto e = error_of([&] { r.read(reader); });
    EXPECT_EQ(e.kind, r.kind) << r.message;
    EXPECT_EQ(e.message, r.message);
  }
}

TEST(TarskReader, MarkMakesTheCurrentPositionTheOrigin) {
  Bytes data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ZVDataReader reader(data);
  reader._is.seek(10);
  reader._is.mark();
  reader._is.seek(0);
  EXPECT_EQ(reader.read_bytes(1), Bytes{10});
  reader._is.rewind();
  EXPECT_EQ(reader.read_int16(), 0x0B0A);
  EXPECT_EQ(reader._is.position(), 12);
}

TEST(TarskReader, KindTextsInDeclarationOrder) {
  const char* expected[] = {"read_int16_fail",
                            "read_int24_fail",
                            "read_int32_fail",
                            "read_int64_fail",
                            "len_not_enough",
                            "read_timeout",
                            "not_code_image",
                            "crc_error",
                            "crc32_error",
                            "image_offset_error",
                            "image_version_not_match",
                            "not_support_mcu_version",
                            "initial_fs_code_image_header_t_error",
                            "initial_optionalInformation_error",
                            "initial_img_header_data_t_error",
                            "get_filesystemtable_error",
                            "get_cust_image_error",
                            "get_code_image_error",
                            "get_data_image_error",
                            "get_imageInfo_error",
                            "part_no_not_match",
                            "optional_information_len_exceed",
                            "no_cust_data_image",
                            "unknown_path",
                            "image_not_found",
                            "more_frame_ack_not_enough",
                            "enter_ota_mode_error",
                            "earse_error",
                            "set_load_info_error",
                            "send_packet_error",
                            "update_error",
                            "Success",
                            "HFP",
                            "connect_error",
                            "sent_data_error",
                            "response_error",
                            "image_error"};
  ASSERT_EQ(std::size(expected), 37u);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(ZVError::kind_text(static_cast<ErrorKind>(i)), expected[i]) << i;
}

TEST(TarskReader, ErrorRenderings) {
  const ZVError crc(ErrorKind::crc_error, "Read CRC Error");
  EXPECT_EQ(read_bytes_error_text(crc), "ReadBytes error :crc_error Read CRC Error");
  EXPECT_EQ(error_text(crc), "error: crc_error Read CRC Error");
  EXPECT_EQ(error_text(ZVError(ErrorKind::get_cust_image_error)), "error: get_cust_image_error ");
  EXPECT_EQ(read_bytes_error_text(std::runtime_error("boom")), "Unknown Error boom");
}

TEST(TarskConversions, LittleEndianBothWays) {
  EXPECT_EQ(bytes_to_uint16(hex("34 12 FF")), 0x1234);
  EXPECT_EQ(bytes_to_uint32(hex("78 56 34 12")), 0x12345678u);
  EXPECT_EQ(bytes_to_uint64(hex("01 00 00 00 00 00 00 80")), 0x8000000000000001ull);
  EXPECT_EQ(uint16_to_bytes(0x1234), hex("34 12"));
  EXPECT_EQ(uint32_to_bytes(0x12345678), hex("78 56 34 12"));
  EXPECT_EQ(uint64_to_bytes(1), hex("01 00 00 00 00 00 00 00"));
  struct row {
    std::function<void()> convert;
    ErrorKind kind;
    const char* message;
  };
  const row rows[] = {
      {[] { bytes_to_uint16(hex("01")); }, ErrorKind::read_int16_fail, "1"},
      {[] { bytes_to_uint32(hex("01 02 03")); }, ErrorKind::read_int32_fail, "3"},
      {[] { bytes_to_uint64(Bytes{}); }, ErrorKind::read_int64_fail, "0"},
      {[] { bytes_to_uint24(hex("01 02 03 04")); }, ErrorKind::len_not_enough, "not_3bytes"},
      {[] { bytes_to_uint24(std::nullopt); }, ErrorKind::len_not_enough, "not_3bytes"},
      {[] { bytes_to_uint48(hex("01 02 03 04 05")); }, ErrorKind::len_not_enough, "not_6bytes"},
  };
  for (const auto& r : rows) {
    const auto e = error_of(r.convert);
    EXPECT_EQ(e.kind, r.kind);
    EXPECT_EQ(e.message, r.message);
  }
  EXPECT_EQ(bytes_to_uint24(hex("01 02 03")), 0x030201u);
  EXPECT_EQ(uint24_to_bytes(0xAA030201), hex("01 02 03"));
  EXPECT_EQ(bytes_to_uint48(hex("01 02 03 04 05 06")), 0x060504030201ull);
  EXPECT_EQ(uint48_to_bytes(0xFFFF060504030201ull), hex("01 02 03 04 05 06"));
}

TEST(TarskTextHelpers, TableOfTexts) {
  EXPECT_EQ(bytes_to_hex_string(hex("0A FF"), " "), "0A FF ");
  EXPECT_EQ(bytes_to_hex_string(hex("0A FF"), ""), "0AFF");
  EXPECT_EQ(bytes_to_hex_string(Bytes{}, "-"), "");
  EXPECT_EQ(bd_addr_string(hex("01 02 AB")), "ab:02:01");
  EXPECT_EQ(bd_addr_string(std::nullopt), "");
  EXPECT_EQ(bd_addr_string(Bytes{}), "");
  EXPECT_EQ(version_string(0x01020304), "1.2.772");
  EXPECT_EQ(dotted_decimal_string(hex("01 02 FF")), "1.2.255");
  EXPECT_EQ(dotted_decimal_string(Bytes{}), "");
  EXPECT_TRUE(bytes_equal(std::nullopt, std::nullopt));
  EXPECT_FALSE(bytes_equal(Bytes{}, std::nullopt));
  EXPECT_TRUE(bytes_equal(hex("01 02"), hex("01 02")));
  EXPECT_FALSE(bytes_equal(hex("01 02"), hex("01 02 03")));
  EXPECT_TRUE(std::regex_match(timestamp_string(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

TEST(TarskTextHelpers, Utf8WithReplacements) {
  EXPECT_EQ(utf8_text(hex("48 69 00 C3 A9")), std::string("Hi\0\xC3\xA9", 5));
  EXPECT_EQ(utf8_text(hex("41 FF 42 E2 82")), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
}

TEST(TarskTextHelpers, StreamReadInChunks) {
  std::string content(5000, 'x');
  content[4999] = 'y';
  std::istringstream in(content);
  const Bytes read = read_stream_bytes(in);
  ASSERT_EQ(read.size(), 5000u);
  EXPECT_EQ(read.back(), 'y');
  std::istringstream empty;
  EXPECT_TRUE(read_stream_bytes(empty).empty());
}

}  // namespace
}  // namespace tarsk
