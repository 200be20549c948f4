// Installations launched by the real CadroUpdater with the checkout's real
// scripts and helper: one at a time, so that two scripts never work on one
// bundle; and a put-back is no uninstallation, also for an updater restarted
// in the middle of the script (as an admin's restart or the post-install
// script's own does), which watches the bundle that stands afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/util/keychain.h"
#include "installer/ui/tests/updater_launch_fixture.h"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::updater_testing::nobody;

constexpr char stands[] = "the new suite stands; the suite it replaces is removed";
constexpr char put_back[] = "the new suite is not whole; the suite it was to replace is put back";

// The user's settings key and an uninstall script that leaves a mark.
class installation_beside_the_key : public testing::updater_launched_installer {
 protected:
  void SetUp() override {
    updater_launched_installer::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(hvx::util::keychain::ensure_settings_key());
    key_ = read_file(key_file());
    ASSERT_FALSE(key_.empty());
    auto const script = local() / "cadro" / "uninstall_app_async.sh";
    hvx::testing::write_file(script, "#!/bin/sh\necho uninstalled > '" + uninstalled().string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // The console user's session has no display: the installer runs without a window.
    logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, "");
  }

  std::filesystem::path key_file() const { return keys() / "com.harvenix.cadro.agent.pem"; }
  std::filesystem::path uninstalled() const { return root() / "uninstalled"; }

  // The key as it was, and no uninstallation begun.
  void expect_nothing_uninstalled() {
    EXPECT_EQ(read_file(key_file()), key_) << "the user's settings stay readable";
    EXPECT_FALSE(std::filesystem::exists(uninstalled()));
    EXPECT_FALSE(logged("bundle deleted"));
    EXPECT_FALSE(logged("bundle moved"));
  }

  std::string key_;
};

// Image A held after its set-aside, image B launched meanwhile: B is refused
// while A runs, A's suite stands whole, and B installs once A has ended.
TEST_F(installation_beside_the_key, a_second_launch_waits_for_no_script_and_each_payload_stands_whole) {
  auto const first = make_bundle({false, "", 1 << 20}, true, "image-a");
  auto const second = make_bundle({false, "", 3 << 19}, false, "image-b");
  auto const listing = [](const std::filesystem::path& bundle) {
    return read_file(bundle / "Contents" / "Resources" / "Applications" / "Cadro.sha256");
  };
  ASSERT_NE(listing(first), listing(second)) << "two different payloads";
  gates().open_all_but("pre");
  start_system_updater();
  launch(first);
  ASSERT_TRUE(eventually([&] { return gates().reached("pre"); }, std::chrono::seconds(120))) << said();

  auto const refused = launch_answer(second);
  EXPECT_EQ(code(refused), "FAULTED") << refused.dump();
  EXPECT_EQ(what(refused), "installation couldn't start");
  EXPECT_TRUE(eventually([&] { return logged("[elevated] an installation runs ["); }));

  gates().open("pre");
  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120))) << said();
  ASSERT_TRUE(eventually([&] { return volumes_empty(); }, std::chrono::seconds(60))) << said();
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(first));
  EXPECT_EQ(payload_check(first, apps()), "");
  EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.previous"));
  expect_nothing_uninstalled();

  // Once nothing of the first runs, the second installs, whole. (The first
  // installed its own program table, which names no test agent: the test's
  // table comes back.)
  write_programs({});
  launch(second);
  ASSERT_TRUE(eventually(
      [&] {
        auto const lines = log_lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("[elevated] installer ended ["); }) == 2;
      },
      std::chrono::seconds(120)))
      << said();
  ASSERT_TRUE(eventually([&] { return volumes_empty(); }, std::chrono::seconds(60))) << said();
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(second));
  EXPECT_EQ(payload_check(second, apps()), "");
  expect_nothing_uninstalled();
}

struct restart_case {
  const char* name;
  const char* gate;  // where the updater is restarted: "pre" (no bundle stands), "tar" (half unpacked), "post"
  bool truncated;    // the payload cut in half: the old suite is put back
  const char* said;
};
void PrintTo(const restart_case& c, std::ostream* os) { *os << c.name; }

class updater_restarted_mid_script : public installation_beside_the_key,
                                     public ::testing::WithParamInterface<restart_case> {};

// The new updater watches what stands while the script runs on (nothing, or
// the half-unpacked bundle); the put-back removes that bundle before it
// renames the old one back, which is no uninstallation while the script
// runs. The put-back's rename is held until the updater has taken the
// removal one way or the other. Afterwards the bundle that stands is
// watched: its removal outside an installation uninstalls.
TEST_P(updater_restarted_mid_script, keeps_the_key_runs_no_uninstall_script_and_watches_the_bundle_that_stands) {
  auto const& c = GetParam();
  auto const bundle = make_bundle({c.truncated, "", 2 << 20}, true);
  std::string const gate = c.gate;
  // Restarted after the set-aside, the updater sees the bundle come before the check that fails.
  for (auto const* other : {"pre", "tar", "post"}) {
    if (other != gate && !(gate == "pre" && std::string(other) == "post")) gates().open(other);
  }
  if (c.truncated) {
    ::setenv("LD_PRELOAD", CADRO_RENAME_HOLD_LIBRARY, 1);
    ::setenv("CADRO_TEST_HOLD_RENAME", ".Cadro.app.previous:Cadro.app", 1);
    ::setenv("CADRO_TEST_HOLD_GATE", (root() / "gates").c_str(), 1);
  }
  start_system_updater();
  launch(bundle);
  ASSERT_TRUE(eventually([&] { return gates().reached(gate); }, std::chrono::seconds(120))) << said();
  stop_updater();
  start_system_updater();
  for (auto const* name : {"LD_PRELOAD", "CADRO_TEST_HOLD_RENAME", "CADRO_TEST_HOLD_GATE"}) ::unsetenv(name);
  gates().open(gate);
  if (gate == "pre") {
    ASSERT_TRUE(eventually([&] { return logged("a bundle stands at its place: watching it"); }, std::chrono::seconds(60)))
        << said();
    gates().open("post");
  }
  if (c.truncated) {
    // The half-unpacked bundle is gone and the old one not yet back: the updater decides.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root() / "gates" / "rename.reached"); },
                           std::chrono::seconds(120)))
        << said();
    EXPECT_TRUE(eventually([&] {
      return logged("bundle replaced by an installation: waiting for its end") || logged("bundle deleted") ||
             std::filesystem::exists(uninstalled());
    })) << hvx::testing::read_file(log_file());
    hvx::testing::write_file(root() / "gates" / "rename.open", "");
  }

  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120))) << said();
  ASSERT_TRUE(eventually([&] { return volumes_empty(); }, std::chrono::seconds(60))) << said();
  EXPECT_NE(said().find(std::string("cadro-install-helper: ") + c.said), std::string::npos) << said();
  if (c.truncated) {
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
    // The put-back took the watched bundle away: once the installation has
    // ended the watch goes on with the one that stands.
    ASSERT_TRUE(eventually([&] { return logged("bundle replaced: watching the new one"); }))
        << hvx::testing::read_file(log_file());
  } else {
    EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
  }
  expect_nothing_uninstalled();

  std::filesystem::remove_all(apps() / "Cadro.app");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(uninstalled()); })) << hvx::testing::read_file(log_file());
  EXPECT_TRUE(logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

INSTANTIATE_TEST_SUITE_P(
    at_each_step, updater_restarted_mid_script,
    ::testing::Values(restart_case{"with_no_bundle_standing_after_the_set_aside", "pre", true, put_back},
                      restart_case{"mid_a_failing_unpack", "tar", true, put_back},
                      restart_case{"before_a_failing_check", "post", true, put_back},
                      restart_case{"before_a_succeeding_finish", "post", false, stands}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::installer
