// Test support: an installer bundle made from the built program, with the
// resources a test gives it, and the installer run as a process of its own.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hvx::installer::testing {

struct bundle_resources {
  // Resource path (relative to Contents/Resources) -> executable shell script body.
  std::map<std::string, std::string> scripts;
  // Resource path -> file contents.
  std::map<std::string, std::string> files;
  // A folder whose "Cadro.app" becomes Applications/Cadro.tgz (with tar czf), when set.
  std::filesystem::path payload;
};

// "<folder>/CadroInstaller.app" with the built program, Info.plist and
// translations, and the given resources.
std::filesystem::path make_installer_bundle(const std::filesystem::path& folder, const bundle_resources& resources);

// The program inside such a bundle.
std::filesystem::path installer_program(const std::filesystem::path& bundle);

// A bundle "Cadro.app" in the folder whose program records its arguments
// ("N|arg|...|"), its user id and its display into `record`.
void make_recording_app(const std::filesystem::path& folder, const std::filesystem::path& record,
                        const std::string& version = "1.0");

// The newest "installer-*.log" of the folder; empty when there is none.
std::filesystem::path newest_log(const std::filesystem::path& folder);

// The messages of the newest log of the folder.
std::vector<std::string> log_messages_in(const std::filesystem::path& folder);

}  // namespace hvx::installer::testing
