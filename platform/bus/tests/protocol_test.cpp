// The line framing both ends of the bus share, and how the client reads and writes lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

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

// What a stream costs is what it holds: every byte is looked at once for a line end, however
// small the pieces it comes in, a line of the largest length a byte at a time as well as many
// short lines whose pieces end in the middle of the next line.
TEST(LineSplitter, LooksAtEveryByteOnceWhateverThePiecesItComesIn) {
  line_splitter s;
  for (std::size_t i = 0; i < max_line_length; ++i) {
    ASSERT_TRUE(s.feed("x"));
    ASSERT_FALSE(s.next());
  }
  ASSERT_TRUE(s.feed("\n"));
  EXPECT_EQ(s.next(), std::string(max_line_length, 'x'));
  EXPECT_FALSE(s.next());
  EXPECT_EQ(s.bytes_searched(), max_line_length + 1);

  line_splitter lines;
  std::string stream;
  for (int n = 0; n < 1000; ++n) stream += std::string(1000, static_cast<char>('a' + n % 26)) + "\n";
  std::vector<std::string> got;
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    ASSERT_TRUE(lines.feed(std::string_view(stream).substr(at, 7)));
    while (auto line = lines.next()) got.push_back(*line);
  }
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got[0], std::string(1000, 'a'));
  EXPECT_EQ(got[999], std::string(1000, 'a' + 999 % 26));
  EXPECT_EQ(lines.bytes_searched(), stream.size());
}

TEST(LineCodec, ReadsALineAsTheJsonItIsOrRefusesIt) {
  using namespace std::string_literals;
  struct row {
    std::string line;
    const char* expected;  // the message as compact JSON; null: refused as no JSON object
  };
  const row rows[] = {
      {R"({"re":7,"status":"ok","data":{"data":"2a00"}})", R"({"data":{"data":"2a00"},"re":7,"status":"ok"})"},
      {R"( {"a" : [1, {"b": null}, true, false] } )", R"({"a":[1,{"b":null},true,false]})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // a repeated member keeps its last value
      {R"({"a":"\u00e9\ud83d\ude00\n"})", "{\"a\":\"\xc3\xa9\xf0\x9f\x98\x80\\n\"}"},
      {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},  // a byte-order mark first
      {R"({"a":1} x)", nullptr},
      {R"({"a":1}{"b":2})", nullptr},
      {R"([1,2])", nullptr},
      {R"("text")", nullptr},
      {R"({"a":)", nullptr},
      {"{\"a\":\"\xff\"}", nullptr},          // a byte that starts no UTF-8 sequence
      {"{\"\xc0\xaf\":1}", nullptr},          // an overlong form in a member name
      {"{\"a\":\"\xed\xa0\x80\"}", nullptr},  // an encoded surrogate
      {R"({"a":"\ud800"})", nullptr},         // a lone surrogate escape
      {"{\"a\":\"x\ty\"}", nullptr},          // a control character not escaped
      {"{\"a\":1}\0x"s, nullptr},             // a zero byte in the line
      {R"({"a":NaN})", nullptr},
  };
  for (const auto& r : rows) {
    std::string error;
    auto message = decode_line(r.line, error);
    if (r.expected == nullptr) {
      EXPECT_FALSE(message) << r.line;
      EXPECT_EQ(error, "not a JSON object") << r.line;
    } else {
      ASSERT_TRUE(message) << r.line << ": " << error;
      EXPECT_EQ(*message, nlohmann::json::parse(r.expected)) << r.line;
    }
  }
}

TEST(LineCodec, NumbersKeepTheirKinds) {
  std::string error;
  auto message = decode_line(R"({"n":-5,"u":5,"max":18446744073709551615,"over":18446744073709551616,"f":0.1})", error);
  ASSERT_TRUE(message) << error;
  EXPECT_TRUE((*message)["n"].is_number_integer());
  EXPECT_EQ((*message)["n"].get<long long>(), -5);
  EXPECT_TRUE((*message)["u"].is_number_unsigned());
  EXPECT_EQ((*message)["max"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*message)["over"].is_number_float());
  EXPECT_EQ((*message)["f"].get<double>(), 0.1);
}

TEST(LineCodec, NestingUpToTheBoundIsRead) {
  std::string error;
  const auto nested = [](int levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(decode_line(nested(max_nesting), error)) << error;
  EXPECT_FALSE(decode_line(nested(max_nesting + 1), error));
  EXPECT_EQ(error, "nested deeper than 32 levels");
  // Too deep and broken besides: the depth is the reason given.
  EXPECT_FALSE(decode_line(nested(max_nesting + 1) + ",", error));
  EXPECT_EQ(error, "nested deeper than 32 levels");
}

TEST(LineCodec, WritesAMessageAsOneLineOfCompactJson) {
  EXPECT_EQ(encode_line({{"op", "hid_output"}, {"handle", 3}, {"report_id", 17}, {"data", "11ff"}, {"req", 12}}),
            R"({"data":"11ff","handle":3,"op":"hid_output","report_id":17,"req":12})");
  EXPECT_EQ(encode_line({{"t", "a\"b\\c\n\x01\xc3\xa9/"}, {"n", -1}, {"f", 0.5}, {"b", false}, {"z", nullptr},
                         {"l", {1, "x", nlohmann::json::object()}}}),
            "{\"b\":false,\"f\":0.5,\"l\":[1,\"x\",{}],\"n\":-1,\"t\":\"a\\\"b\\\\c\\n\\u0001\xc3\xa9/\",\"z\":null}");
  // Text that is no UTF-8 goes out with U+FFFD in its place; a number JSON lacks as null.
  EXPECT_EQ(encode_line({{"t", std::string("a\xff")}}), "{\"t\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(encode_line({{"f", std::nan("")}}), R"({"f":null})");
}

TEST(LineCodec, ATransferReadsBackAsItWasWritten) {
  std::string hex;
  for (int i = 0; i < 8192; ++i) hex += "0123456789abcdef"[i % 16];
  const nlohmann::json message{{"re", 5}, {"status", "ok"}, {"data", {{"data", hex}}}};
  std::string error;
  auto read = decode_line(encode_line(message), error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, message);
}

}  // namespace
}  // namespace hvx::platform::bus
