// The library's log callback and its standard-output writer.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace hvx::devices::uvc::testing {
namespace {

using util::logging::log_level;

// Log macros are sent through the one installed callback, first with none set, then with a
// recorder, then with the standard-output writer; string formatting and hex dumps are checked
// last. The callback is shared by the whole process, so a test that installs one must remove it or
// later tests would log into it.
TEST(logging, is_silent_without_a_callback_and_forwards_with_one) {
  util::logging::set_log_callback({});
  UVC_LOG_ERROR("hvx.uvc.test", "nobody hears %d", 1);  // must not crash

  log_recorder log;
  UVC_LOG_ERROR("hvx.uvc.test", "e %d", 4);
  UVC_LOG_WARNING("hvx.uvc.test", "w %s", "x");
  UVC_LOG_INFO("hvx.uvc.test", "i");
  UVC_LOG_DEBUG("hvx.uvc.test", "d");
  // The value 10 prints as "0a": hh limits it to one byte and 02 pads it.
  UVC_LOG_TRACE("hvx.uvc.other", "t %02hhx", static_cast<unsigned char>(10));
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0].level, log_level::error);
  EXPECT_EQ(log.lines[0].message, "e 4");
  EXPECT_EQ(log.lines[1].level, log_level::warning);
  EXPECT_EQ(log.lines[2].level, log_level::info);
  EXPECT_EQ(log.lines[3].level, log_level::debug);
  EXPECT_EQ(log.lines[4].level, log_level::trace);
  EXPECT_EQ(log.lines[4].category, "hvx.uvc.other");
  EXPECT_EQ(log.lines[4].message, "t 0a");
}

TEST(logging, stdout_writer_prints_time_level_and_category) {
  ::testing::internal::CaptureStdout();
  util::logging::setup_stdout_logging();
  UVC_LOG_ERROR("hvx.uvc.test", "bad %d", 7);
  UVC_LOG_DEBUG("hvx.uvc.test", "plain");
  UVC_LOG_TRACE("hvx.uvc.test", "blue");
  // Removed before the captured text is read, so nothing more is printed through the writer.
  util::logging::set_log_callback({});
  std::string const out = ::testing::internal::GetCapturedStdout();
  // Errors are wrapped in red (31) and traces in blue (34), each ending with a reset before the
  // newline. Debug lines carry no colour codes.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(^\[ {0,4}\d{1,4}\] \x1b\[31mE: \[hvx\.uvc\.test\] bad 7\x1b\[0m\n)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\] D: \[hvx\.uvc\.test\] plain\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\] \x1b\[34mT: \[hvx\.uvc\.test\] blue\x1b\[0m\n)"))) << out;
}

TEST(string_helper, formats_and_dumps_hex) {
  EXPECT_EQ(util::string_helper::format("%s-%03d", "a", 7), "a-007");
  EXPECT_EQ(util::string_helper::format("%s", ""), "");
  EXPECT_EQ(util::string_helper::to_lower("AbC-Z9"), "abc-z9");
  EXPECT_EQ(util::string_helper::format("%d", 5), "5");
  std::uint8_t const data[] = {0x00, 0xC2, 0xFF};
  EXPECT_EQ(util::to_hex(data, 3), "00 c2 ff");
  // A length of zero gives an empty string, and separators appear only between bytes.
  EXPECT_EQ(util::to_hex(data, 0), "");
  std::uint8_t const three[] = {0x0A, 0x1B, 0xFF};
  EXPECT_EQ(util::to_hex(three, 3), "0a 1b ff");
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
