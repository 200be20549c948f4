// Well-known paths on the platform folders; see paths.h.
#include "common/util/paths.h"

#include "common/util/log.h"
#include "platform/folders.h"

namespace hvx::util::paths {
namespace {

// Both data folders below end in this name. Changing it redirects every path built on them, while
// files already stored under the old name stay where they are.
constexpr const char* suite_folder_name = "cadro";
constexpr const char* backend_log_name = "CadroBackEndLogs";
constexpr const char* agent_log_name = "CadroAgentLogs";
constexpr const char* ui_log_name = "UILogs";
constexpr const char* updater_log_name = "CadroUpdaterLogs";
constexpr const char* radial_log_name = "CadroRadialLogs";
constexpr const char* glarion_log_name = "CadroGlarionLogs";
constexpr const char* integration_log_name = "CadroIntegrationLogs";

}  // namespace

path user_data_folder() { return platform::user_app_support_folder() / suite_folder_name; }
path shared_data_folder() { return platform::local_app_support_folder() / suite_folder_name; }
// Also the direct parent of the features file and the deployment folder, which therefore sit
// beside the suite's folder, not in it.
path local_app_support_folder() { return platform::local_app_support_folder(); }
path shared_settings_folder() { return shared_data_folder() / "Settings"; }
// Shared by all users, so cleartext_settings takes a lock file beside it, this path plus ".lock",
// around each change. The encrypted store below is per user.
path cleartext_settings_file() { return shared_settings_folder() / "settings.json"; }
path encrypted_settings_file() { return user_data_folder() / "backend-settings"; }
// Besides setup-settings, encrypted_settings looks here for a seed copy when the user has no
// settings file yet.
path setup_folder() { return shared_data_folder() / "Setup"; }
path setup_settings_file() { return setup_folder() / "setup-settings"; }
path administration_folder() { return shared_data_folder() / "Administration"; }
// admin_settings reads this first and turns to setup-settings only when this file does not exist;
// a policy that is refused or fails to parse does not fall back.
path admin_policy_file() { return administration_folder() / "admin-policy.json"; }
path validation_folder() { return shared_data_folder() / "Validation"; }
path updates_folder() { return shared_data_folder() / "Updates"; }
path pending_crash_dumps_folder() { return shared_data_folder() / "Dumps" / "crashpad_database" / "pending"; }
path crash_events_folder() { return shared_data_folder() / "Dumps" / "sentry_events"; }
path features_file() { return local_app_support_folder() / "cadro-features.cfg"; }
path deployment_folder() { return local_app_support_folder() / "cadro-deployment"; }
// Built from the Applications folder, not from the running program's location, so a copy started
// elsewhere still gets the installed bundle's paths.
path app_bundle() { return platform::applications_folder() / app_bundle_name; }
path app_executables_folder() { return app_bundle() / "Contents" / "MacOS"; }

path helper_executable(const std::string& name) {
  // "tool" has no parent and passes; "bin/tool" and "/bin/tool" are refused. Appending an absolute
  // path with / would drop the bundle folder altogether and yield "/bin/tool".
  if (path(name).has_parent_path()) {
    log_error("Executable name must not be a path.\n");
    // No exception is thrown, so callers must test the result with empty() before using it.
    return {};
  }
  return app_executables_folder() / name;
}

path integration_plugin_file() { return app_executables_folder() / "libintegration.dylib"; }
// The provider is a bundle nested in the application's, with its own Contents/MacOS.
path provider_executables_folder() {
  return app_bundle() / "Contents" / "Helpers" / "CadroProvider.app" / "Contents" / "MacOS";
}
path provider_executable() { return provider_executables_folder() / "CadroProvider"; }
path glarion_library_file() { return provider_executables_folder() / "libHvxGlarion.dylib"; }
path radial_plugin_file() { return provider_executables_folder() / "libradial.dylib"; }
path agent_log_folder() { return agent_log_folder_in(user_data_folder()); }
path ui_log_folder() { return ui_log_folder_in(user_data_folder()); }
// Under the shared folder, unlike the other log folders, which are per user.
path updater_log_folder() { return shared_data_folder() / updater_log_name; }
path radial_log_folder() { return user_data_folder() / radial_log_name; }
path glarion_log_folder() { return user_data_folder() / glarion_log_name; }
path integration_log_folder() { return user_data_folder() / integration_log_name; }
path tessik_update_logs_folder() { return user_data_folder() / "com.hvx.tessik.appupdate.logs"; }
path user_data_root() { return user_data_folder(); }
// With root "/tmp/x" this gives "/tmp/x/CadroAgentLogs"; an empty root gives a relative path.
path agent_log_folder_in(const path& root) { return root / agent_log_name; }
path ui_log_folder_in(const path& root) { return root / ui_log_name; }

std::string backend_log_folder_name() { return backend_log_name; }
std::string ui_log_folder_name() { return ui_log_name; }
std::string updater_log_folder_name() { return updater_log_name; }
std::string radial_log_folder_name() { return radial_log_name; }
std::string glarion_log_folder_name() { return glarion_log_name; }
std::string integration_log_folder_name() { return integration_log_name; }

std::string agent_bundle_id() { return "com.harvenix.cadro.agent"; }
std::string updater_bundle_id() { return "com.harvenix.cadro.updater"; }
std::string ui_renderer_bundle_id() { return "com.harvenix.cadro.helper.Renderer"; }
std::string orrindel_renderer_bundle_id() { return "com.harvenix.orrindel.helper.Renderer"; }
std::string team_id() { return "K7M2RT9XNB"; }

}  // namespace hvx::util::paths
