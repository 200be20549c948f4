// The debug log's file, its hex dumps, its levels and the events they raise.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "state.h"

namespace quenzal {
namespace {

std::vector<std::pair<int, std::string>> events;
void record(int code, const void* data) { events.emplace_back(code, data ? static_cast<const char*>(data) : ""); }

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenzal-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    ASSERT_EQ(getcwd(m_previous, sizeof m_previous), m_previous);
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    events.clear();
  }
  void TearDown() override {
    state().sink = nullptr;
    close_debug_log();
    EXPECT_EQ(chdir(m_previous), 0);
    std::system(("rm -rf " + m_folder).c_str());
  }
  std::string log_text() {
    DIR* dir = opendir(m_folder.c_str());
    std::string name;
    while (auto* e = readdir(dir))
      if (std::string(e->d_name).rfind("OTAULog_", 0) == 0) name = e->d_name;
    closedir(dir);
    EXPECT_EQ(name.size(), std::string("OTAULog_20261228011500").size()) << name;
    std::ifstream in(m_folder + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string m_folder;
  char m_previous[4096];
};

TEST_F(DebugLog, AnEightyByteDumpWritesTheFirstFiftyInLowerCaseHexWithoutLeadingZeros) {
  std::vector<std::uint8_t> bytes(80);
  for (int i = 0; i < 80; ++i) bytes[i] = static_cast<std::uint8_t>(i + 0xA);
  open_debug_log();
  debug_dump(4, bytes.data(), bytes.size());
  close_debug_log();
  const std::string text = log_text();
  const auto dump = text.substr(text.find(" : ") + 3);
  std::string wanted;
  for (int i = 0; i < 50; ++i) {
    char piece[4];
    std::snprintf(piece, sizeof piece, "%x ", i + 0xA);
    wanted += piece;
  }
  EXPECT_EQ(dump, wanted + "\n");
  EXPECT_EQ(dump.substr(0, 6), "a b c ");
}

TEST_F(DebugLog, LevelsDecideBetweenTheFileAndTheEvents) {
  state().sink = record;
  open_debug_log();
  struct row {
    int level;
    const char* text;
    bool in_file;
    int event;
  } rows[] = {{1, "driver line", true, -1}, {5, "transport line", true, -1}, {6, "not written", false, -1},
              {7, "Headset :: v01.02.03.04", false, 1013}, {8, "\x2a", false, 1}, {9, "Erasing SQIF", false, 1014}};
  for (const auto& r : rows) debug_log(r.level, r.text);
  close_debug_log();
  const std::string text = log_text();
  std::vector<std::pair<int, std::string>> wanted;
  for (const auto& r : rows) {
    EXPECT_EQ(text.find(r.text) != std::string::npos, r.in_file) << r.text;
    if (r.event >= 0) wanted.emplace_back(r.event, r.text);
  }
  EXPECT_EQ(events, wanted);
  EXPECT_NE(text.find(" : driver line\n"), std::string::npos);
}

// A headset's text in a line (its name, a version it reports) keeps to that line, its control
// characters escaped as the suite's log shows them.
TEST_F(DebugLog, ADevicesTextStartsNoLineOfItsOwn) {
  open_debug_log();
  debug_log(1, "Headset name: Desk\n20260101000000 : forged\x1b[2J");
  close_debug_log();
  const std::string text = log_text();
  EXPECT_EQ(text.substr(text.find(" : ")), " : Headset name: Desk\\n20260101000000 : forged\\x1b[2J\n");
}

TEST_F(DebugLog, WithoutASinkRaisingAnEventDoesNothing) {
  state().sink = nullptr;
  raise_event(1013, "text");
  EXPECT_TRUE(events.empty());
}

TEST(SyncIdentifier, IsTheMd5OfTheImageZeroPaddedTo1024Bytes) {
  // md5 of 1,024 zero bytes: 0f343b0931126a20f133d67c2b018a3b
  std::vector<std::uint8_t> zeros(1024, 0);
  std::uint8_t id[4];
  compute_sync_id(zeros.data(), id);
  EXPECT_EQ(std::vector<std::uint8_t>(id, id + 4), (std::vector<std::uint8_t>{0x0f, 0x34, 0x3b, 0x09}));
}

}  // namespace
}  // namespace quenzal
