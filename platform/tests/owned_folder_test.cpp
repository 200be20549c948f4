// The readying of a folder of root's: what another user put in it, in its place or below the
// folders of root's it holds goes, a tree of any depth in one readying, each change a line.
#include "platform/owned_folder.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "common/testing/cadro_root_test.h"
#include "common/testing/deep_tree.h"

namespace {

using hvx::testing::read_file;
using hvx::testing::write_file;
namespace pf = hvx::platform;

class owned_folder_test : public hvx::testing::cadro_root_test {};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string deep_path(const std::filesystem::path& top, int levels) {
  std::string path = top.string();
  for (int i = 0; i < levels; ++i) path += "/d";
  return path;
}

// Trees thousands of folders deep, another user's, each gone in one readying with the lines it
// owes, whatever the limit of descriptors; what their links name stays as it was.
TEST_F(owned_folder_test, another_users_tree_of_any_depth_goes_in_one_readying) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  constexpr uid_t nobody = 65534;
  constexpr int deep = 3000;
  auto const folder = root() / "folder";
  auto const victim = root() / "victim";
  struct row {
    const char* name;
    std::function<void(pf::folder_rule&)> rule;
    std::function<void()> plant;
    std::string line;    // what the readying says
    int own_levels = 0;  // root's folders below it, which stay
  };
  std::vector<row> const rows{
      {"in the folder", [](pf::folder_rule&) {},
       [&] { hvx::testing::plant_deep_tree(folder / "theirs", deep, nobody, victim); },
       "uid 65534's folder " + (folder / "theirs").string() +
           " in the test folder is removed: no one but its owner may put anything there"},
      {"in its place", [](pf::folder_rule& rule) { rule.replace_others = true; },
       [&] { hvx::testing::plant_deep_tree(folder, deep, nobody, victim); },
       "uid 65534's folder stood in place of the test folder " + folder.string() + ": it is removed"},
      {"below root's own folders as deep", [](pf::folder_rule& rule) { rule.whole_tree = true; },
       [&] { hvx::testing::plant_deep_tree(folder / "own", deep, nobody, victim, deep); },
       "uid 65534's folder " + deep_path(folder / "own", deep + 1) +
           " in the test folder is removed: no one but its owner may put anything there",
       deep},
      {"in place of a folder it holds",
       [](pf::folder_rule& rule) { rule.held = {{"Held", "the held folder", false}}; },
       [&] { hvx::testing::plant_deep_tree(folder / "Held", deep, nobody, victim); },
       "uid 65534's folder stood in place of the held folder " + (folder / "Held").string() + ": it is removed"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    write_file(victim, "root's\n");
    r.plant();
    if (HasFatalFailure()) return;
    pf::folder_rule rule;
    rule.what = "the test folder";
    r.rule(rule);
    // A walk that held a descriptor a level would run out of them here.
    std::size_t const before = open_descriptors();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit const low{before + 16, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto const ready = pf::ready_owned_folder(folder, rule, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(ready.ready) << ready.refused;
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_NE(std::find(ready.mended.begin(), ready.mended.end(), r.line), ready.mended.end())
        << ::testing::PrintToString(ready.mended);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(hvx::testing::deep_tree_depth(folder / "own"), r.own_levels);
    // Nothing of the user's is left anywhere below.
    EXPECT_EQ(hvx::testing::run_command("find '" + folder.string() + "' -user 65534 | head -3").output, "");
    EXPECT_EQ(read_file(victim), "root's\n");
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "its hard links went with the tree";
    hvx::testing::remove_deep_tree(folder);
  }
}

}  // namespace
