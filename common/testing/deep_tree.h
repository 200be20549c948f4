// Test support: a tree of another user's folders thousands of levels deep, made through each
// folder's descriptor (its path is far longer than a path may be), the shapes a user can leave at
// its bottom, and its removal however deep it goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace hvx::testing {

// Below the folder `at` (made where it does not stand), a chain of folders named "d": first
// `own_levels` of root's, then `levels` owned by `uid` (chowned: needs root); with no levels of
// root's, `at` itself is the top of the user's tree and theirs too. At every hundredth of the
// user's levels, and at the bottom, the shapes they can leave there, each theirs: a file, a FIFO,
// a link to `victim`, and a hard link to it (a file of root's outside the tree, which no removal
// may touch).
void plant_deep_tree(const std::filesystem::path& at, int levels, uid_t uid, const std::filesystem::path& victim,
                     int own_levels = 0);

// How many folders "d" deep the chain below the folder goes: 0 when none stands.
int deep_tree_depth(const std::filesystem::path& folder);

// Removes the entry, whatever its depth (for a test's clean-up: rm -rf walks by descriptor).
void remove_deep_tree(const std::filesystem::path& entry);

}  // namespace hvx::testing
