// The installer's log: its folder and file, the line layout, the writer's
// hand-over, and the last lines of a run that ends with exit().
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/testing/deep_tree.h"
#include "installer/core/containers.h"
#include "installer/core/logging.h"
#include "installer/core/tests/log_fixture.h"

namespace hvx::installer {
namespace {

using hvx::testing::read_file;
using testing::installer_log_capture;
using testing::lines_of;

class installer_log : public hvx::testing::cadro_root_test {};


TEST_F(installer_log, the_folder_is_the_machine_wide_one_for_root_and_the_users_otherwise) {
  auto const expected = ::geteuid() == 0 ? root() / "local" / "didavoza" / "CadroInstallerLogs"
                                         : root() / "user" / "didavoza" / "CadroInstallerLogs";
  EXPECT_EQ(log_folder(), expected);
}

TEST_F(installer_log, lines_carry_level_time_and_thread_and_a_message_of_several_lines_keeps_one) {
  auto const folder = root() / "logs";
  installer_log_capture capture(folder);
  KLOG_INFO("MainViewController viewDidLoad begin [%s]\n", "Welcome");
  KLOG_ERROR("App not found in standard locations\n");
  std::thread([] { KLOG_INFO_("from another thread\n"); }).join();
  KLOG_INFO("InstallingViewController --- begin script ---\n%s\n", "line one\nline two");
  auto const text = capture.text();

  auto const lines = lines_of(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  std::regex const info(R"(^Info  \d\d-\d\d-\d\d \d\d:\d\d:\d\d -?\d{6,} MainViewController viewDidLoad begin \[Welcome\]$)");
  EXPECT_TRUE(std::regex_match(lines[0], info)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^Error \d\d-\d\d-\d\d \d\d:\d\d:\d\d -?\d{6,} App not found in standard locations$)")))
      << lines[1];
  EXPECT_NE(lines[0].substr(24, lines[0].find(' ', 24) - 24), lines[2].substr(24, lines[2].find(' ', 24) - 24))
      << "each line names its own thread";
  // The script's lines, and any path in them, start no line of the log.
  EXPECT_EQ(testing::message_of(lines[3]), "InstallingViewController --- begin script ---\\nline one\\nline two");
  EXPECT_EQ(testing::written_lines(testing::message_of(lines[3])),
            (std::vector<std::string>{"InstallingViewController --- begin script ---", "line one", "line two"}));

  std::regex const name(R"(installer-\d{8}T\d{6}\.log)");
  auto const files = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder), {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), name)) << files[0];
}

TEST_F(installer_log, formatting_gives_the_text_or_nothing_and_a_null_format_ends_the_program) {
  EXPECT_EQ(format("%s -> [%s]", "Welcome", "Analytics"), "Welcome -> [Analytics]");
  EXPECT_EQ(format("%s", ""), "");
  EXPECT_EQ(format("%d%%", 42), "42%");
  // A wide character that the C locale cannot convert is a formatting error.
  EXPECT_EQ(format("%ls", L"\u00e9"), "");
  EXPECT_DEATH(format(nullptr), "Logging");
}

TEST_F(installer_log, a_folder_that_cannot_be_made_writes_nothing_and_loses_no_caller) {
  hvx::testing::write_file(root() / "blocker", "a file where the folder would be");
  installer_log_capture capture(root() / "blocker" / "logs");
  KLOG_INFO_("accepted all the same\n");
  EXPECT_EQ(capture.text(), "");
}

TEST_F(installer_log, what_is_pending_at_the_stop_is_written) {
  auto const folder = root() / "logs";
  installer_log_capture capture(folder);
  for (int i = 0; i < 2000; ++i) KLOG_INFO("line %d\n", i);
  auto const lines = lines_of(capture.text());
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(testing::message_of(lines.back()), "line 1999");
}

TEST_F(installer_log, a_hundred_runs_that_end_with_exit_each_keep_their_last_line) {
  auto const folder = log_folder();
  for (int run = 0; run < 100; ++run) {
    auto const result = hvx::testing::run_command(std::string(CADRO_INSTALLER_LOG_PROBE) + " 20");
    ASSERT_EQ(result.status, 0);
    // Runs within one second each have a file of their own, the newest last by name.
    std::filesystem::path newest;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
      if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
    }
    auto const lines = lines_of(read_file(newest));
    ASSERT_EQ(lines.size(), 21u) << "run " << run;
    ASSERT_EQ(testing::message_of(lines.back()), "probe last line") << "run " << run;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 100);
}

// Two installers started in the same second (two launches at once) write
// two logs: neither empties nor joins the other's.
TEST_F(installer_log, two_runs_in_one_second_each_write_a_log_of_their_own) {
  auto const folder = root() / "logs";
  std::filesystem::path first_file, second_file;
  std::string first_text, second_text;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::remove_all(folder);
    log_manager first([&] { return folder; });
    first.write_async("first run\n");
    ASSERT_TRUE(hvx::testing::eventually([&] { return !first.file().empty(); }));
    log_manager second([&] { return folder; });
    second.write_async("second run\n");
    ASSERT_TRUE(hvx::testing::eventually([&] { return !second.file().empty(); }));
    first.shutdown();
    second.shutdown();
    first_file = first.file();
    second_file = second.file();
    first_text = read_file(first_file);
    second_text = read_file(second_file);
    // A second that ticked between the two starts gives two names anyway: once more.
    if (first_file.stem().string().substr(0, 25) == second_file.stem().string().substr(0, 25)) break;
  }
  std::regex const name(R"(installer-\d{8}T\d{6}\.log)");
  EXPECT_TRUE(std::regex_match(first_file.filename().string(), name)) << first_file;
  EXPECT_EQ(second_file.filename().string(), first_file.stem().string() + "_002.log");
  EXPECT_EQ(first_text, "first run\n");
  EXPECT_EQ(second_text, "second run\n");
}

// Root's runs log into a folder of root's, 0755 whatever the mask, in the
// installer's data folder, readied whole first (made on the way, 0755 too):
// no one else may change either or a folder below them, and what another
// user put in them or in their places goes, each said at the head of the
// run's log (the script's output files go there too). An older installation
// may have left them writable by everyone; a user's link in place of the log
// folder leads nowhere, and the user's own folder stays as it was.
TEST_F(installer_log, roots_log_folder_is_roots_alone_whatever_the_mask_and_whatever_stood_there) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  auto const folder = log_folder();
  auto const data = folder.parent_path();
  auto const users = root() / "users-own";
  auto const victim = root() / "victim";  // root's, named by the links of the deep trees
  constexpr int kDeepTree = 2000;
  auto const theirs = [](const std::filesystem::path& entry) {
    ASSERT_EQ(hvx::testing::run_command("chown -hR 65534:65534 '" + entry.string() + "'").status, 0);
  };
  auto const removed = [](const std::string& kind, const std::filesystem::path& entry, const std::string& what) {
    return "Logging uid 65534's " + kind + " " + entry.string() + " in " + what +
           " is removed: no one but its owner may put anything there";
  };
  auto const in_place = [](const std::string& kind, const std::string& what, const std::filesystem::path& entry) {
    return "Logging uid 65534's " + kind + " stood in place of " + what + " " + entry.string() + ": it is removed";
  };
  struct row {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> says;  // at the log's head
  };
  std::vector<row> const rows{
      {"a first run under umask 000", {}, {}},
      {"a user's folder in place of the log folder",
       [&] {
         std::filesystem::create_directories(folder);
         ::chmod(data.c_str(), 0755);
         theirs(folder);
         ::chmod(folder.c_str(), 0777);
       },
       {in_place("folder", "the installer's log folder", folder)}},
      {"a user's link in place of the log folder, to a folder of theirs",
       [&] {
         std::filesystem::create_directories(data);
         std::filesystem::create_symlink(users, folder);
         theirs(folder);
       },
       {in_place("link", "the installer's log folder", folder)}},
      {"a user's folder in place of the installer's data folder",
       [&] {
         std::filesystem::create_directories(folder);
         theirs(data);
       },
       {in_place("folder", "the installer's data folder", data)}},
      {"both folders others may write, with the user's link, FIFO and folder in them",
       [&] {
         std::filesystem::create_directories(folder);
         std::filesystem::create_directories(data / "theirs");
         std::filesystem::create_symlink(users, data / "a-link");
         ASSERT_EQ(::mkfifo((folder / "installer-fifo.log").c_str(), 0666), 0);
         for (auto const& entry : {data / "theirs", data / "a-link", folder / "installer-fifo.log"}) theirs(entry);
         ::chmod(data.c_str(), 0777);
         ::chmod(folder.c_str(), 0777);
       },
       {"Logging others could write the installer's data folder " + data.string() + ": now only its owner may",
        removed("folder", data / "theirs", "the installer's data folder"),
        removed("link", data / "a-link", "the installer's data folder"),
        "Logging others could write the installer's log folder " + folder.string() + ": now only its owner may",
        removed("FIFO", folder / "installer-fifo.log", "the installer's log folder")}},
      // Trees thousands of folders deep go in the one run, whatever their depth.
      {"a user's tree 2000 folders deep in the installer's data folder",
       [&] {
         std::filesystem::create_directories(data);
         hvx::testing::plant_deep_tree(data / "theirs", kDeepTree, 65534, victim);
       },
       {removed("folder", data / "theirs", "the installer's data folder")}},
      {"a user's tree 2000 folders deep in place of the installer's data folder",
       [&] { hvx::testing::plant_deep_tree(data, kDeepTree, 65534, victim); },
       {in_place("folder", "the installer's data folder", data)}},
      {"a user's tree 2000 folders deep in place of the log folder",
       [&] {
         std::filesystem::create_directories(data);
         hvx::testing::plant_deep_tree(folder, kDeepTree, 65534, victim);
       },
       {in_place("folder", "the installer's log folder", folder)}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(users);
    std::filesystem::create_directories(users);
    theirs(users);
    hvx::testing::write_file(victim, "root's\n");
    if (r.plant) r.plant();
    auto const result = hvx::testing::run_command("umask 000; " + std::string(CADRO_INSTALLER_LOG_PROBE) + " 1");
    ASSERT_EQ(result.status, 0) << result.output;
    for (auto const& made : {data, folder}) {
      struct stat st {};
      ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
      EXPECT_EQ(st.st_uid, 0u) << made;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
    }
    for (std::filesystem::recursive_directory_iterator it(data), end; it != end; ++it) {
      struct stat st {};
      ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
      EXPECT_NE(st.st_uid, 65534u) << it->path();
    }
    EXPECT_TRUE(std::filesystem::is_empty(users)) << "nothing of root's goes into the user's folder";
    EXPECT_EQ(read_file(victim), "root's\n");
    EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u) << "the hard links of the user's trees went with them";
    std::vector<std::string> files;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    auto const lines = lines_of(read_file(files.front()));
    ASSERT_GE(lines.size(), r.says.size() + 1);
    std::vector<std::string> head;
    for (std::size_t i = 0; i < r.says.size(); ++i) head.push_back(testing::message_of(lines[i]));
    std::sort(head.begin(), head.end());
    auto says = r.says;
    std::sort(says.begin(), says.end());
    EXPECT_EQ(head, says);
    EXPECT_EQ(testing::message_of(lines.back()), "probe last line");
  }
}

// An administrator's own link in place of root's log folder leads to the folder it names, where
// the run logs; the link stays.
TEST_F(installer_log, roots_link_in_place_of_its_log_folder_leads_to_the_folder_it_names) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  auto const folder = log_folder();
  auto const elsewhere = root() / "elsewhere";
  std::filesystem::remove_all(folder.parent_path());
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::filesystem::create_symlink(elsewhere, folder);
  auto const result = hvx::testing::run_command(std::string(CADRO_INSTALLER_LOG_PROBE) + " 1");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(std::filesystem::is_symlink(folder));
  std::vector<std::string> files;
  for (auto const& entry : std::filesystem::directory_iterator(elsewhere)) files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 1u) << result.output;
  auto const lines = lines_of(read_file(files.front()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(testing::message_of(lines.back()), "probe last line");
}

}  // namespace
}  // namespace hvx::installer
