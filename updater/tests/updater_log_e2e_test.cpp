// The real CadroUpdater's log across its starts: runs started within a second or two each keep
// their lines in the log folder, and an administrator's own link in place of that folder leads
// to the folder it names. The folders it readies at its start, the log folder among them, are
// root's alone afterwards, whatever another user left there.
#include "updater/tests/elevated_e2e_support.h"

#include "common/testing/deep_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace hvx::updater_testing {
namespace {

class updater_log : public elevated_updater {
 protected:
  std::filesystem::path folder() const { return local() / "cadro" / "CadroUpdaterLogs"; }
  // How many lines of every file in the folder carry the message.
  static std::size_t count_in(const std::filesystem::path& folder, const std::string& message) {
    std::size_t n = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
      auto const messages = hvx::testing::log_messages(entry.path());
      n += static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }
    return n;
  }
};

// A unit that starts the updater again and again at once (a start that fails, a stop that
// comes early) leaves the log of every run: each one's archive takes a name of its own.
TEST_F(updater_log, four_starts_within_two_seconds_each_leave_their_lines) {
  constexpr std::size_t runs = 4;
  for (std::size_t run = 0; run < runs; ++run) {
    start_updater();
    stop_updater();
  }
  EXPECT_EQ(count_in(folder(), "on_exit done"), runs);
  std::vector<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(folder())) names.push_back(entry.path().filename());
  EXPECT_EQ(names.size(), runs) << ::testing::PrintToString(names);
}

// The administrator keeps root's logs elsewhere through a link of root's: the updater logs there.
TEST_F(updater_log, an_administrators_link_in_place_of_its_log_folder_leads_to_the_folder_it_names) {
  auto const elsewhere = root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::permissions(elsewhere, std::filesystem::perms(0755));
  std::filesystem::create_directories(folder().parent_path());
  std::filesystem::create_symlink(elsewhere, folder());
  start_updater();
  stop_updater();
  EXPECT_TRUE(std::filesystem::is_symlink(folder()));
  EXPECT_EQ(count_in(elsewhere, "on_exit done"), 1u) << hvx::testing::read_file(root() / "updater.out");
}

// Another user's trees 2000 folders deep: in the data folder an older installation left open to
// everyone (one at the validation folder's name), in root's folders the updater readies there,
// in place of the crash database and of the log folder. One start removes them all, each said in its log, and the updater
// serves; what their links name stays as it was.
TEST_F(updater_log, another_users_trees_of_any_depth_in_its_folders_go_at_its_start) {
  constexpr int kDeepTree = 2000;
  auto const data = local() / "cadro";
  auto const victim = root() / "victim";
  hvx::testing::write_file(victim, "root's\n");
  auto const removed = [](const std::filesystem::path& entry, const std::string& what) {
    return "uid 65534's folder " + entry.string() + " in " + what +
           " is removed: no one but its owner may put anything there";
  };
  auto const in_place = [](const std::string& what, const std::filesystem::path& entry) {
    return "uid 65534's folder stood in place of " + what + " " + entry.string() + ": it is removed";
  };
  struct planted {
    std::filesystem::path top;  // the top of the user's tree
    std::string said;
  };
  auto const database = data / "Dumps" / "crashpad_database";
  std::vector<planted> const trees{
      {data / "theirs", "[data folder] " + removed(data / "theirs", "the suite's data folder")},
      {data / "Validation", "[data folder] " + removed(data / "Validation", "the suite's data folder")},
      {data / "Updates" / "theirs", "[data folder] " + removed(data / "Updates" / "theirs", "the updates folder")},
      {data / "Volumes" / "theirs",
       "[data folder] " + removed(data / "Volumes" / "theirs", "the installer images folder")},
      {database, "[data folder] " + removed(database, "the crash dumps folder")},
      {folder(), "[log_manager] " + in_place("the log folder", folder())},
  };
  for (auto const* own : {"Updates", "Volumes", "Dumps"}) std::filesystem::create_directories(data / own);
  for (auto const& tree : trees) {
    hvx::testing::plant_deep_tree(tree.top, kDeepTree, nobody, victim);
    if (HasFatalFailure()) return;
  }
  ::chmod(data.c_str(), 0777);
  start_updater();
  auto const gone = [&](const planted& tree) { return hvx::testing::deep_tree_depth(tree.top) == 0 && logged(tree.said); };
  hvx::testing::eventually([&] { return std::all_of(trees.begin(), trees.end(), gone); }, std::chrono::seconds(60));
  for (auto const& tree : trees) EXPECT_TRUE(gone(tree)) << tree.said << "\n" << hvx::testing::read_file(log_file());
  EXPECT_EQ(hvx::testing::run_command("find '" + data.string() + "' -user 65534 | head -3").output, "");
  EXPECT_EQ(hvx::testing::read_file(victim), "root's\n");
  EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u) << "the hard links of the user's trees went with them";
  EXPECT_TRUE(std::filesystem::exists(service())) << "it serves";
  stop_updater();
  for (auto const& tree : trees) hvx::testing::remove_deep_tree(tree.top);
}

}  // namespace
}  // namespace hvx::updater_testing
