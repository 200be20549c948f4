// Well-known paths under CADRO_ROOT.
#include "common/util/paths.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
namespace paths = hvx::util::paths;

// Compares what the path functions return with paths built from the fixture's own folders, user(),
// local() and apps(), so a renamed or moved file fails here. One test walks a table of pairs, then
// checks a few plain names and that asking creates no folder. The other gives the helper lookup a
// plain name and then a relative path, and uses the captured log to tell the accepted name from
// the refused one.
class paths_test : public cadro_root_test {};

TEST_F(paths_test, folders_and_files_lie_under_the_platform_folders) {
  // Each pair holds the result first and the expected path second. The rows for the two libraries
  // beside the provider are built on provider_executables_folder() itself, so they check the file
  // name and not where that folder lies.
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {paths::user_data_folder(), user() / "cadro"},
      {paths::shared_data_folder(), local() / "cadro"},
      {paths::cleartext_settings_file(), local() / "cadro" / "Settings" / "settings.json"},
      {paths::encrypted_settings_file(), user() / "cadro" / "backend-settings"},
      {paths::setup_settings_file(), local() / "cadro" / "Setup" / "setup-settings"},
      {paths::admin_policy_file(), local() / "cadro" / "Administration" / "admin-policy.json"},
      {paths::validation_folder(), local() / "cadro" / "Validation"},
      {paths::updates_folder(), local() / "cadro" / "Updates"},
      {paths::pending_crash_dumps_folder(), local() / "cadro" / "Dumps" / "crashpad_database" / "pending"},
      {paths::crash_events_folder(), local() / "cadro" / "Dumps" / "sentry_events"},
      {paths::features_file(), local() / "cadro-features.cfg"},
      {paths::deployment_folder(), local() / "cadro-deployment"},
      {paths::app_executables_folder(), apps() / "Cadro.app" / "Contents" / "MacOS"},
      {paths::integration_plugin_file(), apps() / "Cadro.app" / "Contents" / "MacOS" / "libintegration.dylib"},
      {paths::provider_executable(),
       apps() / "Cadro.app" / "Contents" / "Helpers" / "CadroProvider.app" / "Contents" / "MacOS" / "CadroProvider"},
      {paths::glarion_library_file(), paths::provider_executables_folder() / "libHvxGlarion.dylib"},
      {paths::radial_plugin_file(), paths::provider_executables_folder() / "libradial.dylib"},
      {paths::agent_log_folder(), user() / "cadro" / "CadroAgentLogs"},
      {paths::ui_log_folder(), user() / "cadro" / "UILogs"},
      {paths::updater_log_folder(), local() / "cadro" / "CadroUpdaterLogs"},
      {paths::glarion_log_folder(), user() / "cadro" / "CadroGlarionLogs"},
      {paths::integration_log_folder(), user() / "cadro" / "CadroIntegrationLogs"},
      {paths::radial_log_folder(), user() / "cadro" / "CadroRadialLogs"},
      {paths::tessik_update_logs_folder(), user() / "cadro" / "com.hvx.tessik.appupdate.logs"},
      {paths::user_data_root(), user() / "cadro"},
      {paths::agent_log_folder_in("/x"), "/x/CadroAgentLogs"},
      {paths::ui_log_folder_in("/x"), "/x/UILogs"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_EQ(paths::backend_log_folder_name(), "CadroBackEndLogs");
  EXPECT_EQ(paths::agent_bundle_id(), "com.harvenix.cadro.agent");
  EXPECT_EQ(paths::updater_bundle_id(), "com.harvenix.cadro.updater");
  // Just the length is pinned, so another identifier of ten characters passes too.
  EXPECT_EQ(paths::team_id().size(), 10u);
  EXPECT_FALSE(std::filesystem::exists(local()));  // asking creates nothing
}

TEST_F(paths_test, helper_executables_must_be_plain_names) {
  log_capture log(root() / "logs");
  EXPECT_EQ(paths::helper_executable("VortelUpdater"), apps() / "Cadro.app" / "Contents" / "MacOS" / "VortelUpdater");
  // Checked before the refused name is tried, so that the single message expected below can come
  // only from that second call.
  EXPECT_TRUE(log.messages().empty());
  // A name with a folder part gives an empty path and a log message, not an exception, so a caller
  // has to test for the empty path.
  EXPECT_EQ(paths::helper_executable("../bin/sh"), std::filesystem::path());
  EXPECT_THAT(log.messages(), ::testing::ElementsAre("Executable name must not be a path."));
}

}  // namespace
