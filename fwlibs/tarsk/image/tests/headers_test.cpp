// Code and data image headers, the optional-information block and the checksum routines.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tarsk/checksums.hpp"
#include "tarsk/data_image_header.hpp"
#include "tarsk/image_struct.hpp"
#include "tarsk/optional_information.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

using testing::fixture;
using testing::hex;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

fs_code_image_header_t code_header_of(const Bytes& image, bool with_optional = true) {
  ZVDataReader reader(image);
  return fs_code_image_header_t::read(reader, with_optional);
}

void put16(Bytes& image, std::size_t at, std::uint16_t v) {
  image[at] = static_cast<std::uint8_t>(v);
  image[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(TarskOptionalInformation, ParsedBlocks) {
  struct row {
    Bytes block;
    std::string display;
  };
  const row rows[] = {
      {hex("07 04 01 02 03 04"), "commit_version=4.3.2.1\r\n"},
      {Bytes{0x02, 0x03, 'a', 'b', 'c', 0x05, 0x01, 'x'}, "sdk_name=x\r\n"},
      {Bytes{0x01, 0x02, 'h', 'i', 0x0A, 0x01, 0xFF}, "10=\r\n"},
      {Bytes{0x01, 0x02, 'h', 'i', 0x00}, "hi\r\n"},
      {Bytes{0x04, 0x03, 0x0A, 0xB0, 0x01, 0x03, 0x01, 'v'}, "commit_hash=v\r\n"},
      {Bytes{0x01, 0x01, 'a', 0x04, 0x02, 0x0A, 0xB0}, "a\r\ncommit_version=b00a\r\n"},
      {Bytes{0x00, 0x00, 0x00, 0x00, 0x06, 0x01, '9', 0xA0, 0x01, 0x00}, "sdk_version=9\r\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(OptionalInformation(r.block).display_text, r.display);

  const OptionalInformation seven(hex("07 04 01 02 03 04"));
  EXPECT_EQ(seven._listIdSeq, Bytes{7});
  EXPECT_EQ(seven._dicData.at(7), hex("01 02 03 04"));
  const OptionalInformation ten(Bytes{0x01, 0x02, 'h', 'i', 0x0A, 0x01, 0xFF});
  EXPECT_EQ(ten._dicData.at(10), Bytes{0xFF});
  EXPECT_EQ(ten._listIdSeq, (Bytes{1, 10}));
}

TEST(TarskOptionalInformation, ValueCutShortFailsWithTheBlockLength) {
  const auto e = testing::error_of([] { OptionalInformation info(Bytes{0x03, 0x05, 'a', 'b'}); });
  EXPECT_EQ(e.kind, ErrorKind::initial_optionalInformation_error);
  EXPECT_EQ(e.message, "4");
}

TEST(TarskOptionalInformation, WriterPutsTheCustomerVersionFirstAndStopsAt128Bytes) {
  OptionalInformation info;
  info.set(2, text("abc"));
  info.set(7, Bytes(2, 0));
  EXPECT_EQ(info.to_bytes(64), (Bytes{7, 2, 0, 0, 2, 3, 'a', 'b', 'c'}));
  EXPECT_EQ(info._listIdSeq, (Bytes{7, 2}));

  OptionalInformation full;
  full.set(1, Bytes(126, 'x'));  // 128 bytes with id and length
  EXPECT_EQ(full.to_bytes().size(), 128u);
  OptionalInformation over;
  over.set(1, Bytes(127, 'x'));
  OptionalInformation wide;
  wide.set(3, Bytes(300, 'y'));  // no length byte can say 300
  for (auto* info : {&over, &wide}) {
    const auto e = testing::error_of([&] { info->to_bytes(); });
    EXPECT_EQ(e.kind, ErrorKind::optional_information_len_exceed);
    EXPECT_EQ(e.message, "128");
  }
}

TEST(TarskCodeHeader, ReadsWritesAndShows) {
  const Bytes image = fixture("code_opt20.bin");
  auto header = code_header_of(image);
  EXPECT_EQ(header._signature, 0x54415850u);  // "PXAT"
  EXPECT_EQ(header._size, 48u);
  EXPECT_EQ(header._image_offset, 20u);
  EXPECT_EQ(header._image_length, 64u);
  EXPECT_EQ(header._image_signature, 0x4344);  // "DC"
  EXPECT_EQ(header.version_text(), "1.2.0.3.0.0");
  EXPECT_EQ(header.customer_version, 0x01020304u);
  EXPECT_EQ(header.optional_data, "commit_hash=ab12\r\n");
  EXPECT_EQ(header.description(), "1.2.0.3.0.0\n\rcommit_hash=ab12\r\n\n\r" + header.crc_text());

  EXPECT_EQ(header.to_bytes(), Bytes(image.begin(), image.begin() + 68));
  EXPECT_EQ(header._image_offset, 20u);
  header._optional_data.clear();
  EXPECT_EQ(header.to_bytes().size(), 48u);
  EXPECT_EQ(header._image_offset, 0u);

  // Without its optional information the same header reads the fixed fields alone.
  const auto plain = code_header_of(image, false);
  EXPECT_TRUE(plain._optional_data.empty());
  EXPECT_EQ(plain.optional_data, "");
  EXPECT_EQ(plain._image_offset, 20u);
}

TEST(TarskCodeHeader, Texts) {
  fs_code_image_header_t header;
  header._crc16 = 0x0A;
  header._image_encrypt_crc16 = 0x1234;
  EXPECT_EQ(header.crc_text(), "0x0A_0x1234");
  header._image_encrypt_crc16 = 0x00FF;
  EXPECT_EQ(header.crc_text(), "0x0A_0xFF");
  header._image_version_PRJ = 2;
  header._image_version_MAIN = 1;
  header._image_version_HWAIF = 3;
  EXPECT_EQ(header.description(), "2.1.0.3.0.0\n\r0x0A_0xFF");
  // Blanks, no-break and ideographic spaces and tabs are trimmed; line breaks stay.
  header.optional_data = " \t\xC2\xA0sdk\r\n\xE3\x80\x80 ";
  EXPECT_EQ(header.description(), "2.1.0.3.0.0\n\rsdk\r\n\n\r0x0A_0xFF");
  header.optional_data = " \t ";
  EXPECT_EQ(header.description(), "2.1.0.3.0.0\n\r0x0A_0xFF");
}

TEST(TarskCodeHeader, TolerantReader) {
  // A data image's magic: only the signature.
  const auto data = code_header_of(fixture("mp_image.bin"));
  EXPECT_EQ(data._signature, 0x43445850u);  // "PXDC"
  EXPECT_EQ(data._size, 0u);
  // Fewer than four bytes: all initial.
  EXPECT_EQ(code_header_of(Bytes{'P', 'X'}), fs_code_image_header_t());
  // Cut after the HWAIF byte: the fields so far, the rest initial.
  const Bytes image = fixture("code_opt20.bin");
  const auto cut = code_header_of(Bytes(image.begin(), image.begin() + 30));
  EXPECT_EQ(cut._image_signature, 0x4344);
  EXPECT_EQ(cut._image_version_HWAIF, 3);
  EXPECT_EQ(cut._image_dest_addr, 0u);
  EXPECT_EQ(cut._image_length, 0u);
  // An optional-information length of more than 4096 is not read.
  Bytes far = image;
  far[36] = 0x01, far[37] = 0x10, far[38] = 0, far[39] = 0;  // 0x1001
  EXPECT_TRUE(code_header_of(far)._optional_data.empty());
  // An optional block longer than what follows: none.
  Bytes short_block = Bytes(image.begin(), image.begin() + 60);
  EXPECT_TRUE(code_header_of(short_block)._optional_data.empty());
}

TEST(TarskCodeHeader, EqualityLeavesOutCustomerVersionAndImageData) {
  const auto a = code_header_of(fixture("code_opt20.bin"));
  auto b = a;
  b.customer_version = 99;
  b.image_data = {1, 2, 3};
  EXPECT_EQ(a, b);
  b._mic = 1;
  EXPECT_FALSE(a == b);
  b = a;
  b.optional_data = "other";
  EXPECT_FALSE(a == b);
}

TEST(TarskDataHeader, ReadsAndWritesSixteenBytes) {
  const Bytes wire = hex("50 58 44 43 01 00 2B 1A 41 44 02 07 00 01 00 00");
  ZVDataReader reader(wire);
  const auto header = img_header_data_t::read(reader);
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->_code_header);
  EXPECT_EQ(header->image_signature, 0x4441);
  EXPECT_EQ(header->image_length, 0x100u);
  EXPECT_EQ(header->version_text(), "2.7");
  EXPECT_EQ(header->crc_text(), "0x1A2B");
  EXPECT_EQ(header->description(), "2.7\n\r0x1A2B");
  EXPECT_EQ(header->to_bytes(), wire);
  EXPECT_NO_THROW(header->check_image_name(ImageName::AUDIO_DATA));
}

TEST(TarskDataHeader, UnreadableHeadersAreLoggedAndGiveNothing) {
  struct row {
    Bytes image;
    std::string logged;
  };
  const row rows[] = {
      {hex("50 58 44 43 01 00 2B 1A 41 44 02"), "ReadBytes error :read_int32_fail 0"},
      {hex("50 58"), "ReadBytes error :read_int32_fail 2"},
      {hex("50 58 44 43 01 00 2B"), "ReadBytes error :read_int16_fail 1"},
      {hex("41 42 43 44 00 00 00 00"), "ReadBytes error :initial_img_header_data_t_error "},
  };
  for (const auto& r : rows) {
    const testing::log_watch log;
    ZVDataReader reader(r.image);
    EXPECT_FALSE(img_header_data_t::read(reader));
    EXPECT_EQ(log.texts(), std::vector<std::string>{r.logged});
  }
}

TEST(TarskDataHeader, CodeFormDataImage) {
  const Bytes image = fixture("code_opt20.bin");
  ZVDataReader reader(image);
  const auto header = img_header_data_t::read(reader);
  ASSERT_TRUE(header && header->_code_header);
  EXPECT_EQ(header->signature, 0u);
  EXPECT_EQ(header->image_length, 0u);
  EXPECT_EQ(header->crc_text(), header->_code_header->crc_text());
  EXPECT_EQ(header->description(), header->_code_header->description());
  EXPECT_EQ(header->total_length(), 48u + 20u + 64u);
  EXPECT_NO_THROW(header->check_image_name(ImageName::DSP_CODE));
}

TEST(TarskDataHeader, ImageNameCheck) {
  img_header_data_t header;
  struct row {
    std::uint16_t signature;
    std::uint32_t length;
    ImageName name;
    std::string message;  // "" for success
  };
  const row rows[] = {
      {0x504D, 0x10, ImageName::MP_DATA, ""},
      {0x504D, 0xFFFFFFFF, ImageName::MP_DATA, "not_image"},
      {0x4441, 0x10, ImageName::MP_DATA, "not MP_DATA image"},
      {0x4441, 0x10, ImageName::AP_PARAM, "not AP_PARAM image"},
      {0x4441, 0x10, ImageName::NVDS, "not NVDS image"},
  };
  for (const auto& r : rows) {
    header.image_signature = r.signature;
    header.image_length = r.length;
    try {
      header.check_image_name(r.name);
      EXPECT_EQ(r.message, "");
    } catch (const ZVError& e) {
      EXPECT_EQ(e.kind, ErrorKind::image_error);
      EXPECT_EQ(e.message, r.message);
    }
  }
}

TEST(TarskCodeImageCrc, CheckingCutsTheImageAtItsEnd) {
  const Bytes with_tail = fixture("single_code_v4.bin");
  const auto checked = ImageStruct::code_image_crc(with_tail, false, false);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->size(), testing::manifest()["single_code_v4.bin"]["length"].get<std::size_t>());
  EXPECT_TRUE(std::equal(checked->begin(), checked->end(), with_tail.begin()));
  EXPECT_TRUE(ImageStruct::code_image_crc(fixture("single_code_v5.bin"), false, false));
}

TEST(TarskCodeImageCrc, CheckFailuresAreLogged) {
  Bytes image = fixture("code_opt20.bin");
  // Stored front checksum 0x1234; two uuid bytes chosen so that the computed one is 0xABCD.
  put16(image, 14, 0x1234);
  for (unsigned v = 0; v < 0x10000; ++v) {
    image[16] = static_cast<std::uint8_t>(v), image[17] = static_cast<std::uint8_t>(v >> 8);
    if (Crc16::calc(ByteView(image).subspan(16, 20 + 32)) == 0xABCD) break;
  }
  {
    const testing::log_watch log;
    EXPECT_FALSE(ImageStruct::code_image_crc(image, false, false));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ReadBytes error :crc_error code_front_crc_old = 3412 code_front_crc_new = CDAB"});
  }
  {
    const testing::log_watch log;
    EXPECT_FALSE(ImageStruct::code_image_crc(fixture("single_code_bad_body.bin"), false, false));
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_TRUE(log.texts()[0].starts_with("ReadBytes error :crc_error code_body_crc_old = ")) << log.texts()[0];
  }
  {
    Bytes far = fixture("code_opt20.bin");
    far[36] = 0xF0, far[37] = 0xFF, far[38] = 0xFF, far[39] = 0xFF;  // 0xFFFFFFF0
    const testing::log_watch log;
    EXPECT_FALSE(ImageStruct::code_image_crc(far, false, false));
    EXPECT_FALSE(ImageStruct::code_image_crc(far, true, true));
    EXPECT_EQ(log.texts(), std::vector<std::string>(2, "ReadBytes error :crc_error image_offset = 4294967280 size = 48"));
  }
  {
    const Bytes image = fixture("code_opt20.bin");
    const testing::log_watch log;
    EXPECT_FALSE(ImageStruct::code_image_crc(Bytes(image.begin(), image.end() - 1), false, false));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ReadBytes error :len_not_enough 63"});
  }
}

TEST(TarskCodeImageCrc, RewriteInVersionFiveForm) {
  const Bytes image = fixture("code_opt20.bin");
  ASSERT_EQ(image[8], 4);
  Bytes changed = image;
  changed[48 + 20 + 10] ^= 0xFF;  // a body byte: both stored checksums are now wrong
  EXPECT_FALSE(ImageStruct::code_image_crc(changed, false, false));

  const testing::log_watch log;
  const auto once = ImageStruct::code_image_crc(changed, true, true);
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)[8], 5);
  EXPECT_EQ((*once)[10], (*once)[46]);
  EXPECT_EQ((*once)[11], (*once)[47]);
  // Both checksums are the low halves of CRC-32 values.
  const ByteView written(*once);
  EXPECT_EQ(bytes_to_uint16(written.subspan(46, 2)), static_cast<std::uint16_t>(Crc32::calc(written.subspan(68, 64))));
  EXPECT_EQ(bytes_to_uint16(written.subspan(14, 2)), static_cast<std::uint16_t>(Crc32::calc(written.subspan(16, 52))));
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "code_front_crc_new=" + std::to_string(bytes_to_uint16(written.subspan(14, 2))));

  const auto twice = ImageStruct::code_image_crc(*once, true, true);
  EXPECT_EQ(twice, once);
  EXPECT_TRUE(ImageStruct::code_image_crc(*once, false, false));
  // Without forcing, a version-4 image keeps CRC-16 checksums.
  const auto sixteen = ImageStruct::code_image_crc(changed, true, false);
  ASSERT_TRUE(sixteen);
  EXPECT_EQ((*sixteen)[8], 4);
  EXPECT_EQ(bytes_to_uint16(ByteView(*sixteen).subspan(46, 2)), Crc16::calc(ByteView(*sixteen).subspan(68, 64)));
  EXPECT_TRUE(ImageStruct::code_image_crc(*sixteen, false, false));
}

TEST(TarskDataImageCrc, ChecksAndFailures) {
  EXPECT_TRUE(ImageStruct::check_data_image_crc(fixture("mp_image.bin")));
  struct row {
    Bytes image;
    std::string logged;
  };
  Bytes flipped = fixture("mp_image.bin");
  flipped[30] ^= 0x01;
  Bytes huge = fixture("mp_image.bin");
  huge[12] = 0xF8, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0xFF;
  Bytes cut = fixture("mp_image.bin");
  cut.pop_back();
  const row rows[] = {
      {hex("00 01 02 03"), "ReadBytes error :get_data_image_error no image"},
      {huge, "ReadBytes error :get_data_image_error crc body length error"},
      {cut, "ReadBytes error :get_data_image_error crc body length error"},
  };
  for (const auto& r : rows) {
    const testing::log_watch log;
    EXPECT_FALSE(ImageStruct::check_data_image_crc(r.image));
    EXPECT_TRUE(log.saw(r.logged)) << r.logged;
  }
  const testing::log_watch log;
  EXPECT_FALSE(ImageStruct::check_data_image_crc(flipped));
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(log.texts()[0].starts_with("ReadBytes error :crc_error code_front_crc_old = ")) << log.texts()[0];
}

}  // namespace
}  // namespace tarsk
