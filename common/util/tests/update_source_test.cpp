// Update sources from features, settings and the deployment files, and the
// service secrets, which must never reach the log.
#include "common/util/update_source.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <functional>

#include "common/testing/cadro_root_test.h"
#include "common/util/deployment.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::write_file;
namespace util = hvx::util;
namespace paths = hvx::util::paths;

const char* const manifest_key = "x-access-key: 0123456789abcdef";  // 29 characters
// The position in access_keys is the index that service_access_key takes. The seed is above
// 2147483647, so it comes through intact only if it is read as an unsigned number.
const char* const service_json = R"({
  "update_service_host": "updates.example.invalid",
  "access_keys": ["x-access-key: 0123456789abcdef",
                  "x-notes-key: 0123456789abcdef0123456789abcdef01234567",
                  "x-notes-key: fedcba9876543210fedcba9876543210fedcba98"],
  "scramble_seed": 3735928559
})";

// Gives each test its own root with a valid service file and a log capture that starts before any
// of the code under test runs.
class update_source_test : public cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    log_ = std::make_unique<log_capture>(root() / "logs");
    deploy(service_json);
  }
  // Features and settings are process-wide and would carry over into the next test. The capture
  // writes below root(), so it is closed before the base class tears down.
  void TearDown() override {
    hvx::features::release();
    hvx::cleartext_settings::release();
    log_.reset();
    cadro_root_test::TearDown();
  }
  // Writes or replaces the service file. The mode is set by chmod because the umask would take
  // bits away at creation: under 022, 0666 would end up as 0644.
  void deploy(const std::string& text, mode_t mode = 0644) {
    auto file = paths::deployment_folder() / util::deployment::service_file;
    write_file(file, text);
    ::chmod(file.c_str(), mode);
  }
  std::unique_ptr<log_capture> log_;
};

TEST_F(update_source_test, without_configuration_the_deployed_defaults_apply) {
  auto firmware = util::update_source::firmware();
  // The host comes from the service file and the path is fixed for each kind of source. The
  // argument is a fallback, used only when there is no value at all, as the channel shows below.
  EXPECT_EQ(firmware.manifest_url(""), "https://updates.example.invalid/api/firmware/manifest/latest");
  EXPECT_EQ(firmware.channel(""), "");
  EXPECT_EQ(firmware.channel("stable"), "stable");
  // A URL built from the deployed host does not count as configured, although manifest_url returns
  // it.
  EXPECT_FALSE(firmware.url_configured());
  EXPECT_FALSE(firmware.channel_configured());
  EXPECT_EQ(util::update_source::application().manifest_url(""),
            "https://updates.example.invalid/api/apps/manifest/latest");
}

// Each value is looked up on its own: the channel comes from the features (beta, not alpha), while
// the firmware URL, which the features lack, comes from the settings. The empty application URL
// falls through to the deployed default.
TEST_F(update_source_test, features_win_over_settings_and_empty_settings_count_as_missing) {
  write_file(paths::features_file(), "FWUpdateChannel = \"beta\"\n");
  write_file(paths::cleartext_settings_file(),
             R"({"FWUpdateChannel": "alpha", "FWUpdateManifestUrl": "https://mirror.invalid/fw", "UpdateManifestUrl": ""})");
  // Both files are in place before the stores are created, and the sources are built only after
  // that.
  hvx::features::create();
  hvx::cleartext_settings::create();
  auto firmware = util::update_source::firmware();
  EXPECT_EQ(firmware.channel(""), "beta");
  EXPECT_TRUE(firmware.channel_configured());
  EXPECT_EQ(firmware.manifest_url(""), "https://mirror.invalid/fw");
  EXPECT_TRUE(firmware.url_configured());
  auto application = util::update_source::application();
  EXPECT_FALSE(application.url_configured());
  EXPECT_EQ(application.manifest_url(""), "https://updates.example.invalid/api/apps/manifest/latest");
}

TEST_F(update_source_test, sources_move_and_swap_their_values) {
  auto a = util::update_source::firmware();
  // Starts without a URL or a channel, so after the swap each value can have come from one side
  // only.
  util::update_source b;
  b.set_channel("mine");
  a.swap(b);
  EXPECT_EQ(a.channel(""), "mine");
  EXPECT_EQ(b.manifest_url(""), "https://updates.example.invalid/api/firmware/manifest/latest");
  util::update_source c(std::move(b));
  // 60 is the length of the whole firmware URL checked above, so it arrived complete.
  EXPECT_EQ(c.manifest_url("").size(), 60u);
  // The source moved from has lost its URL and gives the fallback.
  EXPECT_EQ(b.manifest_url("empty"), "empty");
  a.set_manifest_url("https://other.invalid/m");
  // A URL set by hand is used but not reported as configured.
  EXPECT_FALSE(a.url_configured());
  EXPECT_EQ(a.manifest_url(""), "https://other.invalid/m");
}

TEST_F(update_source_test, the_four_keys_are_update_source_keys) {
  for (const char* key : {"FWUpdateManifestUrl", "FWUpdateChannel", "UpdateManifestUrl", "UpdateChannel"}) {
    EXPECT_TRUE(util::is_update_source_key(key)) << key;
  }
  EXPECT_FALSE(util::is_update_source_key("language"));
}

TEST_F(update_source_test, access_keys_and_the_seed_come_from_the_deployment_and_are_never_logged) {
  EXPECT_EQ(util::service_access_key(util::access_key_manifest), manifest_key);
  EXPECT_EQ(util::service_access_key(util::access_key_release_notes).size(), 53u);
  EXPECT_EQ(util::service_access_key(util::access_key_release_notes_staging).size(), 53u);
  // An index past either end of the list gives an empty key.
  EXPECT_EQ(util::service_access_key(3), "");
  EXPECT_EQ(util::service_access_key(-1), "");
  EXPECT_EQ(util::crypto::scramble_seed(), 3735928559u);

  // The file is checked again on each call: the values read a moment ago are gone, the seed is 0
  // and the source has only its fallback left.
  deploy(service_json, 0666);  // writable by anyone: not trusted
  EXPECT_EQ(util::service_access_key(util::access_key_manifest), "");
  EXPECT_EQ(util::crypto::scramble_seed(), 0u);
  EXPECT_EQ(util::update_source::firmware().manifest_url("fallback"), "fallback");
  // Taken after both the accepted and the refused reads, so neither may have logged a secret. The
  // digits searched for occur in the first two keys.
  std::string text = log_->text();
  EXPECT_THAT(text, ::testing::HasSubstr("writable by others"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("0123456789abcdef")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("3735928559")));

  std::filesystem::remove(paths::deployment_folder() / util::deployment::service_file);
  EXPECT_EQ(util::service_access_key(util::access_key_manifest), "");
}

// The kind of file is checked on the path itself, not on what a link leads to. The pipe has no
// writer, so a plain blocking open would hang the test.
TEST_F(update_source_test, links_pipes_and_folders_are_no_deployment_files) {
  auto file = paths::deployment_folder() / util::deployment::service_file;
  auto elsewhere = root() / "elsewhere.json";
  write_file(elsewhere, service_json);
  ::chmod(elsewhere.c_str(), 0644);  // trusted in itself: only the link is wrong
  struct case_ {
    const char* name;
    std::function<void()> lay_out;
  } cases[] = {
      {"a symbolic link to a trusted file", [&] { std::filesystem::create_symlink(elsewhere, file); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
  };
  for (const auto& c : cases) {
    // Clears the file from SetUp or the case before, as none of the three can be created over an
    // existing entry. For the link only the link goes, not its target.
    std::filesystem::remove_all(file);
    c.lay_out();
    EXPECT_EQ(util::deployment::read(util::deployment::service_file), "") << c.name;
    EXPECT_EQ(util::service_access_key(util::access_key_manifest), "") << c.name;
  }
  std::string text = log_->text();
  EXPECT_THAT(text, ::testing::HasSubstr(file.string() + " is a link or no regular file"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("0123456789abcdef")));

  std::filesystem::remove_all(file);
  deploy(service_json);
  // A regular file at the same path is read again, byte for byte, so the refusals came from the
  // kind of file and not from the path.
  EXPECT_EQ(util::deployment::read(util::deployment::service_file), service_json);
}

}  // namespace
