// Where an installation puts the bundles it installs and replaces, beside the
// installed one in the same file system, so that the new bundle takes its
// place in one rename. The new suite is unpacked into the staging folder and
// exchanged there with the installed one, which leaves with the folder once
// the installation has succeeded. The bundle's place is never empty nor half
// filled, so the updater's bundle watch sees a bundle replaced, never one
// removed.
//
// Earlier installers renamed the installed bundle aside (".Cadro.app.previous")
// while they unpacked the new one in its place; what a cut-off run of theirs
// left there is read by the next installation.
//
// An install script holds an exclusive flock on the installation lock from
// its set-aside to its end, whoever started it.
#pragma once

#include <string>

#include "common/util/paths.h"

namespace hvx::util::paths {

inline path app_bundle_staging() { return app_bundle().parent_path() / ("." + std::string(app_bundle_name) + ".staging"); }

inline path app_bundle_aside() { return app_bundle().parent_path() / ("." + std::string(app_bundle_name) + ".previous"); }

inline path installation_lock() { return shared_data_folder() / "installation.lock"; }

}  // namespace hvx::util::paths
