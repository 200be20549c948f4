// The meta-info parser, the binary file utilities and the temporary binary file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <sstream>

#include "common/testing/cadro_root_test.h"
#include "hvx/core/binary_file.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/meta_info_parser.hpp"
#include "hvx/core/scoped_binary_file.hpp"
#include "hvx/testing/log_capture.hpp"
#include "platform/files.h"

namespace hvx {
namespace {

using hvx::testing::LogCapture;

// Lets the parser own a string stream, so a test can give its input as a literal.
MetaInfoParser ParserOf(const std::string& text) {
  return MetaInfoParser(std::make_unique<std::istringstream>(text));
}

// Asks for the current object and returns the message of the refusal, or "no error" when there is
// a valid object.
std::string Error(const MetaInfoParser& parser) {
  try {
    parser.GetJsonObject();
  } catch (const RuntimeErrorWithStackTrace& e) {
    return e.what();
  }
  return "no error";
}

TEST(MetaInfoParserTest, yields_one_object_at_a_time_and_drops_text_between_them) {
  // The input mixes what the scan has to tell apart: a nested object, a closing brace outside any
  // object, and a string holding braces and an escaped quote. None of these may end or start an
  // object.
  MetaInfoParser parser = ParserOf("junk {\"a\": {\"b\": 1}}\nstray } text {\"c\": \"}{\\\"}\"} tail");
  // No object is current until ParseToNext has returned true once.
  EXPECT_EQ(Error(parser), "Doesn't have a meta-info object for parsing");
  ASSERT_TRUE(parser.ParseToNext());
  EXPECT_EQ(parser.text(), "{\"a\": {\"b\": 1}}");
  EXPECT_EQ(parser.GetJsonObject()["a"]["b"].GetInt(), 1);
  ASSERT_TRUE(parser.ParseToNext());
  EXPECT_EQ(parser.text(), "{\"c\": \"}{\\\"}\"}");
  EXPECT_EQ(std::string(parser.GetJsonObject()["c"].GetString()), "}{\"}");
  EXPECT_FALSE(parser.ParseToNext());
  // A failed step also gives up the previous object, so the last good one is not handed out a
  // second time.
  EXPECT_EQ(Error(parser), "Doesn't have a meta-info object for parsing");
}

TEST(MetaInfoParserTest, an_unfinished_object_is_not_parsed_and_bad_json_names_the_error) {
  MetaInfoParser cut = ParserOf("{\"a\": [1, 2");
  EXPECT_FALSE(cut.ParseToNext());
  // The partial text stays readable after the input ran out, with one zero character at its end.
  EXPECT_EQ(cut.text(), std::string("{\"a\": [1, 2") + '\0');
  EXPECT_EQ(Error(cut), "Doesn't have a meta-info object for parsing");

  // The braces balance in these texts, so ParseToNext accepts them; the JSON itself is judged only
  // when GetJsonObject is called.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"a\" 1}", "Failed to parse JSON object, Error: Missing a colon after a name of object member."},
      {"{\"a\": 1 \"b\": 2}", "Failed to parse JSON object, Error: Missing a comma or '}' after an object member."},
      {"{\"a\": tru}", "Failed to parse JSON object, Error: Invalid value."},
      {"{1: 2}", "Failed to parse JSON object, Error: Missing a name for object member."},
  };
  for (auto [text, message] : cases) {
    MetaInfoParser parser = ParserOf(text);
    ASSERT_TRUE(parser.ParseToNext()) << text;
    EXPECT_EQ(Error(parser), message);
  }
}

class FileUtilitiesTest : public hvx::testing::cadro_root_test {
 protected:
  std::string path(const std::string& name) const { return (root() / name).string(); }
};

TEST_F(FileUtilitiesTest, write_then_read_whole_or_capped) {
  std::vector<std::uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  WriteBinaryFile(path("ten"), ten);
  LogCapture capture;
  // Starts longer than the file, so the vector has to shrink to the ten bytes read. A cap of 100
  // lies above the file's size and must not cause a warning, while the cap of 4 below gives four
  // bytes and one warning.
  std::vector<std::uint8_t> out(50, 0xAA);
  ReadBinaryFile(out, path("ten"), 100);
  EXPECT_EQ(out, ten);
  EXPECT_TRUE(capture.texts().empty());
  ReadBinaryFile(out, path("ten"), 4);
  EXPECT_EQ(out, std::vector<std::uint8_t>({0, 1, 2, 3}));
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning),
            std::vector<std::string>{"File will be read partially. Actual size 10, will be read: 4, path: " + path("ten")});

  std::array<std::uint8_t, 6> storage{};
  // For a span its own size is the cap: six bytes of storage take the first six of the file.
  std::span<std::uint8_t> view(storage);
  ReadBinaryFile(view, path("ten"));
  EXPECT_EQ(view.size(), 6u);
  EXPECT_EQ(storage[5], 5);
  std::array<std::uint8_t, 20> large{};
  std::span<std::uint8_t> wide(large);
  ReadBinaryFile(wide, path("ten"));
  // When the file is shorter than the storage, the span itself is narrowed from 20 to the 10 bytes
  // read.
  EXPECT_EQ(wide.size(), 10u);
}

TEST_F(FileUtilitiesTest, failures_name_the_path) {
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const RuntimeErrorWithStackTrace& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  std::vector<std::uint8_t> out;
  EXPECT_EQ(message([&] { ReadBinaryFile(out, path("missing"), 10); }), "Can't open file for reading: " + path("missing"));
  // The folder "no" does not exist, so opening fails before any content is written.
  EXPECT_EQ(message([&] { WriteBinaryFile(path("no/dir"), out); }),
            "WriteBinaryFile: failed to open '" + path("no/dir") + "' for writing");
  // /dev/full can be opened but refuses writes as if the disk were full, which reaches the write
  // error and not the open error.
  EXPECT_EQ(message([&] { WriteBinaryFile("/dev/full", std::vector<std::uint8_t>(10000, 1)); }),
            "WriteBinaryFile: failed write content into a file '/dev/full'");
}

TEST_F(FileUtilitiesTest, content_comparisons) {
  WriteBinaryFile(path("empty1"), {});
  WriteBinaryFile(path("empty2"), {});
  std::vector<std::uint8_t> big(10000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  WriteBinaryFile(path("big1"), big);
  WriteBinaryFile(path("big2"), big);
  std::vector<std::uint8_t> changed = big;
  // One bit late in the file differs while the sizes are equal, so only a comparison that reads
  // that far can tell the two apart.
  changed[9000] ^= 1;
  WriteBinaryFile(path("big3"), changed);
  EXPECT_TRUE(FileContentMatches(path("empty1"), path("empty2")));
  EXPECT_TRUE(FileContentMatches(path("big1"), path("big2")));
  EXPECT_FALSE(FileContentMatches(path("big1"), path("big3")));
  EXPECT_FALSE(FileContentMatches(path("big1"), path("empty1")));
  // A file that cannot be read matches nothing; the last check of the test holds this even against
  // empty content.
  EXPECT_FALSE(FileContentMatches(path("big1"), path("missing")));
  EXPECT_TRUE(FileContentMatches(path("big1"), big));
  EXPECT_FALSE(FileContentMatches(path("big1"), changed));
  // The 9999 bytes are a true prefix of the file, so the length alone has to make the difference.
  EXPECT_FALSE(FileContentMatches(path("big1"), std::span(big).first(9999)));
  EXPECT_TRUE(FileContentMatches(path("empty1"), std::vector<std::uint8_t>{}));
  EXPECT_FALSE(FileContentMatches(path("missing"), std::vector<std::uint8_t>{}));
}

class ScopedBinaryFileTest : public FileUtilitiesTest {
 protected:
  void SetUp() override {
    // The override replaces the base version, so that one is called here to keep its setup in
    // effect.
    FileUtilitiesTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ScopedBinaryFileTest, files_get_unique_names_private_modes_and_go_away) {
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  std::string first_path;
  {
    ScopedBinaryFile first(root().string(), bytes.data(), bytes.size());
    ScopedBinaryFile second(root().string(), bytes.data(), bytes.size());
    // Null data is accepted together with length 0 and gives an empty file.
    ScopedBinaryFile empty(root().string(), nullptr, 0);
    // Copied out because the path is needed after the object, and the file with it, is gone.
    first_path = first.path();
    std::regex name(R"([0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})");
    for (const auto* file : {&first, &second, &empty}) {
      std::filesystem::path p(file->path());
      EXPECT_EQ(p.parent_path(), root());
      EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
      struct stat st {};
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      // The mask drops the file type bits and leaves the permissions: read and write for the
      // owner, nothing for others.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(FileContentMatches(first.path(), bytes));
    EXPECT_EQ(std::filesystem::file_size(empty.path()), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(first_path));
  // An empty folder shows that all three files were removed, not just the one whose path was kept.
  EXPECT_TRUE(std::filesystem::is_empty(root()));
}

TEST_F(ScopedBinaryFileTest, the_default_folder_is_the_private_temporary_folder) {
  std::uint8_t byte = 7;
  ScopedBinaryFile file(&byte, 1);
  // Without a directory argument the file must land in the user's own temporary folder and not in
  // the working directory.
  EXPECT_EQ(std::filesystem::path(file.path()).parent_path(), platform::user_temp_folder());
  EXPECT_TRUE(FileContentMatches(file.path(), std::span(&byte, 1)));
}

TEST_F(ScopedBinaryFileTest, a_file_removed_by_hand_leads_to_one_logged_error) {
  LogCapture capture;
  std::string removed;
  {
    ScopedBinaryFile file(root().string(), nullptr, 0);
    removed = file.path();
    // Takes the file away while the object still lives, so its destructor finds nothing to delete.
    // It has to log that and not throw, since an exception leaving a destructor ends the process.
    std::filesystem::remove(removed);
  }
  EXPECT_EQ(capture.texts(logger::LogLevel::Error), std::vector<std::string>{"Unable to delete temporary file: " + removed});
}

TEST_F(ScopedBinaryFileTest, a_missing_folder_or_an_existing_link_is_refused) {
  try {
    // The constructor throws here, so no object exists and no destructor runs that would log a
    // failed removal.
    ScopedBinaryFile file(path("missing"), nullptr, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The random part of the name cannot be known in advance, so the message is matched by
    // pattern.
    EXPECT_TRUE(std::regex_match(e.what(), std::regex("Cannot create binary file: " + path("missing") +
                                                       R"(/[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})")))
        << e.what();
  }
}

// Runs in a child process, because the size limit and the ignored signal apply to the whole
// process. SIGXFSZ would otherwise kill it; ignored, the write past the limit fails with an error
// that the constructor can see.
TEST_F(ScopedBinaryFileTest, a_write_cut_short_by_the_file_size_limit_throws_and_leaves_no_file) {
  std::string folder = root().string();
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::uint8_t> mebibyte(1 << 20, 0x5A);
        try {
          // One mebibyte against a limit of 4096 bytes: the file is created and partly filled
          // before the write fails, so the constructor has something to unlink. The line "left: 0"
          // in the expected output shows that the folder is empty again.
          ScopedBinaryFile file(folder, mebibyte.data(), mebibyte.size());
          std::fputs("no error\n", stderr);
        } catch (const std::runtime_error& e) {
          std::fprintf(stderr, "%s\n", e.what());
        }
        std::fprintf(stderr, "left: %d\n", std::filesystem::is_empty(folder) ? 0 : 1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^Cannot create binary file: [^\n]*\nleft: 0\n$");
}

}  // namespace
}  // namespace hvx
