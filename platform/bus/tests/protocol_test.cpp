// The line framing both ends of the bus share.
#include <gtest/gtest.h>

#include "platform/bus/protocol.hpp"

namespace hvx::platform::bus {
namespace {

TEST(LineSplitter, CutsLinesAcrossReadsAndDropsTheCarriageReturn) {
  line_splitter s;
  EXPECT_TRUE(s.feed("{\"a\":"));
  EXPECT_FALSE(s.next());
  EXPECT_TRUE(s.feed("1}\r\n{\"b\":2}\n{\"c\""));
  EXPECT_EQ(s.next(), "{\"a\":1}");
  EXPECT_EQ(s.next(), "{\"b\":2}");
  EXPECT_FALSE(s.next());
  EXPECT_TRUE(s.feed(":3}\n"));
  EXPECT_EQ(s.next(), "{\"c\":3}");
}

TEST(LineSplitter, RefusesALineOverTheLimitAlsoWhenItEndsInTheSameRead) {
  const std::string almost(max_line_length - 4, 'x');
  {
    line_splitter s;  // exactly the limit, fed in two pieces, is still a line
    EXPECT_TRUE(s.feed(almost));
    EXPECT_TRUE(s.feed("xxxx\n"));
    EXPECT_EQ(s.next()->size(), max_line_length);
  }
  {
    line_splitter s;  // one byte over, its end and a short line in the same read
    EXPECT_TRUE(s.feed(almost));
    EXPECT_FALSE(s.feed("xxxxx\n{}\n"));
  }
  {
    line_splitter s;  // over the limit without an end yet
    EXPECT_FALSE(s.feed(std::string(max_line_length + 1, 'x')));
  }
}

}  // namespace
}  // namespace hvx::platform::bus
