// Date and time texts, month names and the number text conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "hvx/core/date_time.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx {
namespace {

// Compares date, time, month and number texts with fixed expectations, and reads numbers back from
// text. The two float writers differ on purpose: the fixed form keeps the requested decimals, the
// other drops trailing zeros and rounds halves away from zero. StringToDouble is tested in its
// reporting form, which returns a flag and a position, and in its throwing form, which puts the
// same position into the message.
TEST(DateTimeTest, text_forms) {
  DateTime date{2024, 3, 9, Time{9, 5, 3, 7}};
  EXPECT_EQ(ToString(date.time), "09:05:03.007");
  EXPECT_EQ(ToString(date), "2024-03-09 09:05:03.007");
  // Fields are taken from their low 6 bits and the millisecond modulo 1000.
  EXPECT_EQ(ToString(Time{64 + 23, 59, 60, 1999}), "23:59:60.999");
}

TEST(DateTimeTest, the_text_buffers_belong_to_their_thread) {
  // The view is still held while another thread formats a different time; a buffer shared by both
  // threads would change the text under it.
  std::string_view mine = ToString(Time{1, 2, 3, 4});
  std::string other;
  std::thread([&] { other = std::string(ToString(Time{11, 12, 13, 14})); }).join();
  EXPECT_EQ(mine, "01:02:03.004");
  EXPECT_EQ(other, "11:12:13.014");
}

TEST(DateTimeTest, local_date_time_and_time_t_agree_with_the_clock) {
  // The clock may tick during the test, so the result is bracketed by two readings instead of
  // compared with one.
  std::time_t before = std::time(nullptr);
  DateTime now = LocalDateTime();
  std::time_t after = std::time(nullptr);
  std::int64_t t = ToTimeT(now);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_LE(now.time.millisecond, 999);
  EXPECT_GE(now.year, 2024);
}

TEST(DateTimeTest, month_names) {
  // Index 0 has a placeholder name and does not throw; the error starts above 12.
  EXPECT_EQ(MonthName(0), "NULL Month");
  EXPECT_EQ(MonthName(1), "January");
  EXPECT_EQ(MonthName(12), "December");
  EXPECT_EQ(MonthNameShort(0), "NUL");
  EXPECT_EQ(MonthNameShort(1), "Jan");
  EXPECT_EQ(MonthNameShort(9), "Sep");
  try {
    MonthName(13);
    FAIL();
  } catch (const RuntimeErrorWithStackTrace& e) {
    EXPECT_STREQ(e.what(), "There is no Month with index 13");
  }
  EXPECT_THROW(MonthNameShort(200), RuntimeErrorWithStackTrace);
}

TEST(NumberTextTest, fixed_notation_with_exact_decimals) {
  EXPECT_EQ(StdFloatToString(1.5f, 2), "1.50");
  // Halves go to the even neighbour here: 1.5 and 2.5 both give 2.
  EXPECT_EQ(StdFloatToString(1.5, 0), "2");
  EXPECT_EQ(StdFloatToString(2.5L, 0), "2");
  EXPECT_EQ(StdFloatToString(-0.125, 3), "-0.125");
  // The float nearest to 1e21 is a slightly larger integer, and its digits are written out without
  // an exponent.
  EXPECT_EQ(StdFloatToString(1e21f, 1), "1000000020040877342720.0");
}

TEST(NumberTextTest, the_float_text_form) {
  struct Case {
    float value;
    std::uint32_t decimals;
    const char* text;
  };
  // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, and a result that rounds to zero
  // loses its minus sign. The last row keeps its two zero decimals, unlike 2.0.
  const Case cases[] = {
      {1.5f, 2, "1.5"},
      {2.0f, 2, "2"},
      {3.14159f, 2, "3.14"},
      {0.999f, 2, "1"},
      {99.996f, 2, "100"},
      {-1.25f, 2, "-1.25"},
      {-0.004f, 2, "0"},
      {-0.001f, 2, "0"},
      {-0.0f, 2, "0"},
      {1920.0f, 2, "1920"},
      {2.5f, 0, "3"},
      {2.4f, 0, "2"},
      {-2.5f, 0, "-3"},
      {0.05f, 1, "0.1"},
      {10.456f, 2, "10.46"},
      {-0.5f, 0, "-1"},
      {std::numeric_limits<float>::quiet_NaN(), 2, "NaN"},
      {std::numeric_limits<float>::infinity(), 2, "INF"},
      {-std::numeric_limits<float>::infinity(), 2, "-INF"},
      {1e21f, 2, "1000000020040877342720.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStringImpl(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(NumberTextTest, reading_one_number) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    std::size_t position;
  };
  // Success reports position 0. A number followed by something else fails but still returns the
  // number read, as "12 " gives 12 with position 2, the index of the extra character.
  const Case cases[] = {
      {"5.", true, 5, 0},     {"-12.5e1", true, -125, 0}, {"  7", true, 7, 0},   {"0", true, 0, 0},
      {"12 ", false, 12, 2},  {"012", false, 0, 1},       {"true", false, 0, 4}, {"\"a\"", false, 0, 3},
      {"[1]", false, 0, 1},   {"{}", false, 0, 1},        {"", false, 0, 0},     {"   ", false, 0, 3},
      {"-", false, 0, 1},     {"1.", true, 1, 0},         {"1..", false, 0, 2},  {"+1", false, 0, 0},
      {"1e400", false, 0, 0}, {"0x10", false, 0, 1},      {"nan", false, 0, 1},
  };
  for (const Case& c : cases) {
    // No row expects -1 or 99, so an output the call forgets to write shows up as a mismatch.
    double value = -1;
    std::size_t position = 99;
    EXPECT_EQ(StringToDouble(c.text, value, position), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
}

TEST(NumberTextTest, the_throwing_form_names_the_text_and_the_position) {
  EXPECT_EQ(StringToDouble("5."), 5.0);
  auto message = [](std::string_view text) {
    try {
      StringToDouble(text);
    } catch (const RuntimeErrorWithStackTrace& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("12 "), "'12 ' - number has extra character at position: 2");
  EXPECT_EQ(message("012"), "'012' - number has extra character at position: 1");
  EXPECT_EQ(message("true"), "'true' - is not a number at position: 4");
  double value = 0;
  std::size_t position = 0;
  // The explicit length keeps the NUL in the view; built from the literal alone it would be just
  // "3".
  EXPECT_FALSE(StringToDouble(std::string_view("3\0", 2), value, position));
  EXPECT_EQ(position, 1u) << "a NUL inside the text is an extra character";
}

}  // namespace
}  // namespace hvx
