// The text of "stdout", "stderr" and "version" messages: JSON escapes, UTF-8 kept, any other
// byte replaced.
#include <gtest/gtest.h>

#include "fwupdaters/framework/output.h"

namespace {

TEST(escape_json, control_bytes_specials_and_utf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text 1.2.3", "plain text 1.2.3"},
      {"", ""},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x1b[0m", "\\u001b[0m"},
      {std::string("\x00\x01\x0b\x1f", 4), "\\u0000\\u0001\\u000b\\u001f"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},                              // cut short
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},              // one replacement per byte
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},              // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\x80x", "\xef\xbf\xbdx"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(hvx::ipc_output::escape_json(in), out) << ::testing::PrintToString(in);
  }
}

}  // namespace
