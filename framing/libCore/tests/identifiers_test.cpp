// Uuids, versions, time codes and the JSON value readers; Python's uuid module and libuuid check
// the byte orders and the random identifiers.
#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <uuid/uuid.h>

#include <set>

#include "hvx/testing/test_helpers.hpp"
#include "common/testing/cadro_root_test.h"
#include "hvx/core/json.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/core/uuid.hpp"
#include "hvx/core/version.hpp"

namespace hvx {
namespace {

using hvx::testing::WriteJson;

using hvx::testing::run_command;

// High half of the byte first, in lower case, as Python's bytes.hex() prints it, so the two texts
// can be compared directly: 0x3a gives "3a".
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Gives back the refusal's message as a string of its own, since the exception is gone once the
// handler ends. Another exception type is not caught and fails the calling test, so the type is
// checked along with the text.
std::string InvalidArgument(std::string_view text) {
  try {
    Uuid::FromString(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

// All sixteen bytes differ, so a swapped or lost byte changes the result. Lower case matters too:
// ToString's output is compared with this text as it stands.
constexpr const char* Sample = "00112233-4455-6677-8899-aabbccddeeff";

TEST(UuidTest, byte_orders_agree_with_python) {
  Uuid uuid = Uuid::FromString(Sample);
  std::uint8_t big[16], little[16];
  uuid.ToBigEndianBytes(big, 16);
  uuid.ToLittleEndianBytes(little, 16);
  auto python = run_command(std::string("/usr/bin/python3 -c \"import uuid; u = uuid.UUID('") + Sample +
                            "'); print(u.bytes.hex(), u.bytes_le.hex())\"");
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(Hex(big, 16) + " " + Hex(little, 16) + "\n", python.output);
  // The first three groups are reversed, each within itself: 00112233 becomes 33221100, 4455
  // becomes 5544 and 6677 becomes 7766. The last eight bytes keep their order.
  EXPECT_EQ(Hex(little, 16), "33221100554477668899aabbccddeeff");
  // Each reader gets the bytes of its own writer, so an order that was wrong in both directions
  // would pass here; the comparison with Python above rules that out.
  EXPECT_EQ(Uuid::FromBigEndianBytes(big, 16), uuid);
  EXPECT_EQ(Uuid::FromLittleEndianBytes(little, 16), uuid);
}

TEST(UuidTest, uuid_t_holds_network_order_as_libuuid_reads_the_text) {
  uuid_t parsed;
  ASSERT_EQ(uuid_parse(Sample, parsed), 0);
  Uuid uuid = Uuid::FromUuidT(parsed);
  EXPECT_EQ(ToString(uuid), Sample);
  uuid_t written;
  // Upper case and braces go in, yet libuuid prints plain lower case, so what is checked is the
  // sixteen bytes and not the spelling.
  Uuid::FromString("{FFEEDDCC-BBAA-9988-7766-554433221100}").ToUuidT(written);
  // 36 characters of text and the closing zero.
  char text[37];
  uuid_unparse_lower(written, text);
  EXPECT_STREQ(text, "ffeeddcc-bbaa-9988-7766-554433221100");
}

TEST(UuidTest, text_forms) {
  Uuid braces = Uuid::FromString("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // Without an opening brace, what follows the 36th character is ignored. The braced form is
  // stricter, as the refusals test shows.
  Uuid bare = Uuid::FromString("00112233-4455-6677-8899-aabbccddeeff trailing text");
  EXPECT_EQ(braces, bare);
  EXPECT_EQ(ToString(bare, Uuid::StringFormat::NoBraces), Sample);
  EXPECT_EQ(ToString(bare, Uuid::StringFormat::WithBraces), std::string("{") + Sample + "}");
  // A format outside the enumeration falls back to the form without braces instead of throwing.
  EXPECT_EQ(ToString(bare, static_cast<Uuid::StringFormat>(7)), Sample);
}

TEST(UuidTest, refusals) {
  EXPECT_EQ(InvalidArgument("00112233-4455-6677-8899-aabbccddeef"),
            "String '00112233-4455-6677-8899-aabbccddeef' is not a valid UUID: too short 35");
  // This text is 37 characters long, so it gets past the length check. The message quotes it
  // without the opening brace: the closing brace then sits in the 36th place, where a digit
  // belongs.
  EXPECT_EQ(InvalidArgument("{00112233-4455-6677-8899-aabbccddeef}"),
            "String '00112233-4455-6677-8899-aabbccddeef}' is not a valid UUID: has extra characters");
  // The length is right, but 'g' is no hex digit; it is reported with the same words as a stray
  // character.
  EXPECT_EQ(InvalidArgument("00112233-4455-6677-8899-aabbccgdeeff"),
            "String '00112233-4455-6677-8899-aabbccgdeeff' is not a valid UUID: has extra characters");
  // Still 36 characters, but the second dash stands at index 14 instead of 13, so the groups have
  // 5 and 3 digits.
  EXPECT_EQ(InvalidArgument("00112233-44556-677-8899-aabbccddeeff"),
            "String '00112233-44556-677-8899-aabbccddeeff' is not a valid UUID: '-' symbols expected");
  std::uint8_t bytes[16] = {};
  // Each return builds a std::string, because the return type is deduced and has to be the same on
  // both paths.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  Uuid uuid;
  EXPECT_EQ(message([] { Uuid::FromLittleEndianBytes(nullptr, 16); }), "Cannot construct Uuid from NULL data");
  EXPECT_EQ(message([] { Uuid::FromBigEndianBytes(nullptr, 16); }), "Cannot construct Uuid from NULL data");
  // The pointer is good here and the size is wrong, while the calls above have the right size and
  // a null pointer, so each message is tied to one cause.
  EXPECT_EQ(message([&] { Uuid::FromLittleEndianBytes(bytes, 15); }),
            "UUID FromLittleEndianBytes has to be initialized with 16 bytes, got: 15");
  EXPECT_EQ(message([&] { Uuid::FromBigEndianBytes(bytes, 3); }),
            "UUID FromBigEndianBytes has to be initialized with 16 bytes, got: 3");
  EXPECT_EQ(message([&] { uuid.ToLittleEndianBytes(nullptr, 16); }), "Cannot copy Uuid data to NULL destination");
  EXPECT_EQ(message([&] { uuid.ToBigEndianBytes(bytes, 10); }),
            "Cannot copy Uuid data to destination with less than 16 bytes, got: 10");
  EXPECT_EQ(message([] { Uuid::FromUuidT(nullptr); }), "Cannot construct Uuid from NULL uuid_t");
}

TEST(UuidTest, created_identifiers_are_distinct_random_version_4_of_the_rfc_variant) {
  std::set<std::string> texts;
  std::string all;
  for (int i = 0; i < 10000; ++i) {
    std::string text = ToString(Uuid::Create());
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1 characters come before it) and
    // holds the version.
    ASSERT_EQ(text[14], '4') << text;
    // Index 19 opens the fourth group. The variant fixes its top two bits to 10, which leaves 8,
    // 9, a or b.
    ASSERT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    texts.insert(text);
    all += text + "\n";
  }
  EXPECT_EQ(texts.size(), 10000u);
  // The process id keeps test programs running at the same time from writing each other's file.
  std::string path = (std::filesystem::temp_directory_path() / ("kf4-uuids-" + std::to_string(getpid()))).string();
  hvx::testing::write_file(path, all);
  auto python = run_command("/usr/bin/python3 -c \"import uuid, sys; us = [uuid.UUID(l.strip()) for l in open('" + path +
                            "')]; print(len(us), all(u.version == 4 for u in us), all(u.variant == uuid.RFC_4122 "
                            "for u in us))\"");
  // Removed before the check, so a mismatch leaves no file behind.
  std::filesystem::remove(path);
  EXPECT_EQ(python.output, "10000 True True\n");
}

TEST(VersionTest, reading_stops_where_the_version_ends) {
  struct Case {
    const char* text;
    Version version;
    std::size_t position;
  };
  // The position counts the characters read, and parts not reached stay 0. "1.x.3" takes "1." and
  // stops at 2. In "1a.2.3" the number is followed by neither a dot nor the end, so the version
  // stays zero though the position is 1. Signs are accepted, leading spaces are not, and
  // 4294967296 does not fit an int, so nothing is read.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}, 5},      {"1.2", {1, 2, 0}, 3},        {"1.2.3abc", {1, 2, 3}, 5},
      {"1.x.3", {1, 0, 0}, 2},      {"1a.2.3", {0, 0, 0}, 1},     {"10.20.30", {10, 20, 30}, 8},
      {"-1.+2.3", {-1, 2, 3}, 7},   {"", {0, 0, 0}, 0},           {" 1.2.3", {0, 0, 0}, 0},
      {"1.0.313", {1, 0, 313}, 7},  {"4294967296.1.1", {0, 0, 0}, 0}, {"1.2.3.4", {1, 2, 3}, 5},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a position that was never written shows up.
    std::size_t position = 99;
    EXPECT_EQ(VersionFromString(c.text, &position), c.version) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
  EXPECT_EQ(VersionFromString("7.8.9"), (Version{7, 8, 9}));
  EXPECT_EQ(ToString(Version{1, -2, 313}), "1.-2.313");
}

// The document ends with this call, so the result must not refer into it.
JsonResult<Timecode> ReadTimecode(const char* json) {
  rapidjson::Document document;
  document.Parse(json);
  return TryFromJson<Timecode>(document);
}

TEST(TimecodeTest, text_and_json_forms) {
  // 5 ms are 5 * 1000000 = 5000000 counts: the unit is the nanosecond.
  Timecode five = Timecode::FromMs(5);
  EXPECT_EQ(ToString(five), "(5000000)");
  rapidjson::Document document;
  EXPECT_EQ(WriteJson(ToJson(five, document)), R"({"count":5000000})");
  auto read = ReadTimecode(R"({"other": 1, "count": 5000000})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->count, 5000000);
  // The refusals follow the order of the reader's needs: an object, then the member, then a value
  // of the right type.
  EXPECT_EQ(ReadTimecode("[1]").error(), "Given JSON is not an object");
  EXPECT_EQ(ReadTimecode(R"({"counts": 1})").error(), "Given JSON doesn't have 'count' member");
  EXPECT_EQ(ReadTimecode(R"({"count": -1})").error(), "Value can't be interpreted as unsigned long long");
  EXPECT_EQ(ReadTimecode(R"({"count": "5"})").error(), "Value can't be interpreted as unsigned long long");
  // rapidjson stores 5.0 as a double, and the reader does not convert it although it is a whole
  // number.
  EXPECT_EQ(ReadTimecode(R"({"count": 5.0})").error(), "Value can't be interpreted as unsigned long long");
  // The value is read as unsigned and kept in a signed count, so the largest 64-bit value, 2^64 -
  // 1, wraps to -1, while a written -1 is refused above.
  EXPECT_EQ(ReadTimecode(R"({"count": 18446744073709551615})")->count, -1);
}

TEST(TimecodeTest, steady_clock_points_and_arithmetic) {
  auto point = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(123456789));
  Timecode code = Timecode::FromSteadyClock(point);
  EXPECT_EQ(code.count, 123456789);
  EXPECT_EQ((code + std::chrono::milliseconds(1)).count, 124456789);
  EXPECT_EQ(Timecode::FromMs(3) - Timecode::FromMs(1), std::chrono::milliseconds(2));
  // Taken before CreateNow: a steady clock never runs backwards, so the later reading can't be
  // smaller as long as both use that clock.
  auto before = Timecode::FromSteadyClock(std::chrono::steady_clock::now());
  auto now = Timecode::CreateNow();
  EXPECT_GE(now, before);
}

TEST(JsonReaderTest, scalar_readers_are_strict) {
  auto parse = [](const char* json) {
    // The shared pointer keeps the document alive to the end of the full expression, which is long
    // enough for a reader called on *parse(...).
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(json);
    return document;
  };
  EXPECT_EQ(*TryFromJson<float>(*parse("1.5")), 1.5f);
  // The exponent makes this a double for rapidjson. A bare 1 is an integer and is refused below.
  EXPECT_EQ(*TryFromJson<float>(*parse("1e0")), 1.0f);
  EXPECT_EQ(*TryFromJson<float>(*parse("-3.4028234e38")), -3.4028234e38f);
  // 3.5e38 is a valid double but lies beyond the largest float, about 3.4028235e38.
  for (const char* bad : {"1", "\"1.0\"", "true", "null", "3.5e38", "[1.0]"}) {
    EXPECT_EQ(TryFromJson<float>(*parse(bad)).error(), "Value can't be interpreted as float") << bad;
  }
  EXPECT_EQ(*TryFromJson<int>(*parse("-2147483648")), -2147483648);
  for (const char* bad : {"1.0", "3000000000", "\"1\"", "false"}) {
    EXPECT_EQ(TryFromJson<int>(*parse(bad)).error(), "Value can't be interpreted as int") << bad;
  }
  EXPECT_EQ(*TryFromJson<std::string>(*parse("\"text\"")), "text");
  // The message spells the type as libstdc++ does, inline namespace included, so this text holds
  // for that library only.
  EXPECT_EQ(TryFromJson<std::string>(*parse("1")).error(),
            "Value can't be interpreted as std::__cxx11::basic_string<char, std::char_traits<char>, "
            "std::allocator<char> >");
  // rapidjson keeps both members named "a", and the lookup finds the first, hence 1 and not 2.
  auto object = parse(R"({"a": 1, "a": 2, "b": 1.5})");
  EXPECT_EQ(*TryFromJson<int>("a", *object), 1);
  EXPECT_EQ(TryFromJson<int>("c", *object).error(), "Given JSON doesn't have 'c' member");
  EXPECT_EQ(TryFromJson<int>("b", *object).error(), "Value can't be interpreted as int");
  EXPECT_EQ(TryFromJson<int>("a", *parse("[]")).error(), "Given JSON is not an object");
}

}  // namespace
}  // namespace hvx
