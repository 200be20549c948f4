// The install page's progress through the real installer, as root, with the
// real scripts and helper: it follows the bundle unpacked beside the suite
// while it grows and ends at 100 % once the new bundle stands in its place;
// what a cut-off run left beside the suite never shows. Each step is held (the
// script's gates, the installation's lock, the helper before its last rename)
// until the page has measured it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "installer/core/tests/fake_logind.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/ui/layout.h"
#include "installer/ui/tests/installer_fixture.h"
#include "platform/x11/testing/x_session.hpp"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using testing::contains;

// Large enough that the first half of its archive is seen unpacked.
constexpr int kBlob = 4 << 20;

class installer_progress : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::chmod(root().c_str(), 0755);
    std::filesystem::create_directories(apps());
    ::chmod(apps().c_str(), 0755);
    std::filesystem::create_directories(root() / "record");
    ::chmod((root() / "record").c_str(), 0777);
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    console_ = nobody->pw_uid;
  }

  void TearDown() override {
    installer_.reset();
    logind_.reset();
    x_.reset();
    cadro_root_test::TearDown();
  }

  std::filesystem::path record() const { return root() / "record" / "launched"; }
  std::filesystem::path staging() const { return apps() / ".Cadro.app.staging"; }
  testing::script_gates gates() const { return testing::script_gates(root() / "gates"); }

  // An update's image with the real scripts behind gates, and the size of
  // its unpacked bundle as the image script measures it.
  std::filesystem::path make_image() {
    auto const bundle = testing::make_update_bundle(root() / "image", CADRO_INSTALL_HELPER, record(), {false, "", kBlob});
    auto const res = bundle / "Contents" / "Resources";
    auto const unpacked = root() / "measured";
    std::filesystem::create_directories(unpacked);
    EXPECT_EQ(run_command("tar -C '" + unpacked.string() + "' --no-same-owner -xzf '" + (res / "Applications" / "Cadro.tgz").string() + "'").status, 0);
    auto const size = run_command("'" + std::string(CADRO_INSTALL_HELPER) + "' size '" + (unpacked / "Cadro.app").string() + "'");
    EXPECT_EQ(size.status, 0);
    write_file(res / "app_size", size.output);
    std::filesystem::remove_all(unpacked);
    gates().add_to(bundle, root() / "bin");
    return bundle;
  }

  // What a cut-off run left beside the suite: a bundle as big as the new one,
  // which would show as done were it measured.
  void leave_a_cut_off_run() const {
    write_file(staging() / "Cadro.app" / "Contents" / "Resources" / "blob.bin", std::string(kBlob, 'x'));
  }

  // The installer with the gated tar first on its PATH and the helper's
  // finish held before its last rename, the staging folder's removal: the new
  // bundle then stands in its place and the suite it replaced beside it.
  void start_installer(const std::filesystem::path& bundle, const std::vector<std::string>& arguments) {
    std::string const path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    std::map<std::string, std::string> const environment{
        {"PATH", (root() / "bin").string() + ":" + path},
        {"LD_PRELOAD", CADRO_CUT_PROBE_LIBRARY},
        {"CADRO_CUT_PROGRAM", "cadro-install-helper"},
        {"CADRO_CUT_STEP", "finish"},
        {"CADRO_CUT_MATCH", "renameat2 " + staging().string() + " " + apps().string() + "/"},
        {"CADRO_CUT_AT", "1"},
        {"CADRO_CUT_HOW", "hold"},
        {"CADRO_CUT_REACHED", held().string()},
        {"CADRO_CUT_RELEASE", (root() / "release").string()}};
    for (auto const& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> argv{testing::installer_program(bundle).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    installer_ = std::make_unique<hvx::testing::test_process>(argv, root() / "installer.out");
    for (auto const& [name, value] : environment) ::unsetenv(name.c_str());
    ::setenv("PATH", path.c_str(), 1);
  }
  std::filesystem::path held() const { return root() / "held"; }

  std::filesystem::path log_folder() const { return local() / "didavoza" / "CadroInstallerLogs"; }
  std::vector<std::string> messages() const { return testing::log_messages_in(log_folder()); }
  std::string said() const { return installer_->output() + read_file(testing::newest_log(log_folder())); }

  // The percentages the page has shown, in order.
  std::vector<int> shown() const {
    std::vector<int> percentages;
    std::regex const line(R"(InstallingViewController updateProgress \[(\d+)%\])");
    for (auto const& message : messages()) {
      std::smatch m;
      if (std::regex_match(message, m, line)) percentages.push_back(std::stoi(m[1]));
    }
    return percentages;
  }
  // The percentages the page showed once it had logged a message that begins so, in order.
  std::vector<int> shown_once(const std::string& begins) const {
    std::vector<int> percentages;
    bool seen = false;
    std::regex const line(R"(InstallingViewController updateProgress \[(\d+)%\])");
    for (auto const& message : messages()) {
      seen = seen || message.rfind(begins, 0) == 0;
      std::smatch m;
      if (seen && std::regex_match(message, m, line)) percentages.push_back(std::stoi(m[1]));
    }
    return percentages;
  }
  // Waits until the page has shown that many more, and returns those.
  std::vector<int> ticks_after(std::size_t seen, std::size_t more) const {
    std::vector<int> now;
    eventually([&] { return (now = shown()).size() >= seen + more; }, std::chrono::seconds(30));
    return std::vector<int>(now.begin() + static_cast<std::ptrdiff_t>(std::min(seen, now.size())), now.end());
  }

  // The steps after the pre-install script: amid the unpacking the page
  // shows part of the bundle; with the new bundle in its place, all of it;
  // and it ends there, having never gone back.
  void follow_the_unpacking_to_its_end() {
    ASSERT_TRUE(eventually([&] { return gates().reached("tar"); }, std::chrono::seconds(120))) << said();
    std::vector<int> percentages;
    EXPECT_TRUE(eventually([&] {
      percentages = shown();
      return std::any_of(percentages.begin(), percentages.end(), [](int p) { return p > 0 && p < 100; });
    }, std::chrono::seconds(30)))
        << "amid the unpacking: " << ::testing::PrintToString(percentages) << said();
    gates().open("tar");
    gates().open("post");

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(held()); }, std::chrono::seconds(120))) << said();
    ASSERT_TRUE(std::filesystem::exists(apps() / "Cadro.app" / "Contents" / "Resources" / "blob.bin"));
    // The ticks the page made once it knew the new bundle in its place: the
    // page's own knowledge, not the moment the test saw the bundle there.
    std::vector<int> placed;
    EXPECT_TRUE(eventually([&] {
      return (placed = shown_once("InstallingViewController the new bundle stands in its place [" +
                                  (apps() / "Cadro.app").string() + "]")).size() >= 3;
    }, std::chrono::seconds(30)))
        << said();
    EXPECT_TRUE(std::all_of(placed.begin(), placed.end(), [](int p) { return p == 100; }))
        << "the new bundle in its place: " << ::testing::PrintToString(placed);
    write_file(root() / "release", "");

    ASSERT_EQ(installer_->wait(), 0) << said();
    EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(root() / "image" / "CadroInstaller.app"));
    auto const all = shown();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), 100);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << ::testing::PrintToString(all);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << said();
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::unique_ptr<testing::fake_logind> logind_;
  std::unique_ptr<hvx::testing::test_process> installer_;
  uid_t console_ = 0;
};

// An update the updater starts: the page waits while the pre-install script
// tidies what a cut-off run left, measures from the staging folder it makes
// (empty: 0 %), and follows the unpacking to the end.
TEST_F(installer_progress, an_update_follows_the_unpacking_beside_the_suite_to_100) {
  testing::make_recording_app(apps(), root() / "old-launched", "1.0");
  leave_a_cut_off_run();
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", console_, ":77");
  auto const bundle = make_image();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  start_installer(bundle, {"--update"});
  ::unsetenv("QT_QPA_PLATFORM");

  ASSERT_TRUE(eventually([&] { return gates().reached("pre"); }, std::chrono::seconds(120))) << said();
  EXPECT_FALSE(std::filesystem::exists(staging() / "Cadro.app")) << "the cut-off run's bundle is gone";
  auto const emptied = ticks_after(0, 3);
  EXPECT_GE(emptied.size(), 3u) << "the unpacking is measured from the staging folder's making on" << said();
  EXPECT_TRUE(std::all_of(emptied.begin(), emptied.end(), [](int p) { return p == 0; }))
      << ::testing::PrintToString(emptied);
  gates().open("pre");
  follow_the_unpacking_to_its_end();
}

// An installation the updater starts where no suite stands (the first, or
// one after a run cut off before its bundle took its place): no bundle to
// watch go, and the page follows the unpacking all the same.
TEST_F(installer_progress, an_update_without_a_suite_in_its_place_follows_the_unpacking_to_100) {
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", console_, ":77");
  auto const bundle = make_image();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  start_installer(bundle, {"--update"});
  ::unsetenv("QT_QPA_PLATFORM");
  gates().open("pre");
  follow_the_unpacking_to_its_end();
}

// A first installation through the window: the page measures at once, but
// while the pre-install script waits (for the installation's lock, held
// here) the cut-off run's bundle beside it stands, and shows as 0 %.
TEST_F(installer_progress, a_first_installation_shows_nothing_of_a_cut_off_run_and_follows_its_own_to_100) {
  leave_a_cut_off_run();
  x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
  ASSERT_TRUE(x_->started());
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", console_, x_->display());
  auto const bundle = make_image();
  gates().open("pre");
  auto const lock_file = local() / "cadro" / "installation.lock";
  std::filesystem::create_directories(lock_file.parent_path());
  int const lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  start_installer(bundle, {});

  // Welcome, usage data accepted, the install page.
  auto const click = [&](const QRect& button) {
    auto const geometry = x_->output_of("xdotool search --sync --onlyvisible --name '" +
                                        std::string(ui::layout::kWindowTitle) + "' getwindowgeometry --shell");
    std::smatch m;
    std::regex const values(R"(X=(-?\d+)\nY=(-?\d+)\n)");
    ASSERT_TRUE(std::regex_search(geometry, m, values)) << geometry;
    auto const x = std::stoi(m[1]) + button.center().x();
    auto const y = std::stoi(m[2]) + button.center().y();
    x_->run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    x_->run("xdotool mousemove " + std::to_string(x + 1) + " " + std::to_string(y) + " click 1");
  };
  ASSERT_TRUE(eventually([&] { return contains(messages(), "WelcomeViewController viewDidLoad"); }, std::chrono::seconds(30)))
      << said();
  click(ui::layout::kButton);
  ASSERT_TRUE(eventually([&] { return contains(messages(), "AnalyticsViewController viewDidLoad"); })) << said();
  click(ui::layout::kLeftButton);
  ASSERT_TRUE(eventually([&] { return contains(messages(), "MainViewController gotoNextStep Analytics -> Installing"); }))
      << said();

  auto const waiting = ticks_after(0, 5);
  EXPECT_GE(waiting.size(), 5u) << said();
  EXPECT_TRUE(std::filesystem::exists(staging() / "Cadro.app" / "Contents" / "Resources" / "blob.bin"))
      << "the pre-install script waits: the cut-off run's bundle stands";
  EXPECT_TRUE(std::all_of(waiting.begin(), waiting.end(), [](int p) { return p == 0; }))
      << ::testing::PrintToString(waiting);
  // The wait is told while it lasts, not once the script has ended.
  EXPECT_TRUE(eventually([&] {
    return contains(messages(),
                    "InstallingViewController another installation is at work on the suite: this one waits for its end");
  })) << said();
  ::close(lock);
  follow_the_unpacking_to_its_end();
}

}  // namespace
}  // namespace hvx::installer
