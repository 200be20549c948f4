// The alias table of the system applications.
#include "platform/apps/system_apps.h"

#include "platform/apps/app_bundle.h"

#include <cstdlib>
#include <sstream>

namespace hvx::platform::apps {

const std::vector<std::pair<std::string, std::vector<std::string>>>& system_application_aliases() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"com.apple.calculator", {"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "galculator", "mate-calc"}},
      {"com.apple.systempreferences",
       {"org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings",
        "xfce-settings-manager", "lxqt-config"}},
  };
  return table;
}

std::vector<std::filesystem::path> xdg_application_folders() {
  std::vector<std::filesystem::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The XDG base directory rules have relative paths ignored, so an unset, empty or relative value
  // falls back to HOME.
  if (data_home != nullptr && data_home[0] == '/') {
    folders.emplace_back(std::filesystem::path(data_home) / "applications");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset and gets the standard folders.
  std::stringstream list(dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share");
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (!dir.empty() && dir[0] == '/') folders.emplace_back(std::filesystem::path(dir) / "applications");
  }
  return folders;
}

std::filesystem::path system_application(const std::string& bundle_identifier) {
  for (const auto& [identifier, ids] : system_application_aliases()) {
    if (identifier != bundle_identifier) continue;
    for (const auto& id : ids) {
      // Folders are the inner loop: the first id in a system folder wins over the second id in the
      // user's own.
      for (const auto& folder : xdg_application_folders()) {
        auto entry = folder / (id + ".desktop");
        std::error_code ec;
        if (std::filesystem::is_regular_file(entry, ec) && is_application_entry(read_desktop_entry(entry))) {
          return entry;
        }
      }
    }
  }
  return {};
}

}  // namespace hvx::platform::apps
