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
  const char* gate;     // where the updater is restarted: "pre", "tar" (half unpacked) or "post"
  bool first;           // no suite was installed before
  bool truncated;       // the payload cut in half: the installed suite stays
  bool taken_away;      // the bundle goes and comes back while the script runs on
  const char* said;
};
void PrintTo(const restart_case& c, std::ostream* os) { *os << c.name; }

class updater_restarted_mid_script : public installation_beside_the_key,
                                     public ::testing::WithParamInterface<restart_case> {};

// An updater restarted while the script of an earlier updater's installer
// runs on holds its bundle watch for that script: a bundle that goes
// meanwhile (and comes back, as a put-back that removes one bundle before it
// renames the other back would make it) is no uninstallation. Without a
// bundle at its start, the updater watches the one that comes. Afterwards
// the bundle that stands is watched: its removal outside an installation
// uninstalls.
TEST_P(updater_restarted_mid_script, keeps_the_key_runs_no_uninstall_script_and_watches_the_bundle_that_stands) {
  auto const& c = GetParam();
  if (c.first) std::filesystem::remove_all(apps() / "Cadro.app");
  auto const bundle = make_bundle({c.truncated, "", 2 << 20}, true);
  gates().open_all_but(c.gate);
  start_system_updater();
  launch(bundle);
  ASSERT_TRUE(eventually([&] { return gates().reached(c.gate); }, std::chrono::seconds(120))) << said();
  stop_updater();
  start_system_updater();
  if (c.taken_away) {
    auto const away = apps() / ".Cadro.app.taken";
    std::filesystem::rename(apps() / "Cadro.app", away);
    // The updater decides one way or the other before the bundle comes back.
    EXPECT_TRUE(eventually([&] {
      return logged("bundle replaced by an installation: waiting for its end") || logged("bundle moved") ||
             std::filesystem::exists(uninstalled());
    })) << hvx::testing::read_file(log_file());
    std::filesystem::rename(away, apps() / "Cadro.app");
  }
  gates().open(c.gate);

  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120))) << said();
  ASSERT_TRUE(eventually([&] { return volumes_empty(); }, std::chrono::seconds(60))) << said();
  EXPECT_NE(said().find(std::string("cadro-install-helper: ") + c.said), std::string::npos) << said();
  if (c.truncated) {
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
  } else {
    EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
  }
  // The watch goes on with the bundle that stands once the installation has
  // ended (a cut payload leaves the watched one in its place).
  if (c.first || c.taken_away || !c.truncated) {
    ASSERT_TRUE(eventually([&] {
      return logged(c.first ? "a bundle stands at its place: watching it" : "bundle replaced: watching the new one");
    })) << hvx::testing::read_file(log_file());
  }
  expect_nothing_uninstalled();

  std::filesystem::remove_all(apps() / "Cadro.app");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(uninstalled()); })) << hvx::testing::read_file(log_file());
  EXPECT_TRUE(logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

constexpr char first_stands[] = "the new suite stands";

INSTANTIATE_TEST_SUITE_P(
    at_each_step, updater_restarted_mid_script,
    ::testing::Values(
        restart_case{"a_first_installation_with_no_bundle_at_the_start", "pre", true, false, false, first_stands},
        restart_case{"a_bundle_taken_away_and_put_back_mid_script", "post", false, true, true, put_back},
        restart_case{"mid_a_failing_unpack", "tar", false, true, false, put_back},
        restart_case{"before_an_exchange_that_replaces_the_watched_bundle", "post", false, false, false, stands}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::installer
