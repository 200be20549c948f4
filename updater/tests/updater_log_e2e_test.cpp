// The real CadroUpdater's log across its starts: runs started within a second or two each keep
// their lines in the log folder, and an administrator's own link in place of that folder leads
// to the folder it names.
#include "updater/tests/elevated_e2e_support.h"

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

}  // namespace
}  // namespace hvx::updater_testing
