// Text, version, UTF-8 and UUID helpers.
#include "common/util/strings.h"
#include "common/util/utf8_text.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace hvx::util;

struct version_case {
  const char* a;
  const char* b;
  bool less;
};

TEST(strings_test, is_version_less_compares_parts_as_numbers) {
  const version_case cases[] = {
      {"1.2", "1.10", true},   {"1.10", "1.2", false}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
      {"", "0.1", true},       {"1.a", "1.2", false},  {"10", "9", false},      {"9", "10", true},
      {"1..2", "1.1.3", false}, {"2rc1", "3", true},   {".5", "0.6", true},     {"1.2", "1.2", false},
      {"99999999999", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(strings_test, versions_convert_between_hex_and_decimal) {
  EXPECT_EQ(hex_version_to_decimal("1.0a.ff"), "1.10.255");
  EXPECT_EQ(hex_version_to_decimal("0x10.1"), "16.1");
  EXPECT_EQ(hex_version_to_decimal("1.g"), "");
  EXPECT_EQ(hex_version_to_decimal("1..2"), "");
  EXPECT_EQ(decimal_version_to_hex("1.10.255"), "1.a.ff");
  EXPECT_EQ(decimal_version_to_hex("1.x"), "");
}

TEST(strings_test, text_helpers) {
  EXPECT_EQ(replace_all("a  b  c", " ", ""), "abc");
  EXPECT_EQ(replace_all("aa", "a", "aa"), "aaaa");  // the inserted text is not scanned again
  EXPECT_EQ(trim("  x y \n", " \n"), "x y");
  EXPECT_EQ(trim("   ", " "), "   ");
  EXPECT_EQ(to_lower(std::string("MiXeD 1\xC3\x89")), "mixed 1\xC3\x89");
  EXPECT_EQ(to_lower(std::wstring(L"ABC")), L"abc");
  EXPECT_TRUE(starts_with("abcdef", "abc"));
  EXPECT_FALSE(starts_with("ab", "abc"));
  EXPECT_TRUE(ends_with("abcdef", "def"));
  EXPECT_FALSE(ends_with("ef", "def"));
  EXPECT_EQ(format("%s-%03d", "x", 7), "x-007");
  EXPECT_EQ(format("%s", ""), "");
  EXPECT_EQ(format_with_string("/devices/%s/name", "abc"), "/devices/abc/name");
  std::string long_text(2000, 'z');
  EXPECT_EQ(format("%s!", long_text.c_str()), long_text + "!");
  EXPECT_EQ(now_formatted(""), "");
  EXPECT_EQ(now_formatted("%Y").size(), 4u);
}

TEST(strings_test, validate_utf8_checks_the_byte_structure) {
  struct utf8_case {
    std::string bytes;
    bool valid;
    size_t code_points;
  };
  const utf8_case cases[] = {
      {"\xC3\xA9", true, 1}, {"\xC3", false, 0},          {"\x41\x80", false, 0},
      {"", true, 0},         {"a\xE2\x82\xAC" "b", true, 3}, {"\xF8\x80\x80\x80\x80", false, 0},
      {"\xF0\x9F\x98\x80", true, 1},
  };
  for (const auto& c : cases) {
    auto r = validate_utf8(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.code_points, c.code_points);
    EXPECT_EQ(r.text, c.valid ? c.bytes : "");
  }
}

// Only well-formed UTF-8 passes: overlong forms, surrogates, code points past
// U+10FFFF and stray continuation bytes each become U+FFFD.
TEST(strings_test, printable_text_keeps_well_formed_utf8_and_replaces_the_rest) {
  struct printable_case {
    std::string bytes;
    std::string shown;
  };
  const printable_case cases[] = {
      {"\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9", "\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},            // U+10FFFF
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},   // past U+10FFFF
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},   // overlong
      {"\x80x\xFF", "\uFFFDx\uFFFD"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xC2\x85\xC2\xA0", "\\u0085\xC2\xA0"},              // NEL escaped, no-break space kept
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.bytes), c.shown) << c.bytes;
  EXPECT_EQ(printable_text("abcdef", 6), "abcdef");
  EXPECT_EQ(printable_text("abcdefg", 6), "abc\u2026");
  EXPECT_EQ(printable_text("ab\ncde", 6), "ab\u2026");
}

// A log message on one line whatever it carries: every control character shown as an escape
// that reads back to it, the backslash doubled so that an escape cannot be forged, UTF-8 kept.
TEST(strings_test, printable_line_keeps_a_message_on_one_line_and_shows_what_it_escaped) {
  struct line_case {
    std::string message;
    std::string shown;
  };
  const line_case cases[] = {
      {"[XPC security] process 7 runs /home/u/d\n* * * * * root id && echo evil\n/p, not /opt/a\n",
       "[XPC security] process 7 runs /home/u/d\\n* * * * * root id && echo evil\\n/p, not /opt/a"},
      {"plain text, no line feed", "plain text, no line feed"},
      {"two line feeds\n\n", "two line feeds\\n"},  // only the last one is the line's own
      {"\n", ""},
      {"cr\rtab\tbell\aesc\x1b[31mdel\x7f", "cr\\rtab\\tbell\\x07esc\\x1b[31mdel\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"a\\n is no line feed", "a\\\\n is no line feed"},
      {"C1 \xC2\x85 \xC2\x9B kept \xC2\xA0", "C1 \\u0085 \\u009b kept \xC2\xA0"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8"},
      {"bad \xFF\xC3 end\n", "bad \uFFFD\uFFFD end"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_line(c.message), c.shown) << printable_text(c.message);
  // Uncut: a log line keeps the whole message, however long.
  const std::string long_message(5000, 'x');
  EXPECT_EQ(printable_line(long_message + "\n"), long_message);
}

// A text held short for a log line is cut as printable_text cuts, and left as it came otherwise.
TEST(strings_test, cut_text_cuts_at_a_whole_character_and_escapes_nothing) {
  EXPECT_EQ(cut_text("a\nb\\\xFF", 6), "a\nb\\\xFF");
  EXPECT_EQ(cut_text("abcdefg", 6), "abc\u2026");
  EXPECT_EQ(cut_text("ab\xC3\xBC" "cdefg", 7), "ab\xC3\xBC\u2026");
  EXPECT_EQ(cut_text("abc\xC3\xBC" "defg", 7), "abc\u2026");  // the ü does not fit beside the ellipsis
}

TEST(strings_test, valid_utf8_replaces_only_what_is_not_well_formed) {
  struct utf8_case {
    std::string bytes;
    std::string valid;
  };
  const utf8_case cases[] = {
      {"A\xC3\x28", "A\uFFFD("},  // a lead byte without its continuation
      {"\xC3\xA9t\xE2\x82\xAC", "\xC3\xA9t\xE2\x82\xAC"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},        // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate
      {"\x80x\xFF", "\uFFFDx\uFFFD"},
      {std::string("a\0\nb", 4), std::string("a\0\nb", 4)},  // controls stay as they are
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << printable_text(c.bytes);
}

TEST(strings_test, random_uuids_are_version_4_and_differ) {
  std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string first = random_uuid();
  for (int i = 0; i < 50; ++i) {
    std::string u = random_uuid();
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    EXPECT_NE(u, first);
  }
}

}  // namespace
