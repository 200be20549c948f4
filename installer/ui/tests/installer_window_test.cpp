// The installer's window under Xvfb, run as a user with CADRO_ROOT: its log
// from the start, the first page's look, and the way through the pages with
// real clicks to the install script and the launch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <optional>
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
using testing::has_ended;
using testing::write_script;
namespace layout = ui::layout;

// Variables set (a null value: unset) while it lives, then as they were.
class scoped_variables {
 public:
  scoped_variables(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto const& [name, value] : values) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~scoped_variables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }
  scoped_variables(const scoped_variables&) = delete;
  scoped_variables& operator=(const scoped_variables&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The ending signals at their defaults while it lives, so that a program
// started meanwhile does not inherit one ignored (a run under nohup).
class default_ending_signals {
 public:
  default_ending_signals() {
    for (int i = 0; i < 3; ++i) {
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      ::sigaction(kSignals[i], &fallback, &saved_[i]);
    }
  }
  ~default_ending_signals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  default_ending_signals(const default_ending_signals&) = delete;
  default_ending_signals& operator=(const default_ending_signals&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[3] {};
};

struct window_geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class installer_window : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    // As root (CI), the installer runs as an unprivileged user that must reach T
    // and write there; sticky, as /tmp is, so that the bundle in it stays the
    // installer's to run.
    ::chmod(root().c_str(), 01777);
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

// Started by a user where no one can see its pages (no display named, one
// that takes no client, or Qt's offscreen platform asked for), the installer
// says so and ends with 1, never through Qt's abort, and runs nothing: its
// own line is all it prints, and Qt makes no run-time folder of its own in
// the temporary folder.
TEST_F(installer_window, where_no_one_can_see_its_pages_a_users_start_says_so_and_ends_with_1) {
  auto const temporary = root() / "tmp";
  std::filesystem::create_directories(temporary);
  ::chmod(temporary.c_str(), 01777);
  std::string const ours = x_->display();
  struct row {
    const char* display;   // null: none
    const char* platform;  // QT_QPA_PLATFORM; null: none
    const char* why;       // for the terminal; the log has brackets for the parentheses
  };
  for (auto const& r : {row{nullptr, nullptr, "no display can be reached (no DISPLAY)"},
                        row{":64999", nullptr, "no display can be reached (DISPLAY :64999)"},
                        row{ours.c_str(), "offscreen",
                            "no one can see the installer's pages on the offscreen platform (QT_QPA_PLATFORM offscreen)"}}) {
    SCOPED_TRACE(r.why);
    {
      scoped_variables const variables{{"DISPLAY", r.display},
                                       {"QT_QPA_PLATFORM", r.platform},
                                       {"XDG_RUNTIME_DIR", nullptr},
                                       {"TMPDIR", temporary.c_str()}};
      start_installer();
    }
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)))
        << installer_->output();
    EXPECT_EQ(installer_->wait(), 1) << installer_->output();
    EXPECT_EQ(installer_->output(),
              std::string("CadroInstaller: ") + r.why + ": start the installer in a desktop session\n");
    std::string logged_why = r.why;
    logged_why[logged_why.rfind('(')] = '[';
    logged_why.back() = ']';
    EXPECT_TRUE(logged("CadroInstaller " + logged_why + ": nothing is installed"));
    EXPECT_FALSE(std::filesystem::exists(root() / "pre"));
    EXPECT_FALSE(contains(messages(), "MainViewController viewDidLoad begin [Welcome]"));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
  }
}

// Ctrl-C, a kill or a terminal that goes ends the installer as its window's
// close would, with the run-time folder it made for Qt removed; amid the
// install script too, which runs on to its end: the installer says so at
// once and ends by the signal only once the script has ended.
TEST_F(installer_window, an_installer_ended_by_a_signal_leaves_nothing_in_the_temporary_folder) {
  auto const temporary = root() / "tmp";
  struct row {
    int signal;
    const char* name;
    bool amid_the_script;
  };
  auto const res = bundle_ / "Contents" / "Resources";
  auto const preinstall = read_file(res / "application-scripts" / "preinstall");
  for (auto const& r : {row{SIGINT, "SIGINT", false}, row{SIGTERM, "SIGTERM", false}, row{SIGHUP, "SIGHUP", false},
                        row{SIGTERM, "SIGTERM", true}}) {
    SCOPED_TRACE(std::string(r.name) + (r.amid_the_script ? " amid the script" : " on the first page"));
    std::filesystem::remove_all(temporary);
    std::filesystem::create_directories(temporary);
    ::chmod(temporary.c_str(), 01777);
    std::filesystem::remove_all(log_folder());
    auto const reached = root() / "gate.reached";
    auto const open = root() / "gate.open";
    if (r.amid_the_script) {
      hvx::testing::write_file(res / "application-scripts" / "preinstall",
                               "#!/bin/sh\n: > '" + reached.string() + "'; until [ -e '" + open.string() +
                                   "' ]; do sleep 0.05; done\n" + preinstall);
    }
    {
      scoped_variables const variables{{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", temporary.c_str()}};
      default_ending_signals const defaults;
      start_installer(r.amid_the_script ? std::vector<std::string>{"--update"} : std::vector<std::string>{});
    }
    if (r.amid_the_script) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(reached); }, std::chrono::seconds(30)))
          << installer_->output();
    } else {
      ASSERT_TRUE(logged("WelcomeViewController viewDidLoad")) << installer_->output();
    }
    // The run-time folder Qt was given stands until the signal.
    ASSERT_FALSE(std::filesystem::is_empty(temporary));
    installer_->kill(r.signal);
    if (r.amid_the_script) {
      auto const log = testing::newest_log(log_folder());
      ASSERT_TRUE(installer_->wait_for_output(
          "CadroInstaller: SIGTERM: the installation goes on as root until its script has ended; the installer waits "
          "for that and then ends (a second signal ends it at once); its log: " +
          log.string() + "\n"))
          << installer_->output();
      EXPECT_TRUE(logged("CadroInstaller SIGTERM during the install script: it runs to its end, which the installer "
                         "waits for"));
      // Held at the gate: the script and the installer with it wait.
      EXPECT_FALSE(has_ended(installer_->pid())) << installer_->output();
      EXPECT_FALSE(std::filesystem::exists(root() / "post"));
      hvx::testing::write_file(open, "");
    }
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)))
        << installer_->output();
    EXPECT_EQ(installer_->wait(), -1) << "ended by the signal: " << installer_->output();
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << installer_->output();
    if (r.amid_the_script) {
      // The script had ended when the installer did.
      EXPECT_TRUE(std::filesystem::exists(apps() / "Cadro.app"));
      EXPECT_TRUE(std::filesystem::exists(root() / "post"));
      EXPECT_TRUE(logged("CadroInstaller ended by SIGTERM once the install script had ended"));
      EXPECT_NE(installer_->output().find("CadroInstaller: the installation has ended: Cadro is installed and starts "
                                          "at the next log-in; its log: " +
                                          testing::newest_log(log_folder()).string() + "\n"),
                std::string::npos)
          << installer_->output();
      hvx::testing::write_file(res / "application-scripts" / "preinstall", preinstall);
      std::filesystem::remove(open);
    } else {
      EXPECT_TRUE(logged(std::string("CadroInstaller ended by ") + r.name));
    }
    EXPECT_FALSE(std::filesystem::exists(root() / "launched"));
  }
}

// A bundle that others could change runs nothing, and the failure page names it and why,
// as the terminal's line does.
TEST_F(installer_window, the_failure_page_names_the_bundle_that_others_could_change) {
  ::chmod((root() / "image").c_str(), 0777);
  start_installer({"--update"});
  std::string const why =
      "the installer's bundle is refused, as others could change [" + (root() / "image").string() + "]: others may write it";
  ASSERT_TRUE(logged("FailedViewController viewDidLoad")) << installer_->output();
  EXPECT_TRUE(logged("FailedViewController shows [" + why + "]")) << installer_->output();
  EXPECT_FALSE(std::filesystem::exists(root() / "pre")) << "no script ran";
  EXPECT_EQ(window().width, 720) << "the page shows";
  installer_->kill(SIGTERM);
  ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)));
  installer_->wait();
}

// Links below the Applications folder that name folders above it are no
// folders to the search for an installation: the first page comes at once,
// with a log of a few lines.
TEST_F(installer_window, links_to_folders_above_the_applications_folder_keep_no_window_waiting) {
  std::filesystem::create_directories(apps() / "Tools");
  std::filesystem::create_directory_symlink("..", apps() / "Tools" / "up");
  std::filesystem::create_directory_symlink("..", apps() / "Tools" / "up-again");
  auto const started = std::chrono::steady_clock::now();
  start_installer();
  ASSERT_TRUE(logged("WelcomeViewController viewDidLoad", std::chrono::seconds(10))) << installer_->output();
  EXPECT_EQ(window().width, 720) << "the window shows";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  auto const messages = this->messages();
  EXPECT_TRUE(contains(messages, "Helper isAppInstalled [0]"));
  EXPECT_TRUE(contains(messages, "bundle not found in [" + (apps() / "Tools").string() + "]"));
  auto const log = testing::newest_log(log_folder());
  EXPECT_LT(std::filesystem::file_size(log), 1u << 20) << log;
}

// The search for an installation runs before the first page: a signal that
// comes while it is held (here by an information dictionary that is a FIFO
// without a writer's data) ends the installer at once, as on a page.
TEST_F(installer_window, a_signal_during_the_search_for_an_installation_ends_the_installer_at_once) {
  auto const temporary = root() / "tmp";
  std::filesystem::create_directories(temporary);
  ::chmod(temporary.c_str(), 01777);
  auto const fifo = apps() / "Held.app" / "Contents" / "Info.plist";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ::chmod(fifo.c_str(), 0666);
  {
    scoped_variables const variables{{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", temporary.c_str()}};
    default_ending_signals const defaults;
    start_installer();
  }
  // The search has the FIFO open and waits for its bytes, which never come.
  int writer = -1;
  ASSERT_TRUE(eventually([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                         std::chrono::seconds(20)))
      << installer_->output();
  ASSERT_FALSE(std::filesystem::is_empty(temporary));
  installer_->kill(SIGTERM);
  bool const ended = eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(10));
  ::close(writer);
  ASSERT_TRUE(ended) << installer_->output();
  EXPECT_EQ(installer_->wait(), -1) << "ended by the signal: " << installer_->output();
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << installer_->output();
  EXPECT_TRUE(logged("CadroInstaller ended by SIGTERM"));
  EXPECT_FALSE(contains(messages(), "WelcomeViewController viewDidLoad"));
}

// A user's pkexec that cannot ask (no polkit authority to reach) fails the
// installation with pkexec's own reason, not as a wrong password, which only
// pkexec's refusal is; the terminal names the log. The stand-ins write what
// Debian's pkexec writes and end with its statuses.
TEST_F(installer_window, a_pkexec_that_cannot_ask_fails_with_its_own_reason_and_the_terminal_names_the_log) {
  const char* const authority =
      "Error getting authority: Error initializing authority: Could not connect: No such file or directory";
  struct row {
    const char* case_name;
    const char* words;
    int status;
    const char* error;   // the log's error information, as its one line shows it
    const char* reason;  // the terminal's
  };
  for (auto const& r : {
           row{"no authority", authority, 127,
               "{NSAppleScriptErrorMessage = \"Error getting authority: Error initializing authority: Could not connect: "
               "No such file or directory\"; NSAppleScriptErrorNumber = 127;}",
               authority},
           row{"refused", "Error executing command as another user: Not authorized\n\nThis incident has been reported.",
               127,
               "{NSAppleScriptErrorMessage = \"The administrator user name or password was incorrect.\"; "
               "NSAppleScriptErrorNumber = 127; StandardError = \"Error executing command as another user: Not "
               "authorized\\n\\nThis incident has been reported.\";}",
               "The administrator user name or password was incorrect."},
           row{"dismissed", "Error executing command as another user: Request dismissed", 126,
               "{NSAppleScriptErrorMessage = \"User canceled.\"; NSAppleScriptErrorNumber = 126; StandardError = "
               "\"Error executing command as another user: Request dismissed\";}",
               "User canceled."},
       }) {
    SCOPED_TRACE(r.case_name);
    // The user's own folders, none of the suite's tree: so the installer asks pkexec.
    auto const home = root() / "home" / r.case_name;
    auto const bin = root() / "bin";
    for (auto const& folder : {home, home / "tmp", bin}) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0777);
    }
    write_script(bin / "pkexec", "printf '%s\\n' \"$@\" > '" + (home / "asked").string() + "'\nprintf '%s\\n' '" +
                                     r.words + "' >&2\nexit " + std::to_string(r.status));
    std::string const path = bin.string() + ":/usr/bin:/bin";
    {
      scoped_variables const variables{{"CADRO_ROOT", nullptr},
                                       {"HOME", home.c_str()},
                                       {"XDG_DATA_HOME", (home / "data").c_str()},
                                       {"XDG_RUNTIME_DIR", nullptr},
                                       {"TMPDIR", (home / "tmp").c_str()},
                                       {"PATH", path.c_str()}};
      start_installer({"--update"});
    }
    auto const logs = home / "data" / "didavoza" / "CadroInstallerLogs";
    ASSERT_TRUE(eventually([&] { return contains(testing::log_messages_in(logs), "FailedViewController viewDidLoad"); },
                           std::chrono::seconds(30)))
        << installer_->output();
    auto const log = testing::newest_log(logs);
    EXPECT_NE(read_file(log).find(std::string("InstallingViewController script failure: ") + r.error + "\n"),
              std::string::npos)
        << read_file(log);
    std::istringstream asked(read_file(home / "asked"));
    std::string word;
    ASSERT_TRUE(std::getline(asked, word));
    EXPECT_EQ(word, "/bin/sh");
    ASSERT_TRUE(std::getline(asked, word));
    EXPECT_EQ(word, "-c");
    EXPECT_TRUE(installer_->wait_for_output(std::string("CadroInstaller: Cadro could not be installed: ") + r.reason +
                                            "; its log: " + log.string() + "\n"))
        << installer_->output();
    installer_->kill(SIGTERM);
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)));
    installer_->wait();
    EXPECT_TRUE(std::filesystem::is_empty(home / "tmp"));
  }
}

// The demo's CADRO_ROOT, relative as the README exports it, left set: the
// installer refuses the run by that name, with nothing run, rather than
// failing a step for a folder the variable made relative to it; and before
// anything is written, so that the folder it was started in stays as it was
// (no log, no folder of the relative tree), for a user and for root alike.
TEST_F(installer_window, a_relative_cadro_root_left_set_is_refused_by_its_name) {
  for (bool const as_root : {false, true}) {
    if (as_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(as_root ? "root" : "a user");
    // A folder the installer may write in, where whatever the relative tree makes would stay.
    auto const caller = root() / (as_root ? "caller-root" : "caller-user");
    std::filesystem::create_directories(caller);
    ::chmod(caller.c_str(), 0777);
    {
      auto const was = std::filesystem::current_path();
      std::filesystem::current_path(caller);
      scoped_variables const variables{{"CADRO_ROOT", "build/demo-root"}};
      if (as_root) {
        installer_ = std::make_unique<hvx::testing::test_process>(
            std::vector<std::string>{testing::installer_program(bundle_).string()}, root() / "installer-root.out");
      } else {
        start_installer();
      }
      std::filesystem::current_path(was);
    }
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)))
        << installer_->output();
    EXPECT_EQ(installer_->wait(), 1) << installer_->output();
    EXPECT_EQ(installer_->output(),
              "CadroInstaller: CADRO_ROOT is set to the relative path build/demo-root, which moves the suite's folders "
              "under a tree of the demo's or a test's: unset CADRO_ROOT to install Cadro into the machine's folders; "
              "nothing is installed\n");
    EXPECT_TRUE(std::filesystem::is_empty(caller)) << run_command("find '" + caller.string() + "'").output;
    EXPECT_FALSE(std::filesystem::exists(root() / "pre"));
  }
}

// Ctrl-C while pkexec asks for the administrator's password: nothing of the
// installation runs yet, and the installer says so rather than that the
// installation goes on as root; it waits for the prompt's end (here its
// dismissal) and then ends by the signal. The signal comes once the installer
// knows the prompt (its log says that the script started through pkexec), and
// in the instant after the prompt has started but before the installer has
// learnt of it (its spawn held there by the cut probe, while the stand-in
// prompt already runs): the installer then answers only once it knows.
TEST_F(installer_window, a_signal_while_the_password_is_asked_for_says_that_nothing_has_started) {
  std::string why_not;
  auto const probe = hvx::testing::copy_for_any_user(CADRO_CUT_PROBE_LIBRARY, root() / "any-user", why_not);
  ASSERT_FALSE(probe.empty()) << why_not;
  for (bool const before_the_installer_knows : {false, true}) {
    SCOPED_TRACE(before_the_installer_knows ? "before the installer knows of the prompt" : "once it knows");
    auto const home = root() / "home" / (before_the_installer_knows ? "held" : "asked");
    auto const bin = root() / "bin";
    for (auto const& folder : {home, home / "tmp", bin}) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0777);
    }
    // The stand-in asks until it is answered, as pkexec's prompt does, and is then dismissed.
    auto const asking = home / "asking";
    auto const answered = home / "answered";
    auto const reached = home / "spawn-held";
    auto const release = home / "spawn-released";
    write_script(bin / "pkexec", ": > '" + asking.string() + "'\nuntil [ -e '" + answered.string() +
                                     "' ]; do sleep 0.05; done\nprintf '%s\\n' 'Error executing command as another "
                                     "user: Request dismissed' >&2\nexit 126");
    std::string const path = bin.string() + ":/usr/bin:/bin";
    auto const log_folder = home / "data" / "didavoza" / "CadroInstallerLogs";
    auto const log_has = [&](const std::string& begins) {
      auto const messages = testing::log_messages_in(log_folder);
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string& message) { return message.rfind(begins, 0) == 0; });
    };
    {
      scoped_variables const variables{{"CADRO_ROOT", nullptr},
                                       {"HOME", home.c_str()},
                                       {"XDG_DATA_HOME", (home / "data").c_str()},
                                       {"XDG_RUNTIME_DIR", nullptr},
                                       {"TMPDIR", (home / "tmp").c_str()},
                                       {"PATH", path.c_str()}};
      scoped_variables const held{{"LD_PRELOAD", before_the_installer_knows ? probe.c_str() : nullptr},
                                  {"CADRO_CUT_PROGRAM", "CadroInstaller"},
                                  {"CADRO_CUT_MATCH", "posix_spawn pkexec$"},
                                  {"CADRO_CUT_AT", "1"},
                                  {"CADRO_CUT_HOW", "hold"},
                                  {"CADRO_CUT_REACHED", reached.c_str()},
                                  {"CADRO_CUT_RELEASE", release.c_str()}};
      start_installer({"--update"});
    }
    if (before_the_installer_knows) {
      // The prompt runs, and the installer's script thread has not yet learnt of it.
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(asking) && std::filesystem::exists(reached); },
                             std::chrono::seconds(30)))
          << installer_->output();
      installer_->kill(SIGINT);
      // The installer knows that it does not yet know what runs, and waits.
      EXPECT_TRUE(eventually(
          [&] {
            return log_has("CadroInstaller SIGINT while the install script starts: the installer answers once it "
                           "knows what runs") ||
                   installer_->output().find("CadroInstaller: SIGINT") != std::string::npos;
          },
          std::chrono::seconds(30)));
      EXPECT_EQ(installer_->output().find("CadroInstaller: SIGINT"), std::string::npos)
          << "answered before the installer knew what runs: " << installer_->output();
      hvx::testing::write_file(release, "");
    } else {
      ASSERT_TRUE(eventually(
          [&] {
            return std::filesystem::exists(asking) &&
                   log_has("InstallingViewController the install script has started [session ");
          },
          std::chrono::seconds(30)))
          << installer_->output();
      installer_->kill(SIGINT);
    }
    EXPECT_TRUE(installer_->wait_for_output(
        "CadroInstaller: SIGINT: nothing of the installation has started: it waits for the administrator's password; "
        "dismissed, nothing is installed, given, the installation runs as root to its end; the installer waits for "
        "that and then ends (a second signal ends it at once); its log: "))
        << installer_->output();
    EXPECT_EQ(installer_->output().find("goes on as root"), std::string::npos) << installer_->output();
    hvx::testing::write_file(answered, "");
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)))
        << installer_->output();
    installer_->wait();
    auto const log = testing::newest_log(log_folder);
    EXPECT_NE(read_file(log).find("CadroInstaller SIGINT while the administrator's password is asked for: nothing of "
                                  "the installation has started"),
              std::string::npos)
        << read_file(log);
    EXPECT_NE(read_file(log).find("CadroInstaller ended by SIGINT once the install script had ended"),
              std::string::npos)
        << read_file(log);
    EXPECT_TRUE(std::filesystem::is_empty(home / "tmp"));
  }
}

}  // namespace
}  // namespace hvx::installer
