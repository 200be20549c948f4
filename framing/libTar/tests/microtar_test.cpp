// The tar records' writing side, read back by GNU tar, and the status texts.
#include <gtest/gtest.h>

#include <cstring>

#include "common/testing/cadro_root_test.h"
#include "microtar.h"

namespace {

using hvx::testing::run_command;

// Writes an archive through the mtar calls, has the system's tar list and extract it, then reads
// it back through the same mtar_t, so the writer is checked by an outside program as well as by
// its own reader. The fixture supplies the root() folder for that archive; the status and memory
// tests touch no files and use plain TEST.
class MicrotarTest : public hvx::testing::cadro_root_test {};

TEST_F(MicrotarTest, written_archives_list_and_extract_with_gnu_tar) {
  std::string path = (root() / "written.tar").string();
  mtar_t tar;
  ASSERT_EQ(mtar_open(&tar, path.c_str(), "w"), MTAR_ESUCCESS);
  ASSERT_EQ(mtar_write_dir_header(&tar, "folder/"), MTAR_ESUCCESS);
  const char text[] = "seven b";
  ASSERT_EQ(mtar_write_file_header(&tar, "folder/file.txt", 7), MTAR_ESUCCESS);
  // The 7 announced bytes may arrive in parts. The folder's header takes bytes 0 to 511, the
  // file's 512 to 1023, and the data start at 1024; padding comes only once 3 + 4 bytes are in.
  ASSERT_EQ(mtar_write_data(&tar, text, 3), MTAR_ESUCCESS);
  ASSERT_EQ(mtar_write_data(&tar, text + 3, 4), MTAR_ESUCCESS);
  EXPECT_EQ(tar.pos, 1536u);  // padded to the record after the last byte
  // More data than the header announced would corrupt the archive.
  EXPECT_EQ(mtar_write_data(&tar, text, 1), MTAR_EWRITEFAIL);
  ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
  ASSERT_EQ(mtar_close(&tar), MTAR_ESUCCESS);

  auto listing = run_command("tar -tvf '" + path + "' 2>&1");
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("drwxrwxr-x 0/0"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("-rw-rw-r-- 0/0               7 1970-01-01 00:00 folder/file.txt"), std::string::npos)
      << listing.output;
  auto content = run_command("tar -xOf '" + path + "' folder/file.txt");
  EXPECT_EQ(content.status, 0);
  EXPECT_EQ(content.output, "seven b");

  // And back through the reader.
  ASSERT_EQ(mtar_open(&tar, path.c_str(), "r"), MTAR_ESUCCESS);
  mtar_header_t h;
  ASSERT_EQ(mtar_find(&tar, "folder/file.txt", &h), MTAR_ESUCCESS);
  EXPECT_EQ(h.mode, 0664u);
  EXPECT_EQ(h.type, '0');
  // The eighth byte stays zero and ends the string for the comparison below.
  char data[8] = {};
  ASSERT_EQ(mtar_read_data(&tar, data, 7), MTAR_ESUCCESS);
  EXPECT_STREQ(data, "seven b");
  EXPECT_EQ(tar.pos, 512u);  // back at the entry's header
  EXPECT_EQ(mtar_find(&tar, "absent", nullptr), MTAR_ENOTFOUND);
  mtar_close(&tar);
}

TEST(MicrotarStatusTest, every_status_has_its_text) {
  // -9 and 1 lie just outside the defined codes on either side and share the fallback text.
  const std::pair<int, const char*> table[] = {
      {0, "success"},        {-1, "failure"},     {-2, "could not open"}, {-3, "could not read"},
      {-4, "could not write"}, {-5, "could not seek"}, {-6, "bad checksum"},   {-7, "null record"},
      {-8, "file not found"}, {-9, "unknown error"}, {1, "unknown error"},
  };
  for (auto [code, text] : table) EXPECT_STREQ(mtar_strerror(code), text) << code;
}

TEST(MicrotarStatusTest, memory_reads_stay_within_the_bytes) {
  std::uint8_t bytes[1024] = {};
  mtar_memory_t memory{bytes, sizeof bytes};
  mtar_t tar;
  mtar_open_memory(&tar, &memory);
  mtar_header_t h;
  EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENULLRECORD);
  // Only 24 of the 1024 bytes follow position 1000, too few for a 512-byte header.
  ASSERT_EQ(mtar_seek(&tar, 1000), MTAR_ESUCCESS);
  EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EREADFAIL);
  EXPECT_EQ(tar.pos, 1512u);  // the position moves even when the read fails
  // Closing an in-memory archive reports failure, so its status can't be treated as an error
  // there.
  EXPECT_EQ(mtar_close(&tar), MTAR_EFAILURE);
}

}  // namespace
