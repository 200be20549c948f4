// Feature flags parsed from a real features file.
#include "common/util/features.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "common/testing/cadro_root_test.h"
#include "common/util/feature_line.h"
#include "common/util/paths.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::util::feature_line;
using hvx::util::parse_feature_line;
using hvx::testing::write_file;
using ::testing::ElementsAre;

class features_test : public cadro_root_test {
 protected:
  hvx::features& load(const std::string& text) {
    write_file(hvx::util::paths::features_file(), text);
    return *hvx::features::create();
  }
  void TearDown() override {
    hvx::features::release();
    cadro_root_test::TearDown();
  }
};

TEST_F(features_test, booleans_take_the_first_line_of_a_name) {
  auto& f = load(
      "detailed_logging_enabled = YES\n"
      "detailed_logging_enabled=off\n"
      "Camera_Blacklist_Enabled\t=  Off  \r\n"
      "x = true\n"
      "  leading = on\n");
  EXPECT_TRUE(f.get_bool("detailed_logging_enabled", false));
  EXPECT_FALSE(f.get_bool("Camera_Blacklist_Enabled", true));
  EXPECT_TRUE(f.get_bool("x", true));  // one-letter names are no flags
  EXPECT_FALSE(f.has_bool("x"));
  EXPECT_FALSE(f.has_string("x"));
  EXPECT_FALSE(f.has_bool("  leading"));
  EXPECT_THAT(f.bool_keys(), ElementsAre("Camera_Blacklist_Enabled", "detailed_logging_enabled"));
}

TEST_F(features_test, strings_need_quotes_and_keep_the_first_value) {
  auto& f = load(
      "FWUpdateChannel = \"beta\"\n"
      "FWUpdateChannel = \"gamma\"\n"
      "UpdateChannel = beta\n"
      "UpdateManifestUrl = \"\"\n"
      "quoted = \"a \"b\" c\"\n");
  EXPECT_EQ(f.get_string("FWUpdateChannel", ""), "beta");
  EXPECT_FALSE(f.has_string("UpdateChannel"));
  EXPECT_FALSE(f.has_string("UpdateManifestUrl"));
  EXPECT_EQ(f.get_string("quoted", ""), "a \"b\" c");
  EXPECT_EQ(f.get_string("missing", "dflt"), "dflt");
  EXPECT_EQ(f.strings().size(), 2u);
}

TEST_F(features_test, integers_take_the_last_line_and_ignore_out_of_range_values) {
  auto& f = load(
      "FWUpdateCacheTTL = 10\n"
      "FWUpdateCacheTTL = -20\n"
      "big = 99999999999\n"
      "one = 1\n");
  EXPECT_EQ(f.get_int("FWUpdateCacheTTL", 0), -20);
  EXPECT_FALSE(f.has_int("big"));
  EXPECT_FALSE(f.has_string("big"));
  EXPECT_TRUE(f.has_int("one"));
  EXPECT_TRUE(f.get_bool("one", true));  // an integer is no boolean
  EXPECT_THAT(f.int_keys(), ElementsAre("FWUpdateCacheTTL", "one"));
}

TEST_F(features_test, kinds_of_one_name_mix_only_from_integer_to_boolean) {
  auto& f = load(
      "first_string = \"s\"\n"
      "first_string = true\n"
      "first_int = 5\n"
      "first_int = yes\n");
  EXPECT_TRUE(f.has_string("first_string"));
  EXPECT_FALSE(f.has_bool("first_string"));
  EXPECT_EQ(f.get_int("first_int", 0), 5);
  EXPECT_TRUE(f.get_bool("first_int", false));
}

TEST_F(features_test, a_missing_file_gives_every_default) {
  auto& f = *hvx::features::create();
  EXPECT_TRUE(f.get_bool("pointer_effects_enabled", true));
  EXPECT_TRUE(f.bool_keys().empty());
}

// Every form a line may take, and the near misses of each.
TEST(feature_line, accepted_forms_and_near_misses) {
  using kind = feature_line::kind;
  struct line_case {
    std::string line;
    bool flag;  // false: the line sets nothing
    kind type;
    std::string name;
    std::string value;  // "1"/"0" for booleans, decimal for integers, the text for strings
  };
  const line_case cases[] = {
      {"detailed_logging_enabled = YES", true, kind::boolean, "detailed_logging_enabled", "1"},
      {"detailed_logging_enabled=off", true, kind::boolean, "detailed_logging_enabled", "0"},
      {"Camera_Blacklist_Enabled\t=  Off  \r", true, kind::boolean, "Camera_Blacklist_Enabled", "0"},
      {"two words.x = True", true, kind::boolean, "two words.x", "1"},
      {"ab=no", true, kind::boolean, "ab", "0"},
      {"x = true", false, kind::boolean, "", ""},           // one-character boolean name
      {"  leading = on", false, kind::boolean, "", ""},     // a blank may start no boolean name
      {"_under = on", false, kind::boolean, "", ""},
      {"trailing. = on", false, kind::boolean, "", ""},     // names end with a letter or digit
      {"tab\tinside = on", false, kind::boolean, "", ""},   // tabs only around the equals sign
      {"flag = onn", false, kind::boolean, "", ""},
      {"flag = o n", false, kind::boolean, "", ""},
      {"flag on", false, kind::boolean, "", ""},
      {"FWUpdateCacheTTL = -20", true, kind::integer, "FWUpdateCacheTTL", "-20"},
      {"  leading = +7 \r", true, kind::integer, "  leading", "7"},
      {"x=0042", true, kind::integer, "x", "42"},
      {"._x = 2147483647", true, kind::integer, "._x", "2147483647"},
      {"low = -2147483648", true, kind::integer, "low", "-2147483648"},
      {"big = 2147483648", false, kind::integer, "", ""},
      {"big = 99999999999", false, kind::integer, "", ""},
      {"sign = +-1", false, kind::integer, "", ""},
      {"sign = -", false, kind::integer, "", ""},
      {"hex = 0x10", false, kind::integer, "", ""},
      {"FWUpdateChannel = \"beta\"", true, kind::string, "FWUpdateChannel", "beta"},
      {"url=\"http://h/a=b\" \r", true, kind::string, "url", "http://h/a=b"},
      {"quoted = \"a \"b\" c\"", true, kind::string, "quoted", "a \"b\" c"},
      {"q = \"\"\"", true, kind::string, "q", "\""},
      {" n = \" spaced \"", true, kind::string, " n", " spaced "},
      {"x = \"y\"", true, kind::string, "x", "y"},  // one character is enough for a string name
      {"UpdateChannel = beta", false, kind::string, "", ""},
      {"empty = \"\"", false, kind::string, "", ""},
      {"open = \"beta", false, kind::string, "", ""},
      {"after = \"beta\" x", false, kind::string, "", ""},
      {"cr = \"a\rb\"", false, kind::string, "", ""},
      {"na\"me = \"v\"", false, kind::string, "", ""},
      {"", false, kind::string, "", ""},
      {"# comment = on", false, kind::string, "", ""},
      {"= on", false, kind::string, "", ""},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<feature_line> parsed = parse_feature_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.flag);
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, c.type);
    EXPECT_EQ(parsed->name, c.name);
    switch (parsed->type) {
      case kind::boolean: EXPECT_EQ(parsed->boolean ? "1" : "0", c.value); break;
      case kind::integer: EXPECT_EQ(std::to_string(parsed->integer), c.value); break;
      case kind::string: EXPECT_EQ(parsed->text, c.value); break;
    }
  }
}

// A line of any length is read in one pass; past the bound it is refused
// with a log line and the lines after it still count.
TEST_F(features_test, an_overlong_line_is_refused_and_the_rest_is_read) {
  log_capture log(root() / "logs");
  const std::string long_name(100 * 1024, 'a');
  auto& f = load("before = on\n" + long_name + " = on\n" + "s = \"" + std::string(20 * 1024, '(') + "\"\n" +
                 "after = 3\n");
  EXPECT_TRUE(f.get_bool("before", false));
  EXPECT_EQ(f.get_int("after", 0), 3);
  EXPECT_FALSE(f.has_bool(long_name));
  EXPECT_FALSE(f.has_string("s"));
  EXPECT_TRUE(hvx::testing::eventually([&] {
    auto m = log.messages();
    return std::count(m.begin(), m.end(), "Feature flag line 2 ignored: 102405 bytes, more than 4096") == 1 &&
           std::count(m.begin(), m.end(), "Feature flag line 3 ignored: 20486 bytes, more than 4096") == 1;
  }));
}

TEST(features_text, a_line_at_the_bound_still_counts) {
  const std::string value(4096 - 6, 'v');
  hvx::features f("s = \"" + value + "\"\n");
  EXPECT_EQ(f.get_string("s", ""), value);
}

}  // namespace
