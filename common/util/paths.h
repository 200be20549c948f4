// Every folder, file and identity that the suite's programs share. Nothing
// here creates a folder or caches a value; writers create what they need.
#pragma once

#include <filesystem>
#include <string>

namespace hvx::util::paths {

using path = std::filesystem::path;

// The suite's application bundle name, as installed in the Applications folder.
inline constexpr const char* app_bundle_name = "Cadro.app";

path user_data_folder();
path shared_data_folder();
path local_app_support_folder();
path shared_settings_folder();
path cleartext_settings_file();
path encrypted_settings_file();
path setup_folder();
path setup_settings_file();
path administration_folder();
path admin_policy_file();
path validation_folder();
path updates_folder();
path pending_crash_dumps_folder();
path crash_events_folder();
path features_file();
// Deployment configuration installed with the suite: service access keys,
// public keys and the update host. Writable only by root.
path deployment_folder();
path app_bundle();
path app_executables_folder();
// An executable of the suite by name; empty (logged) for a name with a folder part.
path helper_executable(const std::string& name);
path integration_plugin_file();
path provider_executables_folder();
path provider_executable();
path glarion_library_file();
path radial_plugin_file();
path agent_log_folder();
path ui_log_folder();
path updater_log_folder();
path radial_log_folder();
path glarion_log_folder();
path integration_log_folder();
path tessik_update_logs_folder();
path user_data_root();
path agent_log_folder_in(const path& root);
path ui_log_folder_in(const path& root);

std::string backend_log_folder_name();
std::string ui_log_folder_name();
std::string updater_log_folder_name();
std::string radial_log_folder_name();
std::string glarion_log_folder_name();
std::string integration_log_folder_name();

std::string agent_bundle_id();
std::string updater_bundle_id();
std::string ui_renderer_bundle_id();
std::string orrindel_renderer_bundle_id();
std::string team_id();

}  // namespace hvx::util::paths
