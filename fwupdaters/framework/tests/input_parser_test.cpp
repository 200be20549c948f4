// The command line's lookups, as a table of argument lists and the fields they give.
#include "fwupdaters/framework/input_parser.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using hvx::input_parser;

struct update_case {
  std::vector<std::string> arguments;  // after the program path
  std::string target, firmware, output, input, log;
};

TEST(input_parser, the_update_fields_come_from_the_long_form_then_the_short_form_first_occurrence_first) {
  const std::vector<update_case> cases = {
      {{"-u", "-t", "A", "--target", "B"}, "B", "", "", "", ""},
      {{"-u", "-t", "A", "-t", "B"}, "A", "", "", "", ""},
      {{"-u", "-t", "A", "--target"}, "A", "", "", "", ""},
      {{"-u", "-t", "A", "-f"}, "A", "", "", "", ""},
      {{"-t", "-u"}, "-u", "", "", "", ""},
      {{"-u", "-t", "A", "-o", ""}, "A", "", "", "", ""},
      {{"-l", "L", "-i", "7", "-o", "5", "-f", "F", "-t", "T", "--update", "stray"}, "T", "F", "5", "7", "L"},
      {{"--update", "--target", "T", "--firmware", "F", "--output", "off", "--input", "3", "--log", "L"},
       "T", "F", "off", "3", "L"},
      {{"-u", "-t=A", "-t", "B"}, "B", "", "", "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"/opt/Updater"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const input_parser parser(arguments);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ASSERT_TRUE(parser.is_update());
    const auto fields = parser.get_fw_update_arguments();
    EXPECT_EQ(fields.target, c.target);
    EXPECT_EQ(fields.firmware, c.firmware);
    EXPECT_EQ(fields.output, c.output);
    EXPECT_EQ(fields.input, c.input);
    EXPECT_EQ(fields.log, c.log);
  }
}

TEST(input_parser, an_update_without_a_target_value_is_refused) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"/opt/Updater", "-u"}, {"/opt/Updater", "-u", "-t"}, {"/opt/Updater", "-u", "--target"}}) {
    const input_parser parser(arguments);
    try {
      parser.get_fw_update_arguments();
      ADD_FAILURE() << "no exception";
    } catch (const hvx::updater_exception& e) {
      EXPECT_STREQ(e.what(), "missing target");
    }
  }
}

TEST(input_parser, selectors_and_the_version_fields) {
  const input_parser both({"/opt/Updater", "-v", "-u", "-t", "A"});
  EXPECT_TRUE(both.is_update());
  EXPECT_TRUE(both.is_version());

  const input_parser version({"/opt/Updater", "-v", "--target"});
  EXPECT_FALSE(version.is_update());
  EXPECT_TRUE(version.is_version());
  const auto fields = version.get_version_arguments();
  EXPECT_EQ(fields.target, "");

  const input_parser full({"/opt/Updater", "--version", "-t", "T", "-f", "F", "-o", "4", "-i", "5", "-l", "L"});
  const auto all = full.get_version_arguments();
  EXPECT_EQ(all.target, "T");
  EXPECT_EQ(all.output, "4");
  EXPECT_EQ(all.input, "5");
  EXPECT_EQ(all.log, "L");

  const input_parser none({"/opt/Updater", "--Update", "-V", "-uv"});
  EXPECT_FALSE(none.is_update());
  EXPECT_FALSE(none.is_version());
  std::string value = "kept";
  EXPECT_FALSE(none.get_value("-x", value));
  EXPECT_EQ(value, "kept");
}

}  // namespace
