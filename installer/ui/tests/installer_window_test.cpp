// The installer's window under Xvfb, run as a user with CADRO_ROOT: its log
// from the start, the first page's look, and the way through the pages with
// real clicks to the install script and the launch.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "installer/core/install_script.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/ui/layout.h"
#include "installer/ui/tests/installer_fixture.h"
#include "platform/x11/testing/x_session.hpp"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using testing::contains;
namespace layout = ui::layout;

struct window_geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class installer_window : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    // As root (CI), the installer runs as an unprivileged user that must reach T.
    ::chmod(root().c_str(), 0777);
    std::filesystem::create_directories(apps());
    ::chmod(apps().c_str(), 0777);
    x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(x_->started());
    auto const payload = root() / "payload";
    testing::make_recording_app(payload, root() / "launched");
    auto const record = [&](const char* name) {
      return std::string("printf '%s\\n' \"$(id -u)\" > '") + (root() / name).string() + "'";
    };
    testing::bundle_resources resources;
    // The unpacking goes beside the suite, and the bundle into its place, as
    // the real scripts do.
    std::string const staging = "'" + (apps() / ".Cadro.app.staging").string() + "'";
    resources.scripts["application-scripts/preinstall"] = record("pre") + "\nmkdir -p " + staging;
    resources.scripts["analytics-scripts/preinstall"] = record("analytics");
    resources.scripts["application-scripts/postinstall"] =
        record("post") + "\nmv " + staging + "/Cadro.app '" + apps().string() + "/'";
    resources.files["app_size"] = std::to_string(sizeForFolderAtPath(payload / "Cadro.app")) + "\n";
    resources.payload = payload;
    bundle_ = testing::make_installer_bundle(root() / "image", resources);
  }

  void TearDown() override {
    installer_.reset();
    x_.reset();
    cadro_root_test::TearDown();
  }

  void start_installer(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv{testing::installer_program(bundle_).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (::geteuid() == 0) {
      struct passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      user_ = nobody->pw_uid;
      installer_ = std::make_unique<hvx::testing::test_process>(argv, root() / "installer.out",
                                                                 hvx::testing::test_process::start_as{user_});
    } else {
      user_ = ::getuid();
      installer_ = std::make_unique<hvx::testing::test_process>(argv, root() / "installer.out");
    }
  }

  std::filesystem::path log_folder() const { return root() / "user" / "didavoza" / "CadroInstallerLogs"; }
  std::vector<std::string> messages() const { return testing::log_messages_in(log_folder()); }
  bool logged(const std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually([&] { return contains(messages(), message); }, limit);
  }

  window_geometry window() {
    window_geometry geometry;
    eventually([&] {
      auto const shell = run_command("xdotool search --onlyvisible --name '" + std::string(layout::kWindowTitle) +
                                     "' getwindowgeometry --shell 2>/dev/null");
      std::smatch m;
      std::regex const values(R"(X=(-?\d+)\nY=(-?\d+)\nWIDTH=(\d+)\nHEIGHT=(\d+))");
      if (!std::regex_search(shell.output, m, values)) return false;
      geometry = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
      return true;
    });
    return geometry;
  }

  void click(const window_geometry& w, const QRect& button) {
    auto const x = w.x + button.center().x();
    auto const y = w.y + button.center().y();
    // The move first, so the button sees the pointer enter before the press.
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    run_command("xdotool mousemove " + std::to_string(x + 1) + " " + std::to_string(y) + " click 1");
  }

  // The lines of the logged script, after its begin line and the line that
  // names its installation (a random word, so only its start is known).
  std::vector<std::string> script_lines() {
    auto const all = messages();
    auto begin = std::find(all.begin(), all.end(), "InstallingViewController --- begin script ---");
    auto end = std::find(all.begin(), all.end(), "InstallingViewController --- end script ---");
    if (begin == all.end() || end == all.end() || end < begin + 2) return {};
    if (begin[1].rfind("export CADRO_INSTALLATION=", 0) != 0) return {begin[1]};
    return std::vector<std::string>(begin + 2, end);
  }

  std::vector<std::string> expected_script(bool declined) {
    std::string const res = (bundle_ / "Contents" / "Resources").string();
    std::vector<std::string> lines{
        "pkgutil --forget com.harvenix.pkg.didavoza",
        "cd '" + res + "'",
        "'" + res + "/application-scripts/preinstall'",
        "tar -C '" + (apps() / ".Cadro.app.staging").string() + "' --no-same-owner -xvf '" + res + "/Applications/Cadro.tgz'",
        "'" + res + "/application-scripts/postinstall'",
    };
    if (declined) lines.insert(lines.begin() + 3, "'" + res + "/analytics-scripts/preinstall'");
    return lines;
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::unique_ptr<hvx::testing::test_process> installer_;
  std::filesystem::path bundle_;
  uid_t user_ = 0;
};

TEST_F(installer_window, the_log_starts_with_the_run_and_the_first_page_has_the_pages_look) {
  start_installer();
  std::regex const first(R"(^Info  \d\d-\d\d-\d\d \d\d:\d\d:\d\d -?\d{6,} MainViewController viewDidLoad begin \[Welcome\]$)");
  std::regex const name(R"(installer-\d{8}T\d{6}\.log)");
  bool const in_time = eventually(
      [&] {
        auto const file = testing::newest_log(log_folder());
        if (file.empty() || !std::regex_match(file.filename().string(), name)) return false;
        auto const text = read_file(file);
        std::istringstream lines(text);
        bool begin = false;
        for (std::string line; std::getline(lines, line);) begin = begin || std::regex_match(line, first);
        return begin && text.find("WelcomeViewController viewDidLoad\n") != std::string::npos;
      },
      std::chrono::seconds(20));
  // How soon they come is the benchmark's to tell (cadro_installer_bench).
  ASSERT_TRUE(in_time) << installer_->output();

  auto const w = window();
  EXPECT_EQ(w.width, 720);
  EXPECT_EQ(w.height, 640);
  auto const shot = root() / "screen.png";
  // The first paint may come a moment after the window maps.
  bool const painted = eventually([&] {
    if (run_command("import -window root '" + shot.string() + "'").status != 0) return false;
    for (auto const& [px, py] : std::vector<std::pair<int, int>>{{4, 4}, {715, 4}, {4, 635}, {715, 635}, {30, 320}, {690, 320}}) {
      auto const pixel = run_command("convert '" + shot.string() + "' -format '%[pixel:p{" + std::to_string(w.x + px) +
                                     "," + std::to_string(w.y + py) + "}]' info:");
      if (pixel.output != "srgb(47,49,50)") return false;
    }
    return true;
  });
  EXPECT_TRUE(painted);
}

TEST_F(installer_window, declining_usage_data_runs_the_analytics_script_and_the_app_starts_with_the_welcome) {
  start_installer();
  ASSERT_TRUE(logged("WelcomeViewController viewDidLoad")) << installer_->output();
  auto const w = window();
  click(w, layout::kButton);
  ASSERT_TRUE(logged("MainViewController gotoNextStep Welcome -> [Analytics]")) << installer_->output();
  ASSERT_TRUE(logged("AnalyticsViewController viewDidLoad"));
  click(w, layout::kRightButton);
  ASSERT_TRUE(logged("MainViewController gotoNextStep Analytics -> Installing"));
  EXPECT_EQ(installer_->wait(), 0) << installer_->output();

  EXPECT_EQ(script_lines(), expected_script(true));
  auto const all = messages();
  EXPECT_TRUE(contains(all, "InstallingViewController viewDidLoad begin"));
  EXPECT_TRUE(contains(all, "InstallingViewController startCheckerTimer"));
  EXPECT_TRUE(contains(all, "InstallingViewController script success"));
  EXPECT_TRUE(contains(all, "InstallingViewController stopCheckerTimer"));
  EXPECT_TRUE(contains(all, "MainViewController gotoNextStep Installing -> launchAppWithParams -> exit"));
  EXPECT_TRUE(contains(all, "Helper launchAppWithParams [1]"));
  EXPECT_EQ(read_file(root() / "analytics"), std::to_string(user_) + "\n");
  EXPECT_EQ(read_file(root() / "post"), std::to_string(user_) + "\n");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root() / "launched"); }));
  EXPECT_EQ(read_file(root() / "launched"), "1|--show-welcome|" + std::to_string(user_) + "\n" + x_->display());
}

TEST_F(installer_window, accepting_usage_data_runs_five_lines) {
  start_installer();
  ASSERT_TRUE(logged("WelcomeViewController viewDidLoad")) << installer_->output();
  auto const w = window();
  click(w, layout::kButton);
  ASSERT_TRUE(logged("AnalyticsViewController viewDidLoad")) << installer_->output();
  click(w, layout::kLeftButton);
  ASSERT_TRUE(logged("MainViewController gotoNextStep Analytics -> Installing"));
  EXPECT_EQ(installer_->wait(), 0) << installer_->output();
  EXPECT_EQ(script_lines(), expected_script(false));
  EXPECT_FALSE(std::filesystem::exists(root() / "analytics"));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(root() / "launched"); }));
}

TEST_F(installer_window, a_failing_post_install_shows_the_failure_page_and_its_retry_installs_again) {
  auto const res = bundle_ / "Contents" / "Resources";
  hvx::testing::write_file(res / "application-scripts" / "postinstall", "#!/bin/sh\nexit 3\n");
  ::chmod((res / "application-scripts" / "postinstall").c_str(), 0755);
  start_installer({"--update"});
  ASSERT_TRUE(logged("MainViewController gotoErrorStep [Installing] -> Failed")) << installer_->output();
  ASSERT_TRUE(logged("FailedViewController viewDidLoad"));
  auto const all = messages();
  EXPECT_TRUE(contains(all, "MainViewController viewDidLoad begin [Installing]"));
  auto const failure = std::find_if(all.begin(), all.end(), [](const std::string& m) {
    return m.rfind("InstallingViewController script failure: ", 0) == 0;
  });
  ASSERT_NE(failure, all.end());
  EXPECT_NE(failure->find("3"), std::string::npos) << *failure;

  click(window(), layout::kButton);
  ASSERT_TRUE(logged("MainViewController gotoNextStep Failed -> [Installing]"));
  EXPECT_TRUE(eventually([&] {
    auto const now = messages();
    return std::count(now.begin(), now.end(), "InstallingViewController viewDidLoad begin") == 2;
  }));
}

TEST_F(installer_window, an_app_without_its_program_is_tried_five_times_a_second_apart_and_the_run_ends_with_0) {
  auto const payload = root() / "payload";
  std::filesystem::remove(payload / "Cadro.app" / "Contents" / "MacOS" / "Cadro");
  auto const archive = bundle_ / "Contents" / "Resources" / "Applications" / "Cadro.tgz";
  ASSERT_EQ(run_command("tar -C '" + payload.string() + "' -czf '" + archive.string() + "' Cadro.app").status, 0);
  start_installer({"--update"});
  auto const started = std::chrono::steady_clock::now();
  EXPECT_EQ(installer_->wait(), 0) << installer_->output();
  auto const elapsed = std::chrono::steady_clock::now() - started;
  auto const all = messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), "Helper launchAppWithParams [0]"), 5);
  EXPECT_EQ(std::count(all.begin(), all.end(), "Helper launchAppWithParams [1]"), 0);
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900)) << "a second's pause after each try";
}

// Started by a user where no display can be reached (none named, or one that
// takes no client), the installer says so and ends with 1, never through
// Qt's abort, and runs nothing: its own line is all it prints, and Qt makes
// no run-time folder of its own in the temporary folder.
TEST_F(installer_window, without_a_display_a_users_start_says_so_and_ends_with_1) {
  std::string const ours = ::getenv("DISPLAY");
  auto const temporary = root() / "tmp";
  std::filesystem::create_directories(temporary);
  ::chmod(temporary.c_str(), 01777);
  struct row {
    const char* display;  // empty: none
    const char* named;
  };
  for (auto const& r : {row{"", "no DISPLAY"}, row{":64999", "DISPLAY :64999"}}) {
    SCOPED_TRACE(r.named);
    if (*r.display) {
      ::setenv("DISPLAY", r.display, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    std::string const runtime = ::getenv("XDG_RUNTIME_DIR") ? ::getenv("XDG_RUNTIME_DIR") : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", temporary.c_str(), 1);
    start_installer();
    ::unsetenv("TMPDIR");
    if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DISPLAY", ours.c_str(), 1);
    EXPECT_EQ(installer_->wait(), 1) << installer_->output();
    EXPECT_EQ(installer_->output(), std::string("CadroInstaller: no display can be reached (") + r.named +
                                        "): start the installer in a desktop session\n");
    EXPECT_TRUE(logged(std::string("CadroInstaller no display can be reached [") + r.named + "]: nothing is installed"));
    EXPECT_FALSE(std::filesystem::exists(root() / "pre"));
    EXPECT_FALSE(contains(messages(), "MainViewController viewDidLoad begin [Welcome]"));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
  }
}

}  // namespace
}  // namespace hvx::installer
