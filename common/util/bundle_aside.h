// Where an installation keeps the installed bundle while it replaces it: a
// hidden folder beside the bundle, in the same file system so that setting
// it aside and putting it back are renames. It stands only while an
// installation runs (or one ended before its check); the updater's bundle
// watch takes a bundle moved there for one being replaced, not removed.
#pragma once

#include <string>

#include "common/util/paths.h"

namespace hvx::util::paths {

inline path app_bundle_aside() { return app_bundle().parent_path() / ("." + std::string(app_bundle_name) + ".previous"); }

}  // namespace hvx::util::paths
