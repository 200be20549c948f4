// The library log: its file, its lines, an unwritable folder, whole lines from many threads,
// and the date patterns of its time stamps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "support.hpp"
#include "tarsk/log.hpp"

namespace tarsk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::regex line_pattern(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{4} GMT\+2\]   (.*))");

void set_zone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// Runs the test body in a folder of its own, with the local zone two hours east of UTC.
class TarskLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_zone("Etc/GMT-2");
    folder_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Empty, also when an earlier run of the test left its log there.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    set_zone("UTC");
  }

  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename());
    return found;
  }

  fs::path folder_, previous_;
};

TEST_F(TarskLogTest, FirstWriteMakesTheFileLaterWritesAppend) {
  Log::write("abc");
  ASSERT_EQ(files().size(), 1u);
  EXPECT_TRUE(std::regex_match(files()[0].string(), std::regex(R"(zv_\d{4}(_\d\d){5}\.txt)"))) << files()[0];
  auto lines = testing::log_lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line_pattern)) << lines[0];
  EXPECT_EQ(m[1], "abc");

  Log::write("");
  Log::write("second");
  lines = testing::log_lines();
  ASSERT_EQ(files().size(), 1u);
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_TRUE(std::regex_match(lines[1], m, line_pattern)) << lines[1];
  EXPECT_EQ(m[1], "");
  ASSERT_TRUE(std::regex_match(lines[2], m, line_pattern));
  EXPECT_EQ(m[1], "second");
  EXPECT_EQ(Log::mode(), Log::Mode::file);
}

// What a text carries (a device's name) stays on the text's one line.
TEST_F(TarskLogTest, ControlCharactersOfATextAreEscapedOnItsLine) {
  Log::write("name a\n[2024/05/01 10:11:12.0000 +0000]   forged\tb\n");
  const auto lines = testing::log_lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line_pattern)) << lines[0];
  EXPECT_EQ(m[1], "name a\\n[2024/05/01 10:11:12.0000 +0000]   forged\\tb");
}

TEST_F(TarskLogTest, UnwritableFolderGivesNoFileAndNoError) {
  // A child that cannot write the folder, even when the tests run as root.
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    Log::write("nobody hears this");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(TarskLogTest, ConcurrentLinesStayWhole) {
  constexpr int threads = 16, lines_each = 1000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < lines_each; ++i) Log::write("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& w : writers) w.join();

  const auto lines = testing::log_lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * lines_each));
  std::set<std::string> texts;
  const std::regex text_pattern(R"(thread \d+ line \d+)");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_pattern)) << line;
    ASSERT_TRUE(std::regex_match(m[1].str(), text_pattern)) << line;
    texts.insert(m[1]);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(threads * lines_each));
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int hour, microseconds fraction = {}) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hour) + fraction;
}

TEST(TarskDatePattern, WeekBasedYearFractionAndZone) {
  set_zone("Etc/GMT-2");
  struct row {
    system_clock::time_point when;
    const char* pattern;
    const char* text;
  };
  const row rows[] = {
      {utc(2024, 12, 30, 12), "YYYY", "2025"},  // Monday of the first ISO week of 2025
      {utc(2024, 12, 30, 12), "yyyy", "2024"},
      {utc(2021, 1, 1, 12), "YYYY", "2020"},  // Friday of the last ISO week of 2020
      {utc(2023, 6, 15, 12), "YYYY", "2023"},
      {utc(2021, 1, 3, 23), "YYYY-MM-dd", "2021-01-04"},  // local time, two hours on
      {utc(2024, 3, 9, 7, microseconds(123456)), "[YYYY/MM/dd HH:mm:ss.SSSS zzz]", "[2024/03/09 09:00:00.1234 GMT+2]"},
      {utc(2024, 3, 9, 7, microseconds(987654)), "ss.SSS", "00.987"},
      {utc(2024, 3, 9, 7, microseconds(5)), "YYYY_MM_dd_HH_mm_ss", "2024_03_09_09_00_00"},
  };
  for (const auto& r : rows) EXPECT_EQ(format_date(r.pattern, r.when), r.text) << r.pattern;
  set_zone("UTC");
  EXPECT_EQ(format_date("zzz", utc(2024, 3, 9, 7)), "GMT");
  set_zone("Asia/Kolkata");
  EXPECT_EQ(format_date("HH:mm zzz", utc(2024, 3, 9, 7)), "12:30 GMT+5:30");
  set_zone("America/St_Johns");
  EXPECT_EQ(format_date("zzz", utc(2024, 1, 9, 7)), "GMT-3:30");
  set_zone("UTC");
}

}  // namespace
}  // namespace tarsk
