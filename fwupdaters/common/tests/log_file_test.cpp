// The updaters' and firmware libraries' log file, opened by the path they were given.
#include "fwupdaters/common/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Tries util::append_to_log_file and util::open_log_stream on real entries in a temporary folder
// that SetUp makes and TearDown removes for each test. One test plants a different entry at the
// same path for each table row, then compares the result, errno and the text left behind. The
// other opens a stream with true over an old file and expects the old text gone. A neighbouring
// file with known text shows whether a write went through a link.
std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct LogFileTest : ::testing::Test {
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the pattern needs to be a writable
    // string ending in them.
    std::string pattern = (fs::temp_directory_path() / "fwu-log-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    std::ofstream(folder / "other") << "another file's text\n";
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

// What stands at the path decides: a regular file (or none) is appended to, anything else is
// neither written, followed nor waited on, and what a link names stays as it was.
TEST_F(LogFileTest, OnlyARegularFileIsWrittenAndNoLinkIsFollowed) {
  struct row {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool written;
    int error;
  } rows[] = {
      {"nothing", [](const fs::path&) {}, true, 0},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "before\n"; }, true, 0},
      {"a link to another file", [this](const fs::path& p) { fs::create_symlink(folder / "other", p); }, false, ELOOP},
      {"a dangling link", [this](const fs::path& p) { fs::create_symlink(folder / "nowhere", p); }, false, ELOOP},
      {"a FIFO no one reads", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, ENXIO},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false, EISDIR},
  };
  for (const auto& r : rows) {
    const fs::path path = folder / "run.log";
    // Removing a symbolic link leaves its target alone, so "other" survives from row to row.
    fs::remove_all(path);
    r.plant(path);
    // symlink_status does not follow a link, and the check keeps text_of away from the FIFO, where
    // opening for reading would block.
    const std::string before = fs::is_regular_file(fs::symlink_status(path)) ? text_of(path) : "";
    // Cleared so that an errno left by planting cannot pass for the call's own.
    errno = 0;
    EXPECT_EQ(util::append_to_log_file(path.c_str(), "a line\n"), r.written) << r.name;
    if (r.written) {
      EXPECT_EQ(text_of(path), before + "a line\n") << r.name;
    } else {
      EXPECT_EQ(errno, r.error) << r.name;
    }
    EXPECT_EQ(text_of(folder / "other"), "another file's text\n") << r.name;
    EXPECT_FALSE(fs::exists(folder / "nowhere")) << r.name;
  }
}

TEST_F(LogFileTest, AStreamEmptiedFirstHoldsOnlyWhatThisRunWrites) {
  const fs::path path = folder / "run.log";
  std::ofstream(path) << "an earlier run's\n";
  std::FILE* file = util::open_log_stream(path.c_str(), true);
  ASSERT_NE(file, nullptr);
  std::fputs("this run's\n", file);
  std::fclose(file);
  EXPECT_EQ(text_of(path), "this run's\n");
  EXPECT_EQ(util::open_log_stream((folder / "missing" / "run.log").c_str()), nullptr);
}

}  // namespace
