// Whose the installer's bundle is: the install script runs its scripts and
// helper as root and installs its payload, units and deployment files, so
// nothing of it may be open to change by anyone but the user who runs the
// installer, or root.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/files.h"

namespace hvx::installer {

// The first entry that someone else could change, and why: a folder on the
// way from "/" to the bundle that is not root's or the running user's or
// that others may write (a sticky one such as /tmp passes, since there no
// one may move another's entry), then the bundle's own folder and every file
// and folder below it, which must be theirs, written by no one else, and no
// symbolic link. Nothing when no one else can change it.
std::optional<hvx::platform::trust_refusal> bundle_open_to_others(const std::filesystem::path& bundle);

}  // namespace hvx::installer
