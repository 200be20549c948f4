// Feature flags parsed from a real features file.
#include "common/util/features.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"

namespace {

using hvx::testing::cadro_root_test;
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

}  // namespace
