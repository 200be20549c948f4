// Installations launched by the real CadroUpdater with the checkout's real
// scripts and helper: one at a time, so that two scripts never work on one
// bundle; and a put-back is no uninstallation, also for an updater restarted
// in the middle of the script (as an admin's restart or the post-install
// script's own does), which watches the bundle that stands afterwards; nor is
// an update run by hand beside the updater, read once its script has ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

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

  void TearDown() override {
    // A test that failed while the updater is stopped lets it go on, so that it can stop.
    if (updater_) updater_->kill(SIGCONT);
    updater_launched_installer::TearDown();
  }

  std::filesystem::path key_file() const { return keys() / "com.harvenix.cadro.agent.pem"; }
  std::filesystem::path uninstalled() const { return root() / "uninstalled"; }
  // Whether a script holds the installation's lock (this look takes it for
  // an instant when none does).
  bool lock_held() const {
    int const fd = ::open((local() / "cadro" / "installation.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool const held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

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

// An update run by hand beside the updater (the image's installer started by root, not by the
// updater): the updater holds nothing for it, and its script lets go of the installation's lock
// a moment after its finish has exchanged the bundle. The updater, stopped across the exchange
// and let go only once the script has ended, reads the exchange then, when nothing of the
// installation is at work: the suite in the bundle's place, which the program table vouches
// for, tells it an update. The key stays and the new bundle is watched, whose removal then
// uninstalls.
TEST_F(installation_beside_the_key, an_update_run_by_hand_and_read_after_its_script_ended_is_no_removal) {
  auto const bundle = make_bundle({false, "", 1 << 20}, true);
  gates().open_all_but("post");
  start_system_updater();
  // As root under this CADRO_ROOT the installer runs its script without pkexec.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  hvx::testing::test_process by_hand({testing::installer_program(bundle).string(), "--update"},
                                     root() / "installer.out");
  ::unsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(eventually([&] { return gates().reached("post"); }, std::chrono::seconds(120))) << said();
  updater_->kill(SIGSTOP);
  gates().open("post");
  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120))) << said();
  EXPECT_EQ(by_hand.wait(), 0) << by_hand.output();
  ASSERT_TRUE(eventually([&] { return !lock_held(); }, std::chrono::seconds(60))) << said();
  updater_->kill(SIGCONT);

  ASSERT_TRUE(eventually([&] {
    return logged("bundle replaced: watching the new one") || logged("bundle moved") ||
           std::filesystem::exists(uninstalled());
  })) << hvx::testing::read_file(log_file());
  EXPECT_TRUE(logged("bundle replaced: watching the new one")) << hvx::testing::read_file(log_file());
  EXPECT_NE(said().find(std::string("cadro-install-helper: ") + stands), std::string::npos) << said();
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
  expect_nothing_uninstalled();

  std::filesystem::remove_all(apps() / "Cadro.app");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(uninstalled()); })) << hvx::testing::read_file(log_file());
  EXPECT_TRUE(logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

// Where the installation is held so that the bundle can go meanwhile, or
// made to fail: finish before its at-th call that holds the text (a path in
// it below T) through the cut probe.
struct cut_at {
  const char* call = nullptr;
  int at = 0;
  const char* how = nullptr;  // "hold", or the errno the call fails with
};

struct restart_case {
  const char* name;
  const char* gate;  // where the updater is restarted: "pre", "tar" (half unpacked) or "post"
  bool first;        // no suite was installed before
  bool truncated;    // the payload cut in half: the installed suite stays
  // The test takes the bundle away and puts it back while the script waits
  // at the restart's gate, or at the cut probe's hold.
  enum { never, at_the_gate, at_the_hold } taken_away;
  cut_at cut;
  // The restarted updater is stopped from its start to the script's end, so
  // it reads the bundle's going only once the installation has ended (as a
  // loaded machine may run it): no install script is at work any more.
  bool late;
  bool old_stays;  // the suite installed before stands at the end
  const char* said;
};
void PrintTo(const restart_case& c, std::ostream* os) { *os << c.name; }

class updater_restarted_mid_script : public installation_beside_the_key,
                                     public ::testing::WithParamInterface<restart_case> {
 protected:
  void TearDown() override {
    // A test that failed while the probe holds the script, or while the
    // updater is stopped, lets each go on.
    hvx::testing::write_file(released(), "");
    if (updater_) updater_->kill(SIGCONT);
    installation_beside_the_key::TearDown();
  }
  std::filesystem::path reached() const { return root() / "reached"; }
  std::filesystem::path released() const { return root() / "released"; }

  // The probe for the updater that launches the installer, which hands its
  // environment on to the installer, its script and the helper.
  std::map<std::string, std::string> probe(const cut_at& cut) const {
    if (cut.call == nullptr) return {};
    std::string call = cut.call;
    for (auto at = call.find("%T"); at != std::string::npos; at = call.find("%T")) call.replace(at, 2, root().string());
    return {{"LD_PRELOAD", CADRO_CUT_PROBE_LIBRARY}, {"CADRO_CUT_PROGRAM", "cadro-install-helper"},
            {"CADRO_CUT_STEP", "finish"},           {"CADRO_CUT_MATCH", call},
            {"CADRO_CUT_AT", std::to_string(cut.at)}, {"CADRO_CUT_HOW", cut.how},
            {"CADRO_CUT_REACHED", reached().string()}, {"CADRO_CUT_RELEASE", released().string()}};
  }

  // Away and back, once the updater has decided what the bundle's going is.
  void take_the_bundle_away_and_put_it_back() {
    auto const away = apps() / ".Cadro.app.taken";
    std::filesystem::rename(apps() / "Cadro.app", away);
    EXPECT_TRUE(eventually([&] {
      return logged("bundle replaced by an installation: waiting for its end") || logged("bundle moved") ||
             std::filesystem::exists(uninstalled());
    })) << hvx::testing::read_file(log_file());
    std::filesystem::rename(away, apps() / "Cadro.app");
  }
};

// An updater restarted while the script of an earlier updater's installer
// runs on holds its bundle watch for that script: a bundle that goes
// meanwhile is no uninstallation, whether the installation itself moves it
// (its exchange for the new bundle, and a put-back by exchange after a
// failing step, read by an updater that looks only once the script has
// ended) or it goes and comes back (as a put-back that removes one bundle
// before it renames the other back would make it), also where the updater
// started without a bundle and watches the one that came. Afterwards the
// bundle that stands is watched: its removal outside an installation
// uninstalls.
TEST_P(updater_restarted_mid_script, keeps_the_key_runs_no_uninstall_script_and_watches_the_bundle_that_stands) {
  auto const& c = GetParam();
  if (c.first) std::filesystem::remove_all(apps() / "Cadro.app");
  auto const bundle = make_bundle({c.truncated, "", 2 << 20}, true);
  gates().open_all_but(c.gate);
  auto const probed = probe(c.cut);
  for (auto const& [name, value] : probed) ::setenv(name.c_str(), value.c_str(), 1);
  start_system_updater();
  for (auto const& [name, value] : probed) ::unsetenv(name.c_str());
  launch(bundle);
  ASSERT_TRUE(eventually([&] { return gates().reached(c.gate); }, std::chrono::seconds(120))) << said();
  stop_updater();
  start_system_updater();
  if (c.taken_away == restart_case::at_the_gate) take_the_bundle_away_and_put_it_back();
  if (c.late) updater_->kill(SIGSTOP);
  gates().open(c.gate);
  if (c.taken_away == restart_case::at_the_hold) {
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(reached()); }, std::chrono::seconds(120))) << said();
    if (c.first) {
      ASSERT_TRUE(eventually([&] { return logged("a bundle stands at its place: watching it"); }))
          << hvx::testing::read_file(log_file());
    }
    take_the_bundle_away_and_put_it_back();
    hvx::testing::write_file(released(), "");
  }

  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120))) << said();
  if (c.late) {
    // Nothing of the installation is at work any more: its installer has
    // ended, and no script holds the installation's lock.
    ASSERT_TRUE(eventually([&] { return installer_pid() == 0 && !lock_held(); }, std::chrono::seconds(60))) << said();
    updater_->kill(SIGCONT);
  }
  // (An updater that took the installation's work for a removal has become the uninstall script.)
  ASSERT_FALSE(std::filesystem::exists(uninstalled())) << hvx::testing::read_file(log_file());
  ASSERT_TRUE(eventually([&] { return volumes_empty(); }, std::chrono::seconds(60))) << said();
  EXPECT_NE(said().find(std::string("cadro-install-helper: ") + c.said), std::string::npos) << said();
  if (c.old_stays) {
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
  } else {
    EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
  }
  // The watch goes on with the bundle that stands once the installation has
  // ended: the one that came, or the one at its place after the bundle went
  // (a cut payload leaves the watched one in its place untouched).
  if (c.first) {
    EXPECT_TRUE(logged("a bundle stands at its place: watching it"));
  }
  if (c.taken_away != restart_case::never || !c.truncated) {
    ASSERT_TRUE(eventually([&] { return logged("bundle replaced: watching the new one"); }))
        << hvx::testing::read_file(log_file());
  }
  expect_nothing_uninstalled();

  std::filesystem::remove_all(apps() / "Cadro.app");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(uninstalled()); })) << hvx::testing::read_file(log_file());
  EXPECT_TRUE(logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

constexpr char first_stands[] = "the new suite stands";
constexpr char later_put_back[] = "the new suite cannot be installed; the suite it was to replace is put back";
// After the bundle's exchange (or its rename into an empty place), before
// the program table with the new suite's hashes.
constexpr char second_table[] = "rename %T/local/cadro/.programs.json";

INSTANTIATE_TEST_SUITE_P(
    at_each_step, updater_restarted_mid_script,
    ::testing::Values(
        restart_case{"a_first_installation_with_no_bundle_at_the_start", "pre", true, false,
                     restart_case::at_the_hold, {second_table, 2, "hold"}, false, false, first_stands},
        restart_case{"a_bundle_taken_away_and_put_back_mid_script", "post", false, true, restart_case::at_the_gate, {},
                     false, true, put_back},
        restart_case{"mid_a_failing_unpack", "tar", false, true, restart_case::at_the_gate, {}, false, true,
                     put_back},
        restart_case{"an_exchange_for_the_watched_bundle_read_after_the_script", "post", false, false,
                     restart_case::never, {}, true, false, stands},
        restart_case{"a_put_back_by_exchange_after_a_failing_step_read_after_the_script", "post", false, false,
                     restart_case::never, {second_table, 2, "5"}, true, true, later_put_back}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::installer
