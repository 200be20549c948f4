// The install script: its lines, the quoting of the resources' paths on the
// way to the shell, its outcome, and the progress measurement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "installer/core/install_script.h"
#include "installer/core/tests/log_fixture.h"

namespace hvx::installer {
namespace {

using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using testing::contains;
using testing::installer_log_capture;
using testing::lines_of;
using testing::write_script;



class installer_script : public hvx::testing::cadro_root_test {
 protected:
  // An installer bundle in a folder of that name, with the three scripts
  // (each recording its working folder and its own path) and a payload.
  std::filesystem::path make_installer(const std::string& folder_name, const std::string& postinstall_tail = "") {
    auto const bundle = root() / folder_name / "CadroInstaller.app";
    auto const resources = bundle / "Contents" / "Resources";
    auto const record = [&](const char* name) {
      return std::string("printf '%s\\n%s\\n' \"$(pwd)\" \"$0\" > \"") + (root() / name).string() + "\"";
    };
    // The unpacking goes beside the suite, and the bundle into its place, as
    // the real scripts do.
    auto const staging = quote_for_shell((apps() / ".Cadro.app.staging").string());
    write_script(resources / "application-scripts" / "preinstall", record("pre") + "\nmkdir -p " + staging);
    write_script(resources / "analytics-scripts" / "preinstall", record("analytics"));
    write_script(resources / "application-scripts" / "postinstall",
                 record("post") + "\nmv " + staging + "/Cadro.app " + quote_for_shell(apps().string()) + "/\n" +
                     postinstall_tail);
    auto const payload = root() / "payload";
    write_file(payload / "Cadro.app" / "Contents" / "MacOS" / "Cadro", "program");
    std::filesystem::create_directories(resources / "Applications");
    EXPECT_EQ(run_command("tar -C " + quote_for_shell(payload.string()) + " -czf " +
                          quote_for_shell((resources / "Applications" / "Cadro.tgz").string()) + " Cadro.app")
                  .status,
              0);
    std::filesystem::create_directories(apps());
    return bundle;
  }
};

TEST_F(installer_script, quoting_keeps_every_character_literal) {
  struct row {
    const char* text;
    const char* quoted;
  };
  for (auto const& r : {row{"/opt", "'/opt'"}, row{"it's", "'it'\\''s'"}, row{"a \"b\" \\ $c", "'a \"b\" \\ $c'"},
                        row{"", "''"}, row{"''", "''\\'''\\'''"}}) {
    EXPECT_EQ(quote_for_shell(r.text), r.quoted) << r.text;
  }
}

// The first line names the script's installation for every step it runs
// and sets the mask it creates files with; the shell that runs it draws the
// name, so no text of the script (which every user may read in the shell's
// command line, and in the installer's log) holds one.
TEST_F(installer_script, seven_lines_after_a_declined_first_installation_else_six) {
  auto const bundle = make_installer("plain");
  auto const paths = PathsContainer::make(bundle);
  std::string const res = paths.resourcePath.string();
  std::string const first = "export CADRO_INSTALLATION=$(cat /proc/sys/kernel/random/uuid)-$$; umask 022";
  // The lines after the name.
  std::vector<std::string> const five{
      "pkgutil --forget com.harvenix.pkg.didavoza",
      "cd '" + res + "'",
      "'" + res + "/application-scripts/preinstall'",
      "tar -C '" + (apps() / ".Cadro.app.staging").string() + "' --no-same-owner -xvf '" + res + "/Applications/Cadro.tgz'",
      "'" + res + "/application-scripts/postinstall'",
  };
  auto six = five;
  six.insert(six.begin() + 3, "'" + res + "/analytics-scripts/preinstall'");

  struct row {
    bool update;
    bool analytics;
    const std::vector<std::string>* lines;
  };
  for (auto const& r : {row{false, false, &six}, row{false, true, &five}, row{true, false, &five},
                        row{true, true, &five}}) {
    auto parameters = ParametersContainer::make({});
    parameters.isUpdate = r.update;
    parameters.isAnalyticOn = r.analytics;
    auto const script = generateShellScript(paths, parameters);
    EXPECT_NE(script.back(), '\n');
    auto lines = lines_of(script);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), first);
    lines.erase(lines.begin());
    EXPECT_EQ(lines, *r.lines) << r.update << r.analytics;
  }

  // Each run of the line, by whatever shell and under whatever mask, names
  // an installation of its own, a random word and the shell's pid, and
  // leaves the mask at 022.
  std::set<std::string> names;
  for (auto const* shell : {"/bin/sh", "/bin/sh", "bash"}) {
    auto const run = run_command("umask 000; " + std::string(shell) + " -c " +
                                 quote_for_shell(first + "; echo \"$CADRO_INSTALLATION $$\"; umask"));
    ASSERT_EQ(run.status, 0) << run.output;
    std::smatch named;
    std::regex const word(R"(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})-([0-9]+) ([0-9]+)\n0?022\n)");
    ASSERT_TRUE(std::regex_match(run.output, named, word)) << run.output;
    EXPECT_EQ(named[2], named[3]) << "the shell's pid";
    names.insert(named[1]);
  }
  EXPECT_EQ(names.size(), 3u) << "a word of its own each time";
}

// A script line whose resource the bundle lacks would run an empty path
// ("tar … -xvf ''"): each such resource is named, and only a script without
// any runs.
TEST_F(installer_script, the_resources_a_script_would_run_and_the_bundle_lacks_are_named) {
  auto const bundle = make_installer("lacking");
  auto const res = bundle / "Contents" / "Resources";
  struct row {
    const char* removed;  // null: nothing
    bool update;
    std::vector<std::string> missing;
  };
  std::vector<row> const rows{
      {nullptr, false, {}},
      {"Applications/Cadro.tgz", true, {(res / "Applications/Cadro.tgz").string()}},
      {"application-scripts/preinstall", true, {(res / "application-scripts/preinstall").string()}},
      {"application-scripts/postinstall", true, {(res / "application-scripts/postinstall").string()}},
      // Only a declined first installation runs the analytics-off script.
      {"analytics-scripts/preinstall", true, {}},
      {"analytics-scripts/preinstall", false, {(res / "analytics-scripts/preinstall").string()}},
  };
  for (auto const& r : rows) {
    auto const copy = root() / "copy";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(bundle.parent_path(), copy, std::filesystem::copy_options::recursive);
    auto const copied = copy / "CadroInstaller.app" / "Contents" / "Resources";
    if (r.removed) std::filesystem::remove(copied / r.removed);
    auto parameters = ParametersContainer::make({});
    parameters.isUpdate = r.update;
    auto missing = missing_resources(PathsContainer::make(copy / "CadroInstaller.app"), parameters);
    std::vector<std::string> expected;
    for (auto const& m : r.missing) expected.push_back((copied / std::filesystem::path(m).lexically_relative(res)).string());
    EXPECT_EQ(missing, expected) << (r.removed ? r.removed : "nothing");
  }
  // The whole bundle gone: every one.
  auto parameters = ParametersContainer::make({});
  parameters.isUpdate = true;
  EXPECT_EQ(missing_resources(PathsContainer::make(root() / "nowhere" / "CadroInstaller.app"), parameters).size(), 3u);
}

TEST_F(installer_script, paths_with_quotes_backslashes_dollars_and_blanks_reach_the_shell_unchanged) {
  std::string const folder = "it's \"odd\" \\ $HOME `x` 'q' '\\''";
  auto const bundle = make_installer(folder);
  auto const paths = PathsContainer::make(bundle);
  auto parameters = ParametersContainer::make({});
  installer_log_capture capture(root() / "logs");
  ASSERT_TRUE(runRootScript(generateShellScript(paths, parameters)));

  std::string const res = paths.resourcePath.string();
  EXPECT_EQ(read_file(root() / "pre"), res + "\n" + res + "/application-scripts/preinstall\n");
  EXPECT_EQ(read_file(root() / "analytics"), res + "\n" + res + "/analytics-scripts/preinstall\n");
  EXPECT_EQ(read_file(root() / "post"), res + "\n" + res + "/application-scripts/postinstall\n");
  EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "MacOS" / "Cadro"), "program");

  auto const messages = capture.messages();
  ASSERT_GE(messages.size(), 9u);
  EXPECT_EQ(messages[0], "InstallingViewController --- begin script ---");
  EXPECT_EQ(messages[1].rfind("export CADRO_INSTALLATION=", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2], "pkgutil --forget com.harvenix.pkg.didavoza");
  EXPECT_EQ(messages[8], "InstallingViewController --- end script ---");
  EXPECT_TRUE(contains(messages, "InstallingViewController script success"));
  EXPECT_TRUE(contains(messages, "Cadro.app/Contents/MacOS/Cadro")) << "tar's listing is the script's output";
}

TEST_F(installer_script, the_post_install_status_decides_and_earlier_failures_do_not) {
  auto const bundle = make_installer("failing", "exit 3");
  std::filesystem::remove(bundle / "Contents" / "Resources" / "application-scripts" / "preinstall");
  auto const paths = PathsContainer::make(bundle);
  EXPECT_FALSE(paths.appPreinstallPath);
  installer_log_capture capture(root() / "logs");
  EXPECT_FALSE(runRootScript(generateShellScript(paths, ParametersContainer::make({}))));
  EXPECT_TRUE(std::filesystem::exists(root() / "post"));
  // The error's description: the shell's complaints and the status.
  auto const text = capture.text();
  auto const failure = text.find("InstallingViewController script failure: {NSAppleScriptErrorMessage = \"");
  ASSERT_NE(failure, std::string::npos) << text;
  EXPECT_NE(text.find("pkgutil: not found", failure), std::string::npos) << text;
  EXPECT_NE(text.find("NSAppleScriptErrorNumber = 3;}\n", failure), std::string::npos) << text;
}

// An installation whose helper waits for another one's end: the installer
// learns of it while the script runs, and says so at once in its log and
// (through the call) its window, once however often the helper says it.
TEST_F(installer_script, a_wait_for_another_installation_is_told_while_the_script_runs) {
  auto const bundle = make_installer("waiting");
  auto const gate = root() / "gate";
  std::string const line = "cadro-install-helper: another installation is at work on the suite: this one waits for its end";
  write_script(bundle / "Contents" / "Resources" / "application-scripts" / "preinstall",
               "echo 'cadro-install-helper: the installed suite stands'\necho '" + line + "'\necho '" + line +
                   "'\nwhile [ ! -e " + quote_for_shell(gate.string()) + " ]; do sleep 0.05; done\nmkdir -p " +
                   quote_for_shell((apps() / ".Cadro.app.staging").string()));
  auto const logs = root() / "logs";
  installer_log_capture capture(logs);
  std::atomic<int> told{0};
  std::atomic<bool> ended{false};
  bool success = false;
  std::thread script([&] {
    success = runRootScript(generateShellScript(PathsContainer::make(bundle), ParametersContainer::make({"--update"})),
                            {}, [&] { ++told; });
    ended = true;
  });
  auto const logged = [&] {
    std::error_code ec;
    for (auto const& file : std::filesystem::directory_iterator(logs, ec)) {
      if (read_file(file.path()).find("InstallingViewController another installation is at work on the suite: this "
                                      "one waits for its end\n") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  bool const told_in_time = hvx::testing::eventually([&] { return told > 0 && logged(); }, std::chrono::seconds(30));
  EXPECT_TRUE(told_in_time);
  EXPECT_FALSE(ended) << "told only once the script had ended";
  write_file(gate, "");
  script.join();
  EXPECT_TRUE(success);
  EXPECT_EQ(told, 1);
  auto const messages = capture.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "InstallingViewController another installation is at work on the suite: this one waits for its end"),
            1);
}

// Root makes the script's output files in the log's folder through the
// descriptor the folder was readied and opened with, and reads them back
// through the descriptors it made them with: a link of another user's put
// in the log folder's place while the installation runs leads none of them
// into that user's folder, and a FIFO put at an output file's name (the
// script itself puts one at its standard output's here) holds nothing: the
// run ends and logs what the script wrote.
TEST_F(installer_script, the_scripts_output_files_are_made_and_read_through_the_log_folders_descriptors) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  auto const users = root() / "users-own";
  auto const logs = root() / "installer-data" / "CadroInstallerLogs";
  auto const seen = root() / "seen";
  auto const bundle = make_installer(
      "output", "echo the first line of the script\nls -A " + quote_for_shell(users.string()) + " >" +
                    quote_for_shell(seen.string()) +
                    "\nout=$(readlink /proc/$$/fd/1) && rm -f \"$out\" && mkfifo \"$out\"\necho the last line of the script");
  installer_log_capture capture(logs);
  auto const log_name = current_log()->opened_file().filename();
  ASSERT_FALSE(log_name.empty());
  // The log folder the run opened goes aside, and the user's link to a
  // folder of theirs takes its place.
  std::filesystem::create_directories(users);
  ASSERT_EQ(run_command("chown 65534:65534 '" + users.string() + "'").status, 0);
  std::filesystem::rename(logs, logs.parent_path() / "aside");
  std::filesystem::create_symlink(users, logs);
  ASSERT_EQ(::lchown(logs.c_str(), 65534, 65534), 0);
  std::atomic<bool> ended{false};
  bool success = false;
  std::thread script([&] {
    success = runRootScript(generateShellScript(PathsContainer::make(bundle), ParametersContainer::make({"--update"})));
    ended = true;
  });
  bool const in_time = hvx::testing::eventually([&] { return ended.load(); }, std::chrono::seconds(60));
  if (!in_time) {
    // Lets a reader that waits on a FIFO go, so that the case ends.
    for (auto const& folder : {users, logs.parent_path() / "aside"}) {
      std::error_code ec;
      for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
        int const writer = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
    }
  }
  script.join();
  EXPECT_TRUE(in_time) << "the installer waits on what stands at its output file's name";
  EXPECT_TRUE(success);
  EXPECT_EQ(read_file(seen), "") << "the script's output files went into the user's folder";
  EXPECT_TRUE(std::filesystem::is_empty(users));
  capture.text();  // the log written whole, where it was opened
  auto const text = read_file(logs.parent_path() / "aside" / log_name);
  EXPECT_NE(text.find("the first line of the script"), std::string::npos) << text;
  EXPECT_NE(text.find("the last line of the script"), std::string::npos) << text;
}

// A script's start and its calling off exclude each other: called off first
// (a signal before the script started), nothing of it runs and the run says
// why; started first, what is settled afterwards is the session it runs in.
TEST_F(installer_script, a_script_called_off_before_its_start_runs_nothing_and_one_started_is_known_by_its_session) {
  auto const ran = root() / "ran";
  std::vector<std::string> const command{"/bin/sh", "-c", "echo $$ > " + quote_for_shell(ran.string())};
  installer_log_capture capture(root() / "logs");
  log_place const place;
  {
    script_start start;
    EXPECT_EQ(start.settle().session, 0);
    auto const outcome = run_script_command(command, false, place, {}, {}, &start);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error, "the installation was called off before its script started");
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
  script_start start;
  auto const outcome = run_script_command(command, false, place, {}, {}, &start);
  EXPECT_TRUE(outcome.success) << outcome.error;
  auto const run = start.settle();
  EXPECT_EQ(std::to_string(run.session) + "\n", read_file(ran));
  EXPECT_FALSE(run.through_pkexec);
  EXPECT_TRUE(contains(capture.messages(),
                       "InstallingViewController the install script has started [session " + std::to_string(run.session) +
                           "]"));
}

TEST_F(installer_script, root_runs_the_shell_and_a_user_asks_pkexec_except_in_its_own_tree) {
  EXPECT_EQ(root_command("x", 0, false), (std::vector<std::string>{"/bin/sh", "-c", "x"}));
  EXPECT_EQ(root_command("x", 0, true), (std::vector<std::string>{"/bin/sh", "-c", "x"}));
  EXPECT_EQ(root_command("x", 1000, false), (std::vector<std::string>{"pkexec", "/bin/sh", "-c", "x"}));
  EXPECT_EQ(root_command("x", 1000, true), (std::vector<std::string>{"/bin/sh", "-c", "x"}));
}

// pkexec ends with 126 or 127 for a dismissed prompt, a refused
// authorisation and every failure of its own alike, and the program it runs
// may end so too: its words tell which. Stand-ins write the words that
// Debian's pkexec writes and end with its statuses.
TEST_F(installer_script, pkexecs_words_tell_a_refusal_from_a_failure_to_ask) {
  struct row {
    const char* case_name;
    const char* words;  // on standard error
    int status;
    const char* message;     // NSAppleScriptErrorMessage
    const char* standard_error;  // beside it, where the message stands for it
    const char* reason;      // the terminal's one line
  };
  const char* const authority =
      "Error getting authority: Error initializing authority: Could not connect: No such file or directory";
  const char* const refused = "Error executing command as another user: Not authorized\n\nThis incident has been reported.";
  const char* const dismissed = "Error executing command as another user: Request dismissed";
  for (auto const& r : {
           row{"no authority to ask", authority, 127, authority, nullptr, authority},
           row{"no agent to ask", "Error executing command as another user: No authentication agent found.", 127,
               "Error executing command as another user: No authentication agent found.", nullptr,
               "Error executing command as another user: No authentication agent found."},
           row{"refused", refused, 127, "The administrator user name or password was incorrect.", refused,
               "The administrator user name or password was incorrect."},
           row{"dismissed", dismissed, 126, "User canceled.", dismissed, "User canceled."},
           row{"the script's own 127", "/bin/sh: 1: postinstall: not found", 127, "/bin/sh: 1: postinstall: not found",
               nullptr, "/bin/sh: 1: postinstall: not found"},
           row{"the script's own 126", "/bin/sh: 1: postinstall: Permission denied", 126,
               "/bin/sh: 1: postinstall: Permission denied", nullptr, "/bin/sh: 1: postinstall: Permission denied"},
           row{"refusal's words with another status", refused, 1, refused, nullptr, "This incident has been reported."},
           row{"nothing said", "", 3, "", nullptr, "the script ended with status 3"},
       }) {
    SCOPED_TRACE(r.case_name);
    auto const stand_in = root() / "stand-in";
    write_script(stand_in, std::string("printf '%s\\n' '") + r.words + "' >&2\nexit " + std::to_string(r.status));
    auto const outcome = installer::run_command({stand_in.string()}, true);
    EXPECT_FALSE(outcome.success);
    std::string expected = std::string("{NSAppleScriptErrorMessage = \"") + r.message +
                           "\"; NSAppleScriptErrorNumber = " + std::to_string(r.status) + ";";
    if (r.standard_error) expected += std::string(" StandardError = \"") + r.standard_error + "\";";
    expected += "}";
    EXPECT_EQ(outcome.error, expected);
    EXPECT_EQ(outcome.reason, r.reason);
  }
}

TEST_F(installer_script, sizes_equal_an_lstat_walk_that_follows_no_link) {
  auto const tree = root() / "tree";
  write_file(tree / "a" / "one", std::string(12345, 'x'));
  write_file(tree / "a" / "b" / "two", std::string(1, 'y'));
  write_file(tree / "three", "");
  std::filesystem::create_directories(tree / "empty");
  write_file(root() / "outside" / "big", std::string(1 << 20, 'z'));
  std::filesystem::create_symlink(root() / "outside" / "big", tree / "link-to-file");
  std::filesystem::create_directory_symlink(root() / "outside", tree / "a" / "link-to-folder");
  std::filesystem::create_symlink("dangling", tree / "dangling");

  auto const python = run_command(
      "/usr/bin/python3 -c 'import os,sys\n"
      "t=0\n"
      "for r,ds,fs in os.walk(sys.argv[1]):\n"
      "  for n in ds+fs: t+=os.lstat(os.path.join(r,n)).st_size\n"
      "print(t)' '" + tree.string() + "'");
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(std::to_string(sizeForFolderAtPath(tree)) + "\n", python.output);
  EXPECT_EQ(sizeForFolderAtPath(tree / "three"), 0u);
  EXPECT_EQ(sizeForFolderAtPath(root() / "missing"), 0u);
}

TEST_F(installer_script, progress_is_the_measured_share_of_the_expected_size) {
  struct row {
    std::uint64_t installed;
    std::uint64_t expected;
    double fraction;
    const char* text;
  };
  for (auto const& r : {row{0, 1000, 0.0, "0%"}, row{999, 1000, 0.999, "99%"}, row{1000, 1000, 1.0, "100%"},
                        row{5000, 1000, 1.0, "100%"}, row{10, 0, 1.0, "100%"}, row{0, 0, 0.0, "0%"}}) {
    double const fraction = progress_fraction(r.installed, r.expected);
    EXPECT_DOUBLE_EQ(fraction, r.fraction) << r.installed << "/" << r.expected;
    EXPECT_EQ(percent_text(fraction), r.text);
  }
  EXPECT_EQ(leading_number("  123456 bytes\n"), 123456u);
  EXPECT_EQ(leading_number("size 1"), 0u);
  EXPECT_EQ(leading_number(""), 0u);
}

TEST_F(installer_script, the_watch_reports_the_bundles_removal_from_the_target_or_the_legacy_place) {
  auto const target = apps() / "Target.app";
  auto const legacy = apps() / "Legacy.app";
  // Removed, or set aside as the pre-install script does before the unpacking.
  for (auto const* removal : {"rm -rf '%s'", "mv '%s' '%s.aside' && rm -rf '%s.aside'", "mv '%s' '%s.aside'"}) {
    for (auto const& present : {target, legacy}) {
      std::filesystem::remove_all(present.string() + ".aside");
      std::filesystem::create_directories(present / "Contents" / "MacOS");
      bundle_deletion_watch watch(target, legacy);
      ASSERT_TRUE(watch.active());
      EXPECT_EQ(watch.take_events(), bundle_deletion_watch::event::none);
      std::string command = removal;
      for (auto at = command.find("%s"); at != std::string::npos; at = command.find("%s")) {
        command.replace(at, 2, present.string());
      }
      ASSERT_EQ(run_command(command).status, 0);
      pollfd ready{watch.fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 10000), 1) << command;
      EXPECT_EQ(watch.take_events(), bundle_deletion_watch::event::deleted) << command;
    }
  }
  installer_log_capture capture(root() / "logs");
  bundle_deletion_watch none(target, legacy);
  EXPECT_FALSE(none.active());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"InstallingViewController failed to access the bundle [2]"});
}

}  // namespace
}  // namespace hvx::installer
