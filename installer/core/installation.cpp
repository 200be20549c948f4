// The installation the installer finds and starts; see installation.h.
#include "installer/core/installation.h"

#include <unistd.h>

#include <cctype>
#include <future>

#include "installer/core/image_parts.h"
#include "installer/core/logging.h"
#include "platform/apps/app_bundle.h"
#include "platform/apps/workspace.h"
#include "platform/session/console_user.h"

namespace hvx::installer {

namespace apps = hvx::platform::apps;

namespace {

// A bundle that can be opened: a folder with a readable information
// dictionary.
std::optional<std::map<std::string, std::string>> open_bundle(const std::filesystem::path& bundle) {
  std::error_code ec;
  if (!std::filesystem::is_directory(bundle, ec)) return std::nullopt;
  auto info = apps::read_info_dictionary(bundle);
  if (info.empty()) return std::nullopt;
  return info;
}

std::string value_of(const std::map<std::string, std::string>& info, const char* key) {
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

}  // namespace

PreviousInstalationChecker::PreviousInstalationChecker(std::string bundle_identifier,
                                                       const std::vector<std::filesystem::path>& search_paths)
    : bundleIdentifier_(std::move(bundle_identifier)) {
  if (search_paths.empty()) {
    KLOG_ERROR_("PreviousInstalationChecker NSSearchPathForDirectoriesInDomains\n");
    return;
  }
  for (auto const& folder : search_paths) {
    if (scan(folder, 0)) break;
  }
  if (left_out_ > 0) {
    KLOG_INFO("bundle not found: %zu more folders left out of the log after the first %zu\n", left_out_,
              kFolderLines);
  }
}

bool PreviousInstalationChecker::folder_line() {
  if (folder_lines_ < kFolderLines) {
    ++folder_lines_;
    return true;
  }
  ++left_out_;
  return false;
}

bool PreviousInstalationChecker::scan(const std::filesystem::path& folder, int depth) {
  for (auto const& entry : apps::list_folder(folder)) {
    // The entry's own kind: a link is no folder, so that a link to a folder
    // above (or to "/") never makes the search go round.
    std::error_code ec;
    bool const is_folder = std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec));
    if (is_folder && apps::kind_of(entry) == apps::app_kind::bundle) {
      auto info = open_bundle(entry);
      if (info && value_of(*info, "CFBundleIdentifier") == bundleIdentifier_) {
        bundle_ = entry;
        KLOG_INFO("bundle found [%s] [%s]\n", folder.c_str(), entry.c_str());
        return true;
      }
    } else if (is_folder && depth >= kSearchDepth) {
      // A mount of a folder inside itself loops as a link would.
      if (folder_line()) {
        KLOG_INFO("bundle not searched in [%s]: deeper than %d folders below the Applications folder\n",
                  entry.c_str(), kSearchDepth);
      }
    } else if (is_folder && scan(entry, depth + 1)) {
      return true;
    }
  }
  if (folder_line()) KLOG_INFO("bundle not found in [%s]\n", folder.c_str());
  return false;
}

int compare_versions(const std::string& left, const std::string& right) {
  std::size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    bool const ld = std::isdigit(static_cast<unsigned char>(left[i]));
    bool const rd = std::isdigit(static_cast<unsigned char>(right[j]));
    if (ld && rd) {
      std::size_t ie = i, je = j;
      while (ie < left.size() && std::isdigit(static_cast<unsigned char>(left[ie]))) ++ie;
      while (je < right.size() && std::isdigit(static_cast<unsigned char>(right[je]))) ++je;
      // By value: leading zeros go, then the longer run is the larger number.
      while (i + 1 < ie && left[i] == '0') ++i;
      while (j + 1 < je && right[j] == '0') ++j;
      if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
      int const c = left.compare(i, ie - i, right, j, je - j);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (left[i] != right[j]) return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < left.size()) return 1;
  if (j < right.size()) return -1;
  return 0;
}

bool open_application(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                      std::string& error) {
  apps::open_request request;
  request.arguments = arguments;
  if (::geteuid() == 0) {
    // Root (the updater's run) never starts the application as root: it
    // belongs to the user at the console.
    std::string reason;
    auto user = hvx::platform::session::active_console_user(&reason);
    if (!user) {
      error = "no user at the console: " + reason;
      return false;
    }
    request.as_user = apps::launch_user{user->uid, user->gid, user->groups, user->environment()};
  }
  std::promise<std::string> answer;
  auto outcome = answer.get_future();
  apps::workspace::shared().open_application(bundle, request,
                                             [&answer](const std::string& text) { answer.set_value(text); });
  error = outcome.get();
  return error.empty();
}

bool Helper::isAppInstalled(const ParametersContainer& parameters, const PathsContainer& paths) {
  PreviousInstalationChecker checker(parameters.bundleId, {paths.applicationsURL});
  bool const found = checker.getBundle().has_value();
  KLOG_INFO("Helper isAppInstalled [%d]\n", found ? 1 : 0);
  return found;
}

int Helper::checkAppVersion(const PathsContainer& paths) {
  auto info = open_bundle(paths.appTargetURL);
  if (!info) info = open_bundle(paths.appLegacyTargetURL);
  if (!info) {
    KLOG_ERROR_("App not found in standard locations\n");
    return 1;
  }
  int const order = compare_versions(paths.bundleVersion(), value_of(*info, "CFBundleVersion"));
  // An installer older than the suite installs nothing over it, whatever that
  // suite lacks: a newer suite is up to date, its parts its own.
  if (order != 0) return order;
  // A suite of this version that an installation left short of a part this
  // image carries (its daemon, a deployment file, a unit) is no installation
  // to keep.
  if (auto const lacking = part_the_suite_lacks(paths.resourcePath, machine_places())) {
    KLOG_INFO("Helper the installed suite lacks [%s], a part the installer carries: it installs the suite again\n",
              lacking->c_str());
    return 1;
  }
  return order;
}

bool Helper::launchAppWithParams(const PathsContainer& paths, const std::vector<std::string>& arguments) {
  std::string error;
  bool const success = open_application(paths.appTargetURL, arguments, error);
  if (success) {
    KLOG_INFO_("Helper openApplicationAtURL success\n");
  } else {
    KLOG_ERROR("Helper openApplicationAtURL failure [%s][%s]\n", error.c_str(),
               ("The application " + paths.appTargetURL.string() + " could not be started.").c_str());
  }
  KLOG_INFO("Helper launchAppWithParams [%d]\n", success ? 1 : 0);
  return success;
}

}  // namespace hvx::installer
