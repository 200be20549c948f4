// The desktop's own applications that stand for the system applications the
// device actions name by macOS bundle identifier (the calculator, the system
// settings): each identifier has a list of XDG desktop file ids, looked up in
// the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, the first
// one found winning. docs/applications.md lists them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace hvx::platform::apps {

// (bundle identifier, desktop file ids in the order they are tried).
const std::vector<std::pair<std::string, std::vector<std::string>>>& system_application_aliases();

// The desktop entry that stands for the identifier; empty when none is installed.
std::filesystem::path system_application(const std::string& bundle_identifier);

// The folders that hold the desktop's own desktop entries, in XDG order.
std::vector<std::filesystem::path> xdg_application_folders();

}  // namespace hvx::platform::apps
