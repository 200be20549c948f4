// The installer's two process-wide sets: the parameters of this run (command
// line, choices made on the pages) and the paths of its bundle and of the
// installation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hvx::installer {

inline constexpr char kBundleId[] = "com.harvenix.didavoza";
inline constexpr char kUpdateArgument[] = "--update";

// The resources of the install script, in the bundle's resources folder.
inline constexpr char kPayloadResource[] = "Applications/Cadro.tgz";
inline constexpr char kPreinstallResource[] = "application-scripts/preinstall";
inline constexpr char kPostinstallResource[] = "application-scripts/postinstall";
inline constexpr char kAnalyticsOffResource[] = "analytics-scripts/preinstall";

// Whether "--update" stands among the arguments, compared exactly.
bool has_update_argument(const std::vector<std::string>& arguments);

class ParametersContainer {
 public:
  // Made on the first call from the command line given there; later calls
  // return that one object.
  static ParametersContainer& instance(const std::vector<std::string>& arguments = {});

  // A set of its own, for tests.
  static ParametersContainer make(const std::vector<std::string>& arguments);

  bool isUpdate = false;
  bool isAnalyticOn = false;
  // No window shows the pages: no display could be reached. An update the
  // updater started then ends with its outcome, since no one can answer a page.
  bool isWindowless = false;
  bool isFromUpdater() const { return isFromUpdater_; }
  const std::string bundleId = kBundleId;

 private:
  explicit ParametersContainer(bool from_updater) : isUpdate(from_updater), isFromUpdater_(from_updater) {}
  bool isFromUpdater_ = false;
};

class PathsContainer {
 public:
  // Made once, from the bundle that holds this program.
  static const PathsContainer& instance();

  // The set of the bundle at that folder ("<name>.app"), for tests.
  static PathsContainer make(const std::filesystem::path& main_bundle);

  std::filesystem::path mainBundle;
  std::filesystem::path applicationsURL;
  // Beside the installed suite in the Applications folder: the payload is
  // unpacked here, and the helper puts the bundle in its place in one rename.
  std::filesystem::path appStagingURL;
  std::optional<std::filesystem::path> appSourceURL;  // Resources/Applications/Cadro.tgz
  std::filesystem::path appTargetURL;
  std::filesystem::path appLegacyTargetURL;
  std::filesystem::path resourcePath;
  std::optional<std::filesystem::path> appPreinstallPath;
  std::optional<std::filesystem::path> appPostinstallPath;
  std::optional<std::filesystem::path> analyticsOffPath;
  std::filesystem::path logURL;

  // The bundle's version (CFBundleVersion of its Info.plist); empty when none.
  std::string bundleVersion() const;

 private:
  PathsContainer() = default;
};

// The bundle that holds the running program: "<bundle>/Contents/MacOS/<program>".
std::filesystem::path main_bundle_of(const std::filesystem::path& executable);

// The folder of the installer's logs: "didavoza/CadroInstallerLogs" in the
// machine-wide Application Support folder for root, else in the user's.
std::filesystem::path log_folder();

}  // namespace hvx::installer
