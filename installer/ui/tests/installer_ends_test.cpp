// The installer of an update as the updater starts it, through the real
// CadroUpdater and CadroInstaller with the checkout's real scripts: ended in
// the middle of its script (SIGKILL, its X connection killed, the updater
// stopped and started again), the script runs to its end from its image's
// folder, the old suite or the whole new one stands, and the folder goes
// once nothing uses it; and where the installer's window opens: on the
// console user's display with that session's authority, or nowhere when
// there is no display, the update installing all the same; and every process
// of the installation and the updater killed at once at each step, leaving a
// whole suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "agent/updates/testing/update_testing.h"
#include "installer/core/tests/bundle_tree.h"
#include "installer/core/tests/fake_logind.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/ui/layout.h"
#include "installer/ui/tests/installer_fixture.h"
#include "platform/x11/testing/x_session.hpp"
#include "installer/ui/tests/updater_launch_fixture.h"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::updater_testing::json;
using hvx::updater_testing::nobody;
using testing::updater_launched_installer;
namespace update_testing = hvx::update_testing;

constexpr char stands[] = "the new suite stands; the suite it replaces is removed";
constexpr char put_back[] = "the new suite is not whole; the suite it was to replace is put back";

// How the installer's run is cut at its gate.
enum class cut { none, sigkill, x_connection };

struct end_case {
  const char* name;
  const char* gate;      // "pre": after the set-aside; "tar": amid the unpacking; "post": before finish
  cut how;
  bool restart;          // the updater stopped at the gate, and started again before the gate opens
  bool truncated;        // the payload cut in half: its unpacking fails
  const char* said;      // the helper's line: which suite stands
};
// Test names stay the same from run to run.
void PrintTo(const end_case& c, std::ostream* os) { *os << c.name; }

class installer_ended_mid_script : public updater_launched_installer,
                                   public ::testing::WithParamInterface<end_case> {
 protected:
  void SetUp() override {
    updater_launched_installer::SetUp();
    if (IsSkipped()) return;
    // The console user's session on a display with a window manager.
    x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(x_->started());
    ASSERT_TRUE(x_->start_window_manager());
    logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, x_->display());
  }
};

TEST_P(installer_ended_mid_script, the_script_runs_to_its_end_from_files_still_there_and_the_folder_goes_after) {
  auto const& c = GetParam();
  auto const bundle = make_bundle({c.truncated, "", 2 << 20}, true);
  gates().open_all_but(c.gate);
  start_system_updater();
  launch(bundle);
  ASSERT_TRUE(eventually([&] { return gates().reached(c.gate); }, std::chrono::seconds(120))) << said();
  if (std::string(c.gate) == "tar") {
    // Under way: the first entries of the payload stand.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(apps() / "Cadro.app" / "Contents" / "Info.plist"); }))
        << said();
  }
  ASSERT_TRUE(eventually([&] { return window_shown(); })) << said();
  if (c.restart) stop_updater();
  switch (c.how) {
    case cut::none:
      break;
    case cut::sigkill:
      ASSERT_GT(installer_pid(), 0);
      ::kill(installer_pid(), SIGKILL);
      break;
    case cut::x_connection:
      x_->run("xdotool search --onlyvisible --name '" + std::string(ui::layout::kWindowTitle) + "' windowkill");
      break;
  }
  if (c.how != cut::none) {
    ASSERT_TRUE(eventually([&] { return installer_pid() == 0; })) << said();
    if (!c.restart) {
      EXPECT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }));
    }
  }
  if (c.restart) start_system_updater();
  EXPECT_FALSE(volumes_empty()) << "the script still runs from its folder";
  gates().open(c.gate);

  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120))) << said();
  ASSERT_TRUE(eventually([&] { return volumes_empty(); }, std::chrono::seconds(60)))
      << "the folder goes once the installer and its script have ended";
  EXPECT_TRUE(eventually([&] { return logged("[elevated] installer image removed ["); }));
  EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.previous"));
  EXPECT_NE(said().find(std::string("cadro-install-helper: ") + c.said), std::string::npos) << said();
  if (c.truncated) {
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
    EXPECT_FALSE(std::filesystem::exists(apps() / "Cadro.app" / "Contents" / "Resources" / "blob.bin"));
  } else {
    EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
    EXPECT_EQ(payload_check(bundle, apps()), "");
  }
  if (c.how == cut::none) {
    // The installer lived: it ended as it would have, the suite started.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << said();
  }
}

INSTANTIATE_TEST_SUITE_P(
    at_each_step, installer_ended_mid_script,
    ::testing::Values(
        end_case{"killed_after_the_set_aside", "pre", cut::sigkill, false, false, stands},
        end_case{"x_connection_killed_after_the_set_aside", "pre", cut::x_connection, false, false, stands},
        end_case{"killed_mid_unpack", "tar", cut::sigkill, false, false, stands},
        end_case{"x_connection_killed_mid_unpack", "tar", cut::x_connection, false, false, stands},
        end_case{"killed_before_finish", "post", cut::sigkill, false, false, stands},
        end_case{"x_connection_killed_before_finish", "post", cut::x_connection, false, false, stands},
        end_case{"killed_mid_a_failing_unpack", "tar", cut::sigkill, false, true, put_back},
        end_case{"killed_after_the_set_aside_while_the_updater_restarts", "pre", cut::sigkill, true, false, stands},
        end_case{"the_updater_restarted_mid_unpack", "tar", cut::none, true, false, stands},
        end_case{"x_connection_killed_before_finish_while_the_updater_restarts", "post", cut::x_connection, true,
                 false, stands}),
    [](auto const& info) { return std::string(info.param.name); });

// The system's updater has no display of its own: without a console user's
// display, or with one it refuses (a number past an int, which the X library
// would wrap to another display), the update installs without a window, and
// the installer's log says why it got none.
struct no_display_case {
  const char* name;
  const char* display;  // the console user's session's
  const char* why;      // the updater's reason
};
void PrintTo(const no_display_case& c, std::ostream* os) { *os << c.name; }

class updater_without_a_display : public testing::updater_launched_installer,
                                  public ::testing::WithParamInterface<no_display_case> {};

TEST_P(updater_without_a_display, the_update_installs_without_a_window) {
  auto const& c = GetParam();
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, c.display);
  start_system_updater();
  launch(make_bundle({}, false));
  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }, std::chrono::seconds(120))) << said();
  EXPECT_TRUE(logged("[elevated] installer ended [0]")) << said();
  auto const text = said();
  EXPECT_NE(text.find("CadroInstaller no display can be reached [no DISPLAY]: the update runs without a window"),
            std::string::npos)
      << text;
  // Why the updater gave none.
  EXPECT_NE(text.find(std::string("CadroInstaller started without a display: ") + c.why), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("cadro-install-helper: ") + stands), std::string::npos) << text;
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(root() / "image" / "CadroInstaller.app"));
  EXPECT_EQ(payload_check(root() / "image" / "CadroInstaller.app", apps()), "");
  // Started as the console user, with the session's display.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << text;
  EXPECT_EQ(read_file(record()), "1||" + std::to_string(nobody) + "\n" + c.display);
  EXPECT_TRUE(eventually([&] { return volumes_empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    refused_or_none, updater_without_a_display,
    ::testing::Values(no_display_case{"no_display", "", "no display of a console user (the session has none)"},
                      no_display_case{"a_display_number_past_an_int", ":99999999999",
                                      "the display [:99999999999] of the console user [65534] is no local one "
                                      "(:N or :N.S)"}),
    [](auto const& info) { return std::string(info.param.name); });

// An updater whose environment asks Qt for its offscreen platform: the
// installer it launches on the console user's display shows its window to
// no one, so it runs as without one, and a failed update ends it with 1
// rather than on a failure page that no one sees.
TEST_F(updater_launched_installer, on_the_offscreen_platform_a_failing_update_ends_with_1) {
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, ":77");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  start_system_updater();
  ::unsetenv("QT_QPA_PLATFORM");
  launch(make_bundle({true, "", 0}, false));
  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }, std::chrono::seconds(120))) << said();
  EXPECT_TRUE(logged("[elevated] installer ended [1]")) << said();
  auto const text = said();
  EXPECT_NE(text.find("CadroInstaller the offscreen platform is asked for: the update runs without a window"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("MainViewController the update failed without a window -> exit [1]"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("cadro-install-helper: ") + put_back), std::string::npos) << text;
  EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
  EXPECT_TRUE(eventually([&] { return volumes_empty(); }));
}

// The console user's display needs the session's cookie: the updater finds
// it where the session's processes were told it, by logind's display or by
// theirs.
struct display_case {
  const char* name;
  bool logind_names_the_display;  // else only the session's processes do (DISPLAY)
};
void PrintTo(const display_case& c, std::ostream* os) { *os << c.name; }

class installer_on_the_console_display : public updater_launched_installer,
                                         public ::testing::WithParamInterface<display_case> {};

TEST_P(installer_on_the_console_display, the_window_opens_on_the_display_of_the_console_users_session) {
  x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x", "1280x1024x24", -1, true);
  ASSERT_TRUE(x_->started());
  ASSERT_TRUE(x_->start_window_manager());
  ::chown(x_->authority().c_str(), nobody, nobody);
  // Without the cookie the display takes no client.
  EXPECT_NE(run_command("env -u XAUTHORITY xdpyinfo >/dev/null 2>&1").status, 0);
  ASSERT_EQ(run_command("xdpyinfo >/dev/null 2>&1").status, 0);
  // A session of this test's own: tests side by side have processes of nobody's sessions too.
  std::string const session = "c" + std::to_string(::getpid());
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody,
                                                   GetParam().logind_names_the_display ? x_->display() : "", session);
  // A process of the session, as the display manager started it.
  session_ = std::make_unique<hvx::testing::test_process>(
      std::vector<std::string>{"/usr/bin/env", "XDG_SESSION_ID=" + session, "DISPLAY=" + x_->display(),
                               "XAUTHORITY=" + x_->authority().string(), "/bin/sleep", "600"},
      root() / "session.out", hvx::testing::test_process::start_as{nobody});

  auto const bundle = make_bundle({}, true);
  gates().open_all_but("pre");
  start_system_updater();
  launch(bundle);
  ASSERT_TRUE(eventually([&] { return gates().reached("pre"); }, std::chrono::seconds(120))) << said();
  EXPECT_TRUE(eventually([&] { return window_shown(); })) << said();
  gates().open("pre");
  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }, std::chrono::seconds(120))) << said();
  EXPECT_TRUE(logged("[elevated] installer ended [0]")) << said();
  EXPECT_EQ(said().find("no display can be reached"), std::string::npos) << said();
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
  // The suite was started on that display as well.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << said();
  EXPECT_EQ(read_file(record()), "1||" + std::to_string(nobody) + "\n" + x_->display());
  EXPECT_TRUE(eventually([&] { return volumes_empty(); }));
}

INSTANTIATE_TEST_SUITE_P(found, installer_on_the_console_display,
                         ::testing::Values(display_case{"by_logind", true},
                                           display_case{"by_the_sessions_processes", false}),
                         [](auto const& info) { return std::string(info.param.name); });

// Every process of an update's installation and the updater stopped and
// killed at once, as a power cut ends them: after the set-aside, amid the
// unpacking, and before each change that finish makes (its flush, the
// autostart entry, a unit, the program table for either suite, the suite's
// exchange, the table for the new one, the removal of the old one). With no
// program run since, Cadro.app is the old suite or every file of the payload,
// and the program table vouches for it; an update launched next installs the
// new suite whole and leaves nothing beside it.
struct power_cut_case {
  const char* name;
  const char* gate;  // "pre" or "tar", held at the script's gate; nullptr: held in finish
  const char* call;  // finish held before its at-th call that holds this text (a path in it below T)
  int at;
};
void PrintTo(const power_cut_case& c, std::ostream* os) { *os << c.name; }

class installation_cut_off : public updater_launched_installer,
                             public ::testing::WithParamInterface<power_cut_case> {
 protected:
  void SetUp() override {
    updater_launched_installer::SetUp();
    if (IsSkipped()) return;
    // A console user without a display: the installer runs without a window.
    logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, "");
  }

  // The session of the install script: the one whose first process, the
  // script's shell, works in the image's folder.
  pid_t script_session() const {
    return process_in_volumes("cwd", [](pid_t pid, const std::string&) { return ::getsid(pid) == pid; });
  }

  // The updater, the installer and every process of the script's session,
  // stopped all before any is killed: none changes a file after the first.
  void cut_power() {
    std::vector<pid_t> doomed{updater_->pid()};
    if (pid_t const installer = installer_pid(); installer > 0) doomed.push_back(installer);
    pid_t const session = script_session();
    ASSERT_GT(session, 0) << said();
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      auto const name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t const pid = static_cast<pid_t>(std::stol(name));
      if (::getsid(pid) == session) doomed.push_back(pid);
    }
    for (pid_t const pid : doomed) ::kill(pid, SIGSTOP);
    for (pid_t const pid : doomed) ::kill(pid, SIGKILL);
    updater_->wait();
    updater_.reset();
    EXPECT_TRUE(eventually([&] {
      for (pid_t const pid : doomed) {
        auto const stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto const state = stat.rfind(')');
        if (state != std::string::npos && stat.size() > state + 2 && stat[state + 2] != 'Z') return false;
      }
      return true;
    })) << "every process of the installation has ended";
  }
};

TEST_P(installation_cut_off, leaves_the_old_suite_or_the_new_one_whole_with_its_program_table) {
  auto const& c = GetParam();
  auto const old_suite = testing::bundle_tree(apps() / "Cadro.app");
  auto const bundle = make_bundle({false, "", 2 << 20}, c.gate != nullptr);
  auto const reached = root() / "reached";
  std::map<std::string, std::string> probe;
  if (c.gate) {
    gates().open_all_but(c.gate);
  } else {
    std::string call = c.call;
    for (auto at = call.find("%T"); at != std::string::npos; at = call.find("%T")) call.replace(at, 2, root().string());
    probe = {{"LD_PRELOAD", CADRO_CUT_PROBE_LIBRARY}, {"CADRO_CUT_PROGRAM", "cadro-install-helper"},
             {"CADRO_CUT_STEP", "finish"},           {"CADRO_CUT_MATCH", call},
             {"CADRO_CUT_AT", std::to_string(c.at)}, {"CADRO_CUT_HOW", "hold"},
             {"CADRO_CUT_REACHED", reached.string()}};
  }
  // The updater, and through it the installer and its script, with the probe.
  for (auto const& [name, value] : probe) ::setenv(name.c_str(), value.c_str(), 1);
  start_system_updater();
  for (auto const& [name, value] : probe) ::unsetenv(name.c_str());
  launch(bundle);
  if (c.gate) {
    ASSERT_TRUE(eventually([&] { return gates().reached(c.gate); }, std::chrono::seconds(120))) << said();
    if (std::string(c.gate) == "tar") {
      // Under way: the first entries of the payload stand beside the suite.
      ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(apps() / ".Cadro.app.staging" / "Cadro.app" / "Contents" / "Info.plist");
      })) << said();
    }
  } else {
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(reached); }, std::chrono::seconds(120))) << said();
  }
  cut_power();
  // Nothing of the cut-off run is waited for, and its gates hold no later one;
  // the run-time folder starts empty after a power cut.
  std::filesystem::remove_all(root() / "gates");
  std::filesystem::remove_all(root() / "bin");
  std::filesystem::remove(service());

  auto const suite = testing::bundle_tree(apps() / "Cadro.app");
  bool const new_one = testing::installed_tree(apps()) == testing::archive_tree(bundle) && payload_check(bundle, apps()).empty();
  EXPECT_TRUE(suite == old_suite || new_one) << read_file(reached) << "\n"
                                             << run_command("cd '" + apps().string() + "' && find . | sort").output;
  // Each program of the suite that stands passes under the table: named at
  // its place, with its own hash when the table gives one. (A program the
  // other suite has is named too, and vouched for when that suite stands.)
  auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"), nullptr, false);
  ASSERT_TRUE(table.is_object());
  for (auto const& [identifier, program] : {std::pair{"com.harvenix.cadro.updater", "CadroUpdater"},
                                            std::pair{"com.harvenix.cadro.agent", "CadroAgent"}}) {
    auto const path = (apps() / "Cadro.app" / "Contents" / "MacOS" / program).string();
    if (!std::filesystem::exists(path)) continue;
    auto const entry = table["programs"][identifier];
    ASSERT_TRUE(entry.is_object()) << identifier << " " << table.dump();
    EXPECT_EQ(entry["path"], path);
    if (entry.contains("sha256")) {
      EXPECT_EQ(entry["sha256"].get<std::string>() + "  " + path + "\n", run_command("sha256sum '" + path + "'").output)
          << identifier;
    }
  }

  // The next update goes through and tidies what the cut left. (The test's
  // agent and updater, which stand outside the bundle, get their table back.)
  write_programs({});
  auto const next = testing::make_update_bundle(root() / "image-next", CADRO_INSTALL_HELPER, record());
  start_system_updater();
  launch(next);
  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }, std::chrono::seconds(120)))
      << said() << read_file(log_file());
  EXPECT_TRUE(logged("[elevated] installer ended [0]")) << said();
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(next));
  EXPECT_EQ(payload_check(next, apps()), "");
  std::set<std::string> entries;
  for (auto const& entry : std::filesystem::directory_iterator(apps())) entries.insert(entry.path().filename().string());
  EXPECT_EQ(entries, std::set<std::string>{"Cadro.app"}) << "nothing beside the suite";
}

INSTANTIATE_TEST_SUITE_P(
    at_each_step, installation_cut_off,
    ::testing::Values(
        power_cut_case{"after_the_set_aside", "pre", nullptr, 0},
        power_cut_case{"mid_unpack", "tar", nullptr, 0},
        power_cut_case{"before_the_flush", nullptr, "fsync %T/apps/.Cadro.app.staging/Cadro.app/", 1},
        power_cut_case{"before_the_autostart_entry", nullptr, "rename %T/xdg/autostart/.", 1},
        power_cut_case{"before_a_unit", nullptr, "rename %T/etc/systemd/system/.cadro-updater.service", 1},
        power_cut_case{"before_the_table_for_either_suite", nullptr, "rename %T/local/cadro/.programs.json", 1},
        power_cut_case{"before_the_suites_exchange", nullptr, "renameat2 %T/apps/.Cadro.app.staging/Cadro.app", 1},
        power_cut_case{"before_the_table_for_the_new_suite", nullptr, "rename %T/local/cadro/.programs.json", 2},
        power_cut_case{"before_the_old_suite_goes", nullptr, "renameat2 %T/apps/.Cadro.app.staging %T/apps/", 1},
        power_cut_case{"amid_the_old_suites_removal", nullptr, "old-only", 1}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::installer
