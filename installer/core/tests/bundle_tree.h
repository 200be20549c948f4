// Test support: what a bundle holds, to compare an installed bundle with the
// one it was made from.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace hvx::installer::testing {

// The files and folders below a bundle, by their path in it, with their
// contents ("folder" for a folder); none when the bundle is missing.
std::map<std::string, std::string> bundle_tree(const std::filesystem::path& bundle);

}  // namespace hvx::installer::testing
