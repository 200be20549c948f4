// The installation the installer finds and starts: the search for a
// previously installed bundle, the version comparison with the payload, and
// the start of the installed application.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/core/containers.h"

namespace hvx::installer {

// Searches the folders depth first for an application bundle with the
// identifier, at construction. A bundle with another identifier is passed
// over without looking inside it; hidden entries are left out, and so are
// symbolic links (an entry's own kind decides whether it is a folder) and
// folders deeper than kSearchDepth below a searched folder.
class PreviousInstalationChecker {
 public:
  // How many levels of folders below each folder it is given the search
  // lists: a bundle at most kSearchDepth + 1 levels down is found.
  static constexpr int kSearchDepth = 8;
  // How many folders a search names in the log, each in its line ("bundle
  // not found in [...]", "bundle not searched in [...]"); the rest are
  // counted in one line at its end, so that a tree of many folders under the
  // Applications folder gives a log of a few kilobytes at every start.
  static constexpr std::size_t kFolderLines = 100;

  PreviousInstalationChecker(std::string bundle_identifier, const std::vector<std::filesystem::path>& search_paths);

  const std::optional<std::filesystem::path>& getBundle() const { return bundle_; }

 private:
  bool scan(const std::filesystem::path& folder, int depth);
  // Whether a folder's line is written; false once kFolderLines were, and then counted.
  bool folder_line();

  std::string bundleIdentifier_;
  std::size_t folder_lines_ = 0;
  std::size_t left_out_ = 0;
  std::optional<std::filesystem::path> bundle_;
};

// Orders two version texts with runs of digits compared by value (1.10 after
// 1.9) and every other character by itself: -1, 0 or 1.
int compare_versions(const std::string& left, const std::string& right);

// Starts a bundle's program with the arguments and answers whether it
// started: the platform's workspace, as the console user when the installer
// runs as root.
bool open_application(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                      std::string& error);

class Helper {
 public:
  static bool isAppInstalled(const ParametersContainer& parameters, const PathsContainer& paths);
  // The installer's own version against the installed bundle's: 1 when the
  // installer is newer or no bundle stands at the standard place, and when a
  // suite of the installer's own version lacks a part the image carries.
  static int checkAppVersion(const PathsContainer& paths);
  static bool launchAppWithParams(const PathsContainer& paths, const std::vector<std::string>& arguments);
};

}  // namespace hvx::installer
