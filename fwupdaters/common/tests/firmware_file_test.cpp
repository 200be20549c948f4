// The firmware file reader: a regular file read whole, anything else refused with its reason.
#include "fwupdaters/common/firmware_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class FirmwareFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("fwu_firmware_file_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  fs::path folder;
};

TEST_F(FirmwareFile, ReadsEveryByteOfARegularFile) {
  const std::string bytes("\x00\x01\xFF\x10", 4);
  std::vector<std::uint8_t> data{9, 9};
  util::firmware_file_failure why = util::firmware_file_failure::read;
  ASSERT_TRUE(util::read_firmware_file(write("fw.bin", bytes), data, util::firmware_file_limit, &why));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x01, 0xFF, 0x10}));
  EXPECT_EQ(why, util::firmware_file_failure::none);

  ASSERT_TRUE(util::read_firmware_file(write("empty.bin", ""), data));
  EXPECT_TRUE(data.empty());
}

TEST_F(FirmwareFile, RefusesWhatIsNoRegularFileOrTooLarge) {
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder / "Updates" / "sub");
  struct refusal {
    std::string path;
    std::uint64_t limit;
    util::firmware_file_failure why;
    int error_number;
  };
  const refusal cases[] = {
      {(folder / "Updates" / "sub").string(), util::firmware_file_limit, util::firmware_file_failure::not_regular, EISDIR},
      // Opened without blocking, though no writer ever comes.
      {fifo, util::firmware_file_limit, util::firmware_file_failure::not_regular, EINVAL},
      {"/dev/zero", util::firmware_file_limit, util::firmware_file_failure::not_regular, EINVAL},
      {(folder / "missing.bin").string(), util::firmware_file_limit, util::firmware_file_failure::open, ENOENT},
      {write("five.bin", "12345"), 4, util::firmware_file_failure::too_large, EFBIG},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data{1};
    util::firmware_file_failure why = util::firmware_file_failure::none;
    errno = 0;
    EXPECT_FALSE(util::read_firmware_file(c.path, data, c.limit, &why)) << c.path;
    EXPECT_EQ(errno, c.error_number) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_TRUE(data.empty()) << c.path;
  }
  std::vector<std::uint8_t> data;
  EXPECT_TRUE(util::read_firmware_file(write("four.bin", "1234"), data, 4));
}

TEST_F(FirmwareFile, ReadsPiecesAndNoticesAFileThatShrank) {
  const std::string path = write("fw.bin", "abcdefgh");
  util::firmware_file file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(file.size(), 8u);
  std::uint8_t piece[3] = {};
  ASSERT_TRUE(file.read_at(5, piece, 3));
  EXPECT_EQ(std::string(piece, piece + 3), "fgh");
  // Cut after the size was taken: the bytes the size promised are not there.
  ASSERT_EQ(::truncate(path.c_str(), 4), 0);
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(file.read_all(data));
  EXPECT_EQ(file.failure(), util::firmware_file_failure::read);
  EXPECT_TRUE(data.empty());
}

}  // namespace
