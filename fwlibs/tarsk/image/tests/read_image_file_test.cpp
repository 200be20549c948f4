// Firmware files from the fixture generator read into their images, and the records whose
// checks failed marked so that they never reach a headset.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "support.hpp"
#include "tarsk/checksums.hpp"
#include "tarsk/image_struct.hpp"
#include "tarsk/read_image_file.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

using testing::fixture;
using testing::manifest;

std::vector<std::string> names_of(const std::vector<ReadImageFile::ImageInfo>& images) {
  std::vector<std::string> names;
  for (const auto& i : images) names.emplace_back(i.name.raw_value());
  return names;
}

ZVError load_error(const Bytes& file) {
  return testing::error_of([&] { ReadImageFile read(file, false); });
}

TEST(TarskReadImageFile, FullImageBehindSixteenByteHeader) {
  const testing::log_watch log;
  const ReadImageFile file(fixture("full_0x100010.bin"), true);
  EXPECT_EQ(file._pa, 2);
  EXPECT_EQ(file._eco, 3);
  EXPECT_EQ(file._project_id, 1);
  EXPECT_EQ(file._product_id, 9);
  EXPECT_EQ(file._updateBitMap, (Bytes{1, 0, 0, 0}));
  EXPECT_TRUE(log.saw("PA = 2 ECO = 3"));
  EXPECT_TRUE(log.saw("fst = FileSystemTable"));

  ASSERT_EQ(names_of(file._listImageInfo), (std::vector<std::string>{"MCU_CODE", "DSP_CODE", "AUDIO_DATA"}));
  const auto& made = manifest()["full_0x100010.bin"]["images"];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& image = file._listImageInfo[i];
    EXPECT_EQ(image.image_version, made[i]["version"]) << i;
    EXPECT_EQ(image.data.size(), made[i]["length"]) << i;
    EXPECT_EQ(Crc16::calc(image.data), made[i]["crc16"]) << i;
    EXPECT_EQ(Crc32::calc(image.data), made[i]["crc32"]) << i;
    EXPECT_FALSE(image.check_failed) << i;
  }
  // Two chained MCU images, 100 bytes padded to 112 and 64: the last describes the record.
  const auto& mcu = file._listImageInfo[0];
  EXPECT_EQ(mcu.data.size(), 112u + 64u);
  EXPECT_TRUE(mcu.is_code_format);
  EXPECT_EQ(mcu.format_version, 5);
  EXPECT_EQ(mcu.image_signature, (Bytes{'M', 'C'}));
  const auto& dsp = file._listImageInfo[1];
  EXPECT_EQ(dsp.format_version, 4);
  EXPECT_EQ(dsp.customer_version, 0x04030201u);
  EXPECT_EQ(dsp.optional_data, "dsp build\r\nsdk_name=tarsk-sdk\r\n");
  const auto& audio = file._listImageInfo[2];
  EXPECT_FALSE(audio.is_code_format);
  EXPECT_EQ(audio.crc_str, made[2]["crc_str"]);
  EXPECT_EQ(audio.format_version, 1);

  EXPECT_EQ(names_of(file.select_images(false, true)), names_of(file._listImageInfo));
  EXPECT_EQ(names_of(file.select_images(false, false)), (std::vector<std::string>{"MCU_CODE", "DSP_CODE"}));
}

// Bytes mapped without access: the reader refuses a file past the largest flash by its length,
// before it reads or copies a byte of it (a read would end the test with a fault).
TEST(TarskReadImageFile, AFileLargerThanTheLargestFlashIsRefusedUnread) {
  ASSERT_EQ(ReadImageFile::largest_file_size, 0x800000u);
  constexpr std::size_t mapped = 0x800000 + 4096;
  void* unreadable = ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  const auto* bytes = static_cast<const std::uint8_t*>(unreadable);
  const auto refused = testing::error_of([&] { ReadImageFile read(ByteView(bytes, 0x800004), true); });
  EXPECT_EQ(refused.kind, ErrorKind::image_error);
  EXPECT_EQ(refused.message, "image file of 8388612 bytes is larger than a flash of 8388608 bytes");
  ::munmap(unreadable, mapped);
  // A file that fills the largest flash is read: zeros hold no image.
  const Bytes zeros(0x800000);
  EXPECT_TRUE(ReadImageFile(zeros, true)._listImageInfo.empty());
}

TEST(TarskReadImageFile, FailuresOfAFile) {
  const auto header_crc = load_error(fixture("full_bad_header_crc.bin"));
  EXPECT_EQ(header_crc.kind, ErrorKind::crc_error);
  EXPECT_EQ(header_crc.message, "CRC Error");

  const auto past_end = load_error(fixture("full_entry_past_end.bin"));
  EXPECT_EQ(past_end.kind, ErrorKind::len_not_enough);
  EXPECT_EQ(past_end.message, "4096");

  const auto odd = load_error(fixture("single_1003.bin"));
  EXPECT_EQ(odd.kind, ErrorKind::not_code_image);
  EXPECT_EQ(odd.message, "image_file_length must be divisible by 4, image_file_length=1003");

  // A full image whose table record does not build.
  Bytes no_table = fixture("full_entry_past_end.bin");
  no_table[4 + 20] ^= 0x01;
  const auto table = load_error(no_table);
  EXPECT_EQ(table.kind, ErrorKind::get_filesystemtable_error);
  EXPECT_EQ(table.message, "");
}

TEST(TarskReadImageFile, FilesThatHoldNoImage) {
  // 0x200010 bytes are no full image, and without a magic no single image either.
  EXPECT_TRUE(ReadImageFile(fixture("no_magic_0x200010.bin"), false)._listImageInfo.empty());
  EXPECT_TRUE(ReadImageFile(Bytes(100, 0), false)._listImageInfo.empty());
  // A magic with a signature that names no image.
  Bytes unknown = fixture("single_code_v4.bin");
  unknown[24] = 'Z', unknown[25] = 'Z';
  EXPECT_TRUE(ReadImageFile(unknown, false)._listImageInfo.empty());
  // A magic, but shorter than the signature.
  EXPECT_TRUE(ReadImageFile(Bytes{'P', 'X', 'A', 'T', 0, 0, 0, 0}, false)._listImageInfo.empty());
}

TEST(TarskReadImageFile, SecondTableRecordOfARunIsUsed) {
  const ReadImageFile file(fixture("full_two_fst.bin"), false);
  ASSERT_EQ(names_of(file._listImageInfo), (std::vector<std::string>{"MCU_CODE", "DSP_CODE", "MP_DATA", "CUST_DEFAULT"}));
  // No header: the project comes from the MCU version 1.3.
  EXPECT_EQ(file._project_id, 2);
  EXPECT_EQ(file._pa, 0);
  EXPECT_EQ(file._updateBitMap, (Bytes{1, 0, 0, 0}));
  const auto& made = manifest()["full_two_fst.bin"]["images"];
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(file._listImageInfo[i].image_version, made[i]["version"]);
    EXPECT_EQ(Crc32::calc(file._listImageInfo[i].data), made[i]["crc32"]);
  }
  EXPECT_EQ(file._listImageInfo[2].optional_data, "66:55:44:33:22:11");
  EXPECT_EQ(file._listImageInfo[3].optional_data, "Tarsk Buds" + std::string(38, '\0') + " (Stereo)");
  EXPECT_EQ(names_of(file.select_images(false, true)), (std::vector<std::string>{"MCU_CODE", "DSP_CODE", "CUST_DEFAULT"}));
  EXPECT_EQ(names_of(file.select_images(true, false)),
            (std::vector<std::string>{"MCU_CODE", "DSP_CODE", "MP_DATA", "CUST_DEFAULT"}));
}

TEST(TarskReadImageFile, ProjectThatCannotBeDerivedKeepsItsValue) {
  // The MCU version 4.3.0.0.0.0 names no project: the header's 0 stays.
  Bytes file = fixture("full_two_fst.bin");
  file[0x1000 + 26] = 4;
  const testing::log_watch log;
  const ReadImageFile read(file, false);
  EXPECT_EQ(read._project_id, 0);
  EXPECT_EQ(read._listImageInfo.at(0).image_version, "4.3.0.0.0.0");
  EXPECT_TRUE(log.saw("error: image_error unknow_project_id, image_version=4.3.0.0.0.0"));
}

TEST(TarskReadImageFile, AbsentRegionsNvdsAndOtaAddNothing) {
  const ReadImageFile file(fixture("full_absent_entries.bin"), false);
  EXPECT_EQ(names_of(file._listImageInfo), std::vector<std::string>{"MCU_CODE"});
  EXPECT_EQ(file._project_id, 2);
}

TEST(TarskReadImageFile, SingleImages) {
  const ReadImageFile v4(fixture("single_code_v4.bin"), false);
  ASSERT_EQ(v4._listImageInfo.size(), 1u);
  const auto& dsp = v4._listImageInfo[0];
  EXPECT_EQ(dsp.name.raw_value(), "DSP_CODE");
  EXPECT_EQ(dsp.image_version, "1.2.0.3.5.0");
  EXPECT_EQ(dsp.data.size(), manifest()["single_code_v4.bin"]["length"]);  // the tail is cut off
  EXPECT_FALSE(dsp.check_failed);
  const ReadImageFile v5(fixture("single_code_v5.bin"), false);
  ASSERT_EQ(v5._listImageInfo.size(), 1u);
  EXPECT_EQ(v5._listImageInfo[0].name.raw_value(), "DSP_PARAM");
  EXPECT_EQ(v5._listImageInfo[0].format_version, 5);
  EXPECT_EQ(Crc32::calc(v5._listImageInfo[0].data), manifest()["single_code_v5.bin"]["crc32"]);
  // A data image alone.
  const ReadImageFile mp(fixture("mp_image.bin"), false);
  ASSERT_EQ(mp._listImageInfo.size(), 1u);
  EXPECT_EQ(mp._listImageInfo[0].name.raw_value(), "MP_DATA");
  EXPECT_EQ(mp._listImageInfo[0].optional_data, "66:55:44:33:22:11");
}

TEST(TarskImageInfo, ParsingRules) {
  // "MP" in a code image is read as a single code image of that name.
  Bytes code_mp = fixture("single_code_v4.bin");
  code_mp[24] = 'M', code_mp[25] = 'P';
  const auto as_code = ReadImageFile::ImageInfo::parse(code_mp);
  ASSERT_TRUE(as_code);
  EXPECT_EQ(as_code->name.raw_value(), "MP_DATA");
  EXPECT_TRUE(as_code->is_code_format);
  // A data image keeps header and payload only, even with more bytes behind.
  Bytes audio = fixture("mp_image.bin");
  const auto length = audio.size();
  audio.resize(length + 40, 0xEE);
  const auto data = ReadImageFile::ImageInfo::parse(audio);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data.size(), length);
  // Signature known, magic none of the three, and not a chained signature: no image.
  Bytes plain = fixture("single_code_v4.bin");
  plain[0] = 'X';
  EXPECT_FALSE(ReadImageFile::ImageInfo::parse(plain));
  // A customer image: its device name and channel.
  const auto cust_info = ReadImageFile::ImageInfo::parse(fixture("cust_v5.bin"));
  ASSERT_TRUE(cust_info);
  EXPECT_EQ(cust_info->optional_data, "Tarsk Buds" + std::string(38, '\0') + " (Right)");
}

// Records whose checks fail keep what they were filled with, and carry the mark.
TEST(TarskImageInfo, FailedChecksAreMarked) {
  {
    const testing::log_watch log;
    const ReadImageFile file(fixture("full_audio_flipped.bin"), false);
    ASSERT_EQ(names_of(file._listImageInfo), (std::vector<std::string>{"MCU_CODE", "DSP_CODE", "UNKNOW"}));
    EXPECT_FALSE(file._listImageInfo[0].check_failed);
    EXPECT_FALSE(file._listImageInfo[1].check_failed);
    const auto& audio = file._listImageInfo[2];
    EXPECT_TRUE(audio.check_failed);
    EXPECT_EQ(audio.data.size(), manifest()["full_audio_flipped.bin"]["audio_region"]);
    EXPECT_TRUE(log.saw("error: crc_error Read CRC Error"));
  }
  {
    const ReadImageFile file(fixture("single_code_bad_body.bin"), false);
    ASSERT_EQ(file._listImageInfo.size(), 1u);
    const auto& dsp = file._listImageInfo[0];
    EXPECT_TRUE(dsp.check_failed);
    EXPECT_TRUE(dsp.data.empty());
    EXPECT_EQ(dsp.name.raw_value(), "DSP_CODE");
    EXPECT_EQ(dsp.image_version, "1.2.0.3.5.0");
  }
  {
    // A chained MCU image with one bad piece: the walk goes on and the record is marked.
    Bytes file = fixture("full_0x100010.bin");
    const std::size_t second_piece_body = 16 + 0x1000 + 112 + 48;
    file[second_piece_body + 3] ^= 0x40;
    file[14] = 0, file[15] = 0;
    const auto crc = Crc16::calc(ByteView(file).subspan(16));
    file[14] = static_cast<std::uint8_t>(crc), file[15] = static_cast<std::uint8_t>(crc >> 8);
    const ReadImageFile read(file, false);
    ASSERT_EQ(read._listImageInfo.size(), 3u);
    EXPECT_EQ(read._listImageInfo[0].name.raw_value(), "MCU_CODE");
    EXPECT_EQ(read._listImageInfo[0].data.size(), 176u);
    EXPECT_TRUE(read._listImageInfo[0].check_failed);
    EXPECT_FALSE(read._listImageInfo[1].check_failed);
  }
  {
    // A chained signature with no readable code header at all.
    const testing::log_watch log;
    Bytes broken = fixture("single_code_v4.bin");
    broken[24] = 'M', broken[25] = 'C';
    broken[0] = 'X';
    const auto info = ReadImageFile::ImageInfo::parse(broken);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->check_failed);
    EXPECT_EQ(info->name.raw_value(), "UNKNOW");
    EXPECT_TRUE(log.saw("error: image_not_found UNKNOW()"));
  }
  {
    // Lengths that add up past 32 bits end the walk as invalid.
    Bytes huge = fixture("single_code_v4.bin");
    huge[24] = 'M', huge[25] = 'C';
    for (int i = 40; i < 44; ++i) huge[i] = 0xFF;  // _image_length 0xFFFFFFFF
    const auto info = ReadImageFile::ImageInfo::parse(huge);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->check_failed);
    EXPECT_EQ(info->name.raw_value(), "UNKNOW");
  }
  {
    // Chained pieces that cannot hold their own header would never move the reader: a header
    // cut short after "MC" (its lengths read as 0) and a whole header whose lengths are all 0.
    Bytes whole(48, 0);
    for (auto [at, b] : std::initializer_list<std::pair<int, std::uint8_t>>{{0, 0x50}, {1, 0x58}, {2, 0x41}, {3, 0x54}, {24, 0x4D}, {25, 0x43}})
      whole[at] = b;
    const std::pair<const char*, Bytes> rows[] = {
        {"28 bytes", testing::hex("50 58 41 54 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 4D 43 00 00")},
        {"48 bytes", whole}};
    for (const auto& [what, bytes] : rows) {
      SCOPED_TRACE(what);
      const testing::log_watch log;
      const ReadImageFile read(bytes, false);
      ASSERT_EQ(read._listImageInfo.size(), 1u);
      EXPECT_TRUE(read._listImageInfo[0].check_failed);
      EXPECT_EQ(read._listImageInfo[0].name.raw_value(), "UNKNOW");
      EXPECT_TRUE(log.saw("error: image_not_found UNKNOW()"));
      EXPECT_LT(log.texts().size(), 10u) << "one walk, a few lines";
    }
  }
  // Sound files carry no mark.
  for (const char* name : {"full_0x100010.bin", "full_two_fst.bin", "single_code_v5.bin", "mp_image.bin"})
    for (const auto& image : ReadImageFile(fixture(name), false)._listImageInfo) EXPECT_FALSE(image.check_failed) << name;
}

// One chained "MC" code image of a 48-byte header and `body` bytes, with the checksums its
// header promises (`sound`) or a front checksum that does not hold.
Bytes chained_piece(std::size_t body, bool sound) {
  Bytes piece(48 + body, 0x5A);
  std::fill_n(piece.begin(), 48, std::uint8_t{0});
  const char* magic = "PXAT";
  std::copy(magic, magic + 4, piece.begin());
  piece[4] = 48;  // _size
  piece[24] = 'M', piece[25] = 'C';
  for (int i = 0; i < 4; ++i) piece[40 + i] = static_cast<std::uint8_t>(body >> (8 * i));  // _image_length
  if (sound) return *ImageStruct::code_image_crc(piece, true, false);
  piece[14] = 0x12, piece[15] = 0x34;
  return piece;
}

// A chain is bounded by the largest flash the library knows (8 MiB), and a chain of failing
// pieces logs its first failure and a count, not a line per piece.
TEST(TarskImageInfo, AChainIsBoundedByTheFlashAndLogsItsFirstFailingPieceAndACount) {
  {
    Bytes chain;
    const Bytes bad = chained_piece(0, false);
    for (int i = 0; i < 2000; ++i) chain.insert(chain.end(), bad.begin(), bad.end());
    const testing::log_watch log;
    const auto info = ReadImageFile::ImageInfo::parse(chain);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->check_failed);
    EXPECT_EQ(info->name.raw_value(), "MCU_CODE");
    EXPECT_EQ(info->data.size(), 2000u * 48u);
    const auto lines = log.texts();
    EXPECT_EQ(lines.size(), 2u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("ReadBytes error :crc_error code_front_crc_old = 1234", 0), 0u) << lines[0];
    EXPECT_TRUE(log.saw("code image chain: 2000 of 2000 pieces failed their check, the first at offset 0"));
  }
  {
    // Nine sound pieces of 1 MiB each: the chain passes what a flash holds after the eighth.
    Bytes chain;
    const Bytes sound = chained_piece(0x100000 - 48, true);
    for (int i = 0; i < 9; ++i) chain.insert(chain.end(), sound.begin(), sound.end());
    const testing::log_watch log;
    const auto info = ReadImageFile::ImageInfo::parse(chain);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->check_failed);
    EXPECT_TRUE(log.saw("error: image_error code images chained past a flash of 8388608 bytes")) << log.texts().size();
    // Eight of them fit.
    chain.resize(8 * sound.size());
    const auto fits = ReadImageFile::ImageInfo::parse(chain);
    ASSERT_TRUE(fits);
    EXPECT_FALSE(fits->check_failed);
    EXPECT_EQ(fits->data.size(), 0x800000u);
  }
}

}  // namespace
}  // namespace tarsk
