// The installer of an update as the updater starts it, through the real
// CadroUpdater and CadroInstaller with the checkout's real scripts: ended in
// the middle of its script (SIGKILL, its X connection killed, the updater
// stopped and started again), the script runs to its end from its image's
// folder, the old suite or the whole new one stands, and the folder goes
// once nothing uses it; and where the installer's window opens: on the
// console user's display with that session's authority, or nowhere when
// there is no display, the update installing all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/updates/testing/update_testing.h"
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
// display the update installs without a window.
TEST_F(updater_launched_installer, without_any_display_the_update_installs_without_a_window) {
  // A console user whose session has no display.
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, "");
  start_system_updater();
  launch(make_bundle({}, false));
  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }, std::chrono::seconds(120))) << said();
  EXPECT_TRUE(logged("[elevated] installer ended [0]")) << said();
  auto const text = said();
  EXPECT_NE(text.find("CadroInstaller no display can be reached [no DISPLAY]: the update runs without a window"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("cadro-install-helper: ") + stands), std::string::npos) << text;
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(root() / "image" / "CadroInstaller.app"));
  EXPECT_EQ(payload_check(root() / "image" / "CadroInstaller.app", apps()), "");
  // Started as the console user, who has no display either.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << text;
  EXPECT_EQ(read_file(record()), "1||" + std::to_string(nobody) + "\n");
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

}  // namespace
}  // namespace hvx::installer
