// File helpers against the real file system, with their log lines.
#include "common/util/files.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::read_file;
using hvx::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace util = hvx::util;

class files_test : public cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    log_ = std::make_unique<log_capture>(root() / "logs");
  }
  void TearDown() override {
    log_.reset();
    cadro_root_test::TearDown();
  }
  std::vector<std::string> messages() { return log_->messages(); }
  std::unique_ptr<log_capture> log_;
};

TEST_F(files_test, file_write_creates_folders_and_leaves_no_temporary_file) {
  auto target = root() / "a" / "b" / "settings.json";
  ASSERT_TRUE(util::file::write(target, "{}"));
  ASSERT_TRUE(util::file::write(target, "{\"x\": 1}"));
  EXPECT_EQ(read_file(target), "{\"x\": 1}");
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(target.parent_path())) names.push_back(e.path().filename());
  EXPECT_THAT(names, ElementsAre("settings.json"));
}

TEST_F(files_test, bin_read_and_bin_write_round_trip_binary_data) {
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(util::bin_write(root() / "deep" / "f.bin", bytes));
  EXPECT_EQ(util::bin_read(root() / "deep" / "f.bin"), bytes);
  write_file(root() / "empty", "");
  EXPECT_EQ(util::bin_read(root() / "empty"), "");
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(files_test, bin_read_of_a_missing_file_logs_twice) {
  auto missing = root() / "missing";
  EXPECT_EQ(util::bin_read(missing), "");
  auto lines = log_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 6), "Info  ");
  EXPECT_EQ(lines[1].substr(0, 6), "Warn  ");
  EXPECT_THAT(messages(), ElementsAre("Could not open file \"" + missing.string() + "\" with mode \"rb\", err=2",
                                      "Failed to bin_read '" + missing.string() +
                                          "': file not found or inaccessible. errno: 2"));
}

TEST_F(files_test, bin_write_into_a_folder_that_cannot_exist_fails) {
  write_file(root() / "plain", "x");
  EXPECT_FALSE(util::bin_write(root() / "plain" / "child", "y"));
  EXPECT_THAT(messages().back(), "Failed to bin_write '" + (root() / "plain" / "child").string() + "'");
}

TEST_F(files_test, rename_keeps_both_files_without_overwrite_and_replaces_with_it) {
  write_file(root() / "src", "new");
  write_file(root() / "dst", "old");
  EXPECT_FALSE(util::fs::rename(root() / "src", root() / "dst", false));
  EXPECT_EQ(read_file(root() / "src"), "new");
  EXPECT_EQ(read_file(root() / "dst"), "old");
  EXPECT_THAT(messages(), ElementsAre("fs::copy rename [" + (root() / "src").string() + "] [" +
                                      (root() / "dst").string() + "] [destination file already exists]"));
  EXPECT_TRUE(util::fs::rename(root() / "src", root() / "dst", true));
  EXPECT_EQ(read_file(root() / "dst"), "new");
  EXPECT_FALSE(std::filesystem::exists(root() / "src"));
  EXPECT_TRUE(util::fs::rename(root() / "dst", root() / "sub" / "moved", false));
  EXPECT_EQ(read_file(root() / "sub" / "moved"), "new");
}

TEST_F(files_test, filesystem_wrappers_report_failures_without_throwing) {
  EXPECT_FALSE(util::fs::remove(root() / "missing"));
  EXPECT_THAT(messages(), IsEmpty());  // nothing to remove is not an error

  EXPECT_EQ(util::fs::size(root() / "missing"), static_cast<std::uintmax_t>(-1));
  EXPECT_THAT(messages().back(), HasSubstr("fs::size failure [" + (root() / "missing").string() + "] ["));

  write_file(root() / "dir" / "file", "12345");
  EXPECT_EQ(util::fs::size(root() / "dir" / "file"), 5u);
  EXPECT_TRUE(util::fs::is_directory(root() / "dir"));
  EXPECT_TRUE(util::fs::is_regular_file(root() / "dir" / "file"));
  EXPECT_TRUE(util::fs::exists(root() / "dir"));
  EXPECT_FALSE(util::fs::exists(root() / "nothing"));

  EXPECT_FALSE(util::fs::remove(root() / "dir"));  // not empty
  EXPECT_THAT(messages().back(), HasSubstr("fs::remove failure [" + (root() / "dir").string() + "]"));
  EXPECT_TRUE(util::fs::copy(root() / "dir" / "file", root() / "copy" / "file"));
  EXPECT_EQ(read_file(root() / "copy" / "file"), "12345");
  EXPECT_FALSE(util::fs::copy(root() / "nothing", root() / "copy" / "file"));
  EXPECT_THAT(messages().back(), HasSubstr("fs::copy failure ["));
  EXPECT_TRUE(util::fs::remove_all(root() / "dir"));
  EXPECT_FALSE(util::fs::exists(root() / "dir"));
  EXPECT_TRUE(util::fs::create_directories(root() / "x" / "y"));
  EXPECT_FALSE(util::fs::create_directories(root() / "x" / "y"));  // already there

  EXPECT_FALSE(util::fs::permissions(root() / "nothing", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add));
  EXPECT_THAT(messages().back(), HasSubstr("fs::permissions failure [" + (root() / "nothing").string() + "] [1c0] ["));
}

}  // namespace
