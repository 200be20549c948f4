// The device layer's logger registry.
#include "hardware_device/log_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hardware_device/adapter_logger.hpp"
#include "recording_logger.hpp"

namespace hardware_device {
namespace {

using testing::log_lines;
using testing::recording_logger;

// Drives the static LogManager through recording loggers, then through util::AdapterLogger with a
// real file, and ends with the two formatting helpers. The recording loggers append to line stores
// that the fixture also holds, so a test can still read the lines and the destruction count after
// the registry has let a logger go. The file tests use no fixture: constructing an AdapterLogger
// is enough to bring LogManager's lines into the file, which they read back and compare. The
// registry is shared by the whole process, so a logger has to be detached before the next test
// starts.
struct LogManagerTest : ::testing::Test {
  std::shared_ptr<log_lines> first = std::make_shared<log_lines>();
  std::shared_ptr<log_lines> second = std::make_shared<log_lines>();
  // Runs after a failed assertion too. A test that has already unregistered gets a second call
  // here, so unregistering must also work with nothing attached.
  void TearDown() override { LogManager::unregisterLogger(); }
};

TEST_F(LogManagerTest, LinesGoToTheAttachedLoggerByTheirSeverityOnly) {
  LogManager::log(LOG_SEVERITY_ERROR, "before %d\n", 1);
  LogManager::registerLogger(std::make_unique<recording_logger>(first), false);
  LogManager::log(0, "e %s\n", "x");
  LogManager::log(1, "w\n");
  LogManager::log(2, "%s", "");
  LogManager::log(3, "d %04x\n", 0x2a);
  // Severities outside 0 to 3 belong to no logger method, so neither 4 nor -1 may leave a line.
  LogManager::log(4, "dropped\n");
  LogManager::log(-1, "dropped\n");
  LogManager::unregisterLogger();
  LogManager::log(0, "after\n");
  EXPECT_EQ(first->all(), (std::vector<std::string>{"E:e x\n", "W:w\n", "I:", "D:d 002a\n"}));
  EXPECT_EQ(first->destroyed, 1);
}

TEST_F(LogManagerTest, AnEmptyLoggerChangesNothingAndASecondOneReplacesTheFirst) {
  LogManager::registerLogger(std::make_unique<recording_logger>(first), true);
  // The false passed with the null logger must leave the command switch on as well, which the
  // logCommand line below proves by still arriving.
  LogManager::registerLogger(nullptr, false);
  LogManager::log(0, "kept\n");
  LogManager::logCommand(LOG_SEVERITY_DEBUG, "cmd %s\n", {1});
  EXPECT_EQ(first->all(), (std::vector<std::string>{"E:kept\n", "D:cmd [1]\n"}));
  LogManager::registerLogger(std::make_unique<recording_logger>(second), false);
  EXPECT_EQ(first->destroyed, 1);
  LogManager::log(0, "second\n");
  EXPECT_EQ(first->all().size(), 2u);
  EXPECT_EQ(second->all(), (std::vector<std::string>{"E:second\n"}));
}

TEST_F(LogManagerTest, CommandsAreLoggedOnlyWhileTheSwitchIsOn) {
  LogManager::registerLogger(std::make_unique<recording_logger>(first), true);
  LogManager::logCommand(LOG_SEVERITY_DEBUG, "send %s\n", {0x10, 0xFF, 0x02});
  LogManager::logCommand(LOG_SEVERITY_INFO, "%s -> %s\n", {0xAB}, {});
  // The commands fill the %s places in order, in the form cmd2Str gives: {0xC0, 0x0D} becomes [c0,
  // d].
  LogManager::logCommand(LOG_SEVERITY_ERROR, "%s %s %s\n", {0}, {1, 2}, {0xC0, 0x0D});
  // With no command given the format is still expanded, so 100%% arrives as 100%.
  LogManager::logCommand(LOG_SEVERITY_WARNING, "plain 100%%\n");
  // Unregistering keeps the switch; a new logger without commands turns it off.
  LogManager::unregisterLogger();
  LogManager::registerLogger(std::make_unique<recording_logger>(second), false);
  LogManager::logCommand(LOG_SEVERITY_DEBUG, "send %s\n", {0x10, 0xFF, 0x02});
  LogManager::logCommand(LOG_SEVERITY_DEBUG, "plain\n");
  EXPECT_EQ(first->all(), (std::vector<std::string>{"D:send [10, ff, 2]\n", "I:[ab] -> []\n", "E:[0] [1, 2] [c0, d]\n",
                                                    "W:plain 100%\n"}));
  EXPECT_TRUE(second->all().empty());
}

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(AdapterLoggerFile, TheLastFlushWritesWhatWasLoggedAndTakesNoLineAfterIt) {
  const std::string path = ::testing::TempDir() + "adapter_logger_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  {
    util::AdapterLogger logger(path, false);
    LogManager::log(LOG_SEVERITY_ERROR, "first %d\n", 1);
    LogManager::log(LOG_SEVERITY_INFO, "second\n");
    logger.finish();
    // Read while the logger still exists, so the text must come from finish() and not from the
    // destructor.
    const std::string flushed = file_text(path);
    // "YYYY-MM-DD HH:MM:SS " then the severity padded to seven characters.
    ASSERT_EQ(flushed.size(), 20 + 16 + 20 + 15) << flushed;
    // Index 19 is the blank after the time. The first line takes 20 + 8 + 8 = 36 characters, so
    // the second line's blank is at 55.
    EXPECT_EQ(flushed.substr(19, 17), " Error   first 1\n");
    EXPECT_EQ(flushed.substr(20 + 16 + 19), " Info    second\n");
    LogManager::log(LOG_SEVERITY_ERROR, "after the end\n");
    logger.finish();
    EXPECT_EQ(file_text(path), flushed);
  }
  LogManager::log(LOG_SEVERITY_ERROR, "unregistered\n");
  EXPECT_EQ(file_text(path).find("after the end"), std::string::npos);
  EXPECT_EQ(file_text(path).find("unregistered"), std::string::npos);
  std::remove(path.c_str());
}

// A device's text (its name, as the headset's identity feature logs it) keeps to its line: the
// file of root's updater log folder gets one line a message, its control characters escaped as
// the suite's log shows them, and a message without a final line feed still ends its line.
TEST(AdapterLoggerFile, ADevicesTextStartsNoLineOfItsOwn) {
  const std::string path = ::testing::TempDir() + "adapter_logger_text_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  {
    util::AdapterLogger logger(path);
    LogManager::log(LOG_SEVERITY_INFO, "New name [%s]\n", "Desk\n2024-05-01 10:11:12 Error   forged\r\x1b[2J");
    LogManager::log(LOG_SEVERITY_WARNING, "no line feed");
    LogManager::log(LOG_SEVERITY_DEBUG, "two\nlines\n");
  }
  const std::string text = file_text(path);
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Cuts off the 20 characters of date and time. An unescaped line feed in the last message would
  // leave the five-character line "lines", where substr(20) throws std::out_of_range and fails the
  // test.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Info    New name [Desk\\n2024-05-01 10:11:12 Error   forged\\r\\x1b[2J]",
                       "Warning no line feed",
                       "Debug   two\\nlines",
                   }))
      << text;
  // getline gives the same last line with or without a final line feed, so that is checked
  // separately.
  EXPECT_EQ(text.back(), '\n');
  std::remove(path.c_str());
}

// What stands at the named path and is no file of the log's (a link to another file, a FIFO
// that no one reads) is neither followed nor waited on: nothing is written.
TEST(AdapterLoggerFile, ALinkOrAFifoAtThePathIsNotWritten) {
  const std::string base = ::testing::TempDir() + "adapter_logger_" + std::to_string(::getpid());
  const std::string target = base + ".target", link = base + ".link", fifo = base + ".fifo";
  // symlink and mkfifo fail with EEXIST on a name that is taken, so leftovers go first.
  for (const auto& p : {target, link, fifo}) std::remove(p.c_str());
  { std::ofstream(target) << "kept\n"; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {link, fifo}) {
    util::AdapterLogger logger(path);
    LogManager::log(LOG_SEVERITY_ERROR, "not written\n");
  }
  // The FIFO is not read back, because opening it for reading would block with no writer.
  EXPECT_EQ(file_text(target), "kept\n");
  for (const auto& p : {target, link, fifo}) std::remove(p.c_str());
}

TEST(cmd2Str, HexWithoutLeadingZeros) {
  EXPECT_EQ(LogManager::cmd2Str({}), "[]");
  EXPECT_EQ(LogManager::cmd2Str({0x10, 0xFF, 0x02}), "[10, ff, 2]");
  EXPECT_EQ(LogManager::cmd2Str({0}), "[0]");
}

int measured(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = _vscprintf(format, arguments);
  va_end(arguments);
  return length;
}

TEST(vscprintf, TheLengthOfTheFormattedText) {
  EXPECT_EQ(measured(""), 0);
  // The text is abc-0007: 3 + 1 + 4 = 8 characters, without a terminating null.
  EXPECT_EQ(measured("%s-%04x", "abc", 7), 8);
}

}  // namespace
}  // namespace hardware_device
