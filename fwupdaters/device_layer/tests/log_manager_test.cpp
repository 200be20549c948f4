// The device layer's logger registry.
#include "hardware_device/log_manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hardware_device/adapter_logger.hpp"
#include "recording_logger.hpp"

namespace hardware_device {
namespace {

using testing::log_lines;
using testing::recording_logger;

struct LogManagerTest : ::testing::Test {
  std::shared_ptr<log_lines> first = std::make_shared<log_lines>();
  std::shared_ptr<log_lines> second = std::make_shared<log_lines>();
  void TearDown() override { LogManager::unregisterLogger(); }
};

TEST_F(LogManagerTest, LinesGoToTheAttachedLoggerByTheirSeverityOnly) {
  LogManager::log(LOG_SEVERITY_ERROR, "before %d\n", 1);
  LogManager::registerLogger(std::make_unique<recording_logger>(first), false);
  LogManager::log(0, "e %s\n", "x");
  LogManager::log(1, "w\n");
  LogManager::log(2, "%s", "");
  LogManager::log(3, "d %04x\n", 0x2a);
  LogManager::log(4, "dropped\n");
  LogManager::log(-1, "dropped\n");
  LogManager::unregisterLogger();
  LogManager::log(0, "after\n");
  EXPECT_EQ(first->all(), (std::vector<std::string>{"E:e x\n", "W:w\n", "I:", "D:d 002a\n"}));
  EXPECT_EQ(first->destroyed, 1);
}

TEST_F(LogManagerTest, AnEmptyLoggerChangesNothingAndASecondOneReplacesTheFirst) {
  LogManager::registerLogger(std::make_unique<recording_logger>(first), true);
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
  LogManager::logCommand(LOG_SEVERITY_ERROR, "%s %s %s\n", {0}, {1, 2}, {0xC0, 0x0D});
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
    const std::string flushed = file_text(path);
    // "YYYY-MM-DD HH:MM:SS " then the severity padded to seven characters.
    ASSERT_EQ(flushed.size(), 20 + 16 + 20 + 15) << flushed;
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
  EXPECT_EQ(measured("%s-%04x", "abc", 7), 8);
}

}  // namespace
}  // namespace hardware_device
