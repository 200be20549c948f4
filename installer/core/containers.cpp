// The installer's parameters and paths; see containers.h.
#include "installer/core/containers.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "common/util/bundle_aside.h"
#include "common/util/paths.h"
#include "platform/apps/app_bundle.h"
#include "platform/folders.h"

namespace hvx::installer {

namespace {

// Works out the run's parameters from the command line and the paths from the running program's
// place on disk. Each set has a process-wide object, built under a once-flag on first use, and a
// separate factory that returns a fresh one. The paths are settled when the set is built, while
// the bundle's version is read from disk at each request.
constexpr char log_vendor_folder[] = "didavoza";
constexpr char log_folder_name[] = "CadroInstallerLogs";

// A resource that exists, else nothing.
std::optional<std::filesystem::path> resource(const std::filesystem::path& resources, const char* name) {
  auto path = resources / name;
  std::error_code ec;
  // An error during the lookup also gives false, so a resource that cannot be reached counts as
  // absent.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

}  // namespace

bool has_update_argument(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kUpdateArgument) != arguments.end();
}

ParametersContainer& ParametersContainer::instance(const std::vector<std::string>& arguments) {
  static std::once_flag once;
  static ParametersContainer* made = nullptr;
  // Only the call that builds the object reads its arguments; later ones are ignored, so the
  // command line must come with the first call. The object is never deleted, which keeps the
  // reference valid until the process ends.
  std::call_once(once, [&] { made = new ParametersContainer(has_update_argument(arguments)); });
  return *made;
}

ParametersContainer ParametersContainer::make(const std::vector<std::string>& arguments) {
  return ParametersContainer(has_update_argument(arguments));
}

std::filesystem::path main_bundle_of(const std::filesystem::path& executable) {
  // Each step drops one component: "/a/X.app/Contents/MacOS/x" becomes "/a/X.app/Contents/MacOS",
  // then "/a/X.app/Contents", then "/a/X.app".
  return executable.parent_path().parent_path().parent_path();
}

std::filesystem::path log_folder() {
  auto const base = ::geteuid() == 0 ? hvx::platform::local_app_support_folder()
                                     : hvx::platform::user_app_support_folder();
  return base / log_vendor_folder / log_folder_name;
}

const PathsContainer& PathsContainer::instance() {
  static std::once_flag once;
  static PathsContainer* made = nullptr;
  std::call_once(once, [] {
    std::error_code ec;
    // The kernel keeps this link to the running binary, so the result depends on neither argv[0]
    // nor the working directory.
    auto const executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    made = new PathsContainer(make(main_bundle_of(executable)));
  });
  return *made;
}

PathsContainer PathsContainer::make(const std::filesystem::path& main_bundle) {
  PathsContainer paths;
  paths.mainBundle = main_bundle;
  paths.applicationsURL = hvx::platform::applications_folder();
  paths.appStagingURL = hvx::util::paths::app_bundle_staging();
  paths.resourcePath = main_bundle / "Contents" / "Resources";
  paths.appSourceURL = resource(paths.resourcePath, kPayloadResource);
  paths.appTargetURL = hvx::util::paths::app_bundle();
  // The bundle has kept its name: older versions stand at the same place.
  paths.appLegacyTargetURL = hvx::util::paths::app_bundle();
  paths.appPreinstallPath = resource(paths.resourcePath, kPreinstallResource);
  paths.appPostinstallPath = resource(paths.resourcePath, kPostinstallResource);
  paths.analyticsOffPath = resource(paths.resourcePath, kAnalyticsOffResource);
  paths.logURL = log_folder();
  return paths;
}

std::string PathsContainer::bundleVersion() const {
  auto const info = hvx::platform::apps::read_info_dictionary(mainBundle);
  auto it = info.find("CFBundleVersion");
  return it == info.end() ? std::string() : it->second;
}

}  // namespace hvx::installer
