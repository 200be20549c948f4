// The installer's steps: the first page, the next-step table, the error step
// and the tries of the launch.
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "installer/core/flow.h"
#include "installer/core/tests/log_fixture.h"

namespace hvx::installer {
namespace {

using testing::contains;
using testing::installer_log_capture;

// Stands in for the window and the system around the flow: it answers questions with preset values
// and records each request without carrying it out, so a test can check what the flow asked for
// and how often.
struct recording_host : flow_host {
  std::vector<std::uint64_t> pages;
  int closed = 0;
  int launched = 0;
  bool installed = false;
  // The answer of checkAppVersion. In the first-page table 1 leads to Installing, while 0 and -1
  // both lead to UpToDate.
  int version_order = 1;
  int version_asked = 0;

  // Keeps every call in order, so a page shown twice is noticed as well as a wrong one.
  void updateViews(std::uint64_t state) override { pages.push_back(state); }
  void closeApplication() override { ++closed; }
  bool isAppInstalled() override { return installed; }
  int checkAppVersion() override {
    // Counted so that a test can prove the version is not looked up when the answer would not
    // matter.
    ++version_asked;
    return version_order;
  }
  void launchAndExit() override { ++launched; }
  // Returns to the caller, so the test goes on and can check the status.
  void endProcess(int status) override { ended.push_back(status); }
  std::vector<int> ended;
};

class installer_flow : public hvx::testing::cadro_root_test {};

TEST_F(installer_flow, states_have_the_names_and_pages_of_the_table) {
  struct row {
    std::uint64_t value;
    const char* name;
    const char* page;
  };
  // The values run past both ends of the known states: 6 and the largest 64-bit number must give
  // "Undefined" and not read beyond the table.
  for (auto const& r : {row{0, "None", ""}, row{1, "Welcome", "kWelcomePage"}, row{2, "UpToDate", "kUpToDatePage"},
                        row{3, "Analytics", "kAnalyticsPage"}, row{4, "Installing", "kInstallingPage"},
                        row{5, "Failed", "kFailedPage"}, row{6, "Undefined", ""}, row{~0ull, "Undefined", ""}}) {
    EXPECT_STREQ(toString(r.value), r.name) << r.value;
    EXPECT_EQ(pageIdentifier(r.value), r.page) << r.value;
  }
}

TEST_F(installer_flow, the_first_page_follows_the_command_line_and_the_installation_found) {
  struct row {
    std::vector<std::string> arguments;
    bool installed;
    int order;
    InstallerState page;
    bool update_after;
    std::vector<std::string> lines;
  };
  // An installation found without "--update" turns isUpdate on, whichever page follows. With
  // "--update" the page is Installing whether or not the suite is installed, and only the first
  // log line is written.
  std::vector<row> const rows{
      {{"--update"}, true, 1, InstallerState::Installing, true, {"MainViewController viewDidLoad begin [Installing]"}},
      {{"--update"}, false, 1, InstallerState::Installing, true, {"MainViewController viewDidLoad begin [Installing]"}},
      {{}, false, 1, InstallerState::Welcome, false, {"MainViewController viewDidLoad begin [Welcome]"}},
      {{}, true, 1, InstallerState::Installing, true,
       {"MainViewController viewDidLoad begin [Welcome]", "MainViewController viewDidLoad end [Installing]"}},
      {{}, true, 0, InstallerState::UpToDate, true,
       {"MainViewController viewDidLoad begin [Welcome]", "MainViewController viewDidLoad end [UpToDate]"}},
      {{}, true, -1, InstallerState::UpToDate, true,
       {"MainViewController viewDidLoad begin [Welcome]", "MainViewController viewDidLoad end [UpToDate]"}},
  };
  int n = 0;
  for (auto const& r : rows) {
    // A log folder for each row keeps its messages apart from the others'. The counter moves on
    // here, so a failure in the row logged under "case0" is reported as 1.
    installer_log_capture capture(root() / ("case" + std::to_string(n++)));
    // Not const: the flow changes isUpdate in this very object, and the test reads it back below.
    auto parameters = ParametersContainer::make(r.arguments);
    recording_host host;
    host.installed = r.installed;
    host.version_order = r.order;
    main_flow flow(parameters, host);
    flow.viewDidLoad();
    EXPECT_EQ(flow.state(), static_cast<std::uint64_t>(r.page)) << n;
    // Exactly one page is shown, even where the log tells of a start at Welcome and an end
    // elsewhere: the flow settles the state before it updates the view.
    EXPECT_EQ(host.pages, std::vector<std::uint64_t>{static_cast<std::uint64_t>(r.page)}) << n;
    EXPECT_EQ(parameters.isUpdate, r.update_after) << n;
    // The version is compared only for an installed suite and a run without arguments; "--update"
    // has already decided the page.
    EXPECT_EQ(host.version_asked, r.installed && r.arguments.empty() ? 1 : 0) << n;
    EXPECT_EQ(capture.messages(), r.lines) << n;
  }
}

TEST_F(installer_flow, the_next_step_of_every_state) {
  struct row {
    std::uint64_t from;
    bool update;
    bool from_updater;
    std::uint64_t to;
    bool page_switch;
    int closed;
    int launched;
    const char* line;
  };
  // Welcome goes by isUpdate, but Failed goes by whether the updater started the run: with
  // isUpdate on and no "--update", it leads back to Welcome. UpToDate asks to close and still
  // refreshes its own page, Installing launches without a page switch, and an unknown state stays
  // as it is and logs an error.
  std::vector<row> const rows{
      {1, true, false, 4, true, 0, 0, "Info  MainViewController gotoNextStep Welcome -> [Installing]"},
      {1, false, false, 3, true, 0, 0, "Info  MainViewController gotoNextStep Welcome -> [Analytics]"},
      {2, true, false, 2, true, 1, 0, "Info  MainViewController gotoNextStep UpToDate -> closeApplication"},
      {3, false, false, 4, true, 0, 0, "Info  MainViewController gotoNextStep Analytics -> Installing"},
      {4, false, false, 4, false, 0, 1, "Info  MainViewController gotoNextStep Installing -> launchAppWithParams -> exit"},
      {5, true, true, 4, true, 0, 0, "Info  MainViewController gotoNextStep Failed -> [Installing]"},
      {5, false, false, 1, true, 0, 0, "Info  MainViewController gotoNextStep Failed -> [Welcome]"},
      {5, true, false, 1, true, 0, 0, "Info  MainViewController gotoNextStep Failed -> [Welcome]"},
      {0, false, false, 0, true, 0, 0, "Error MainViewController gotoNextStep unknown [None]"},
      {7, false, false, 7, true, 0, 0, "Error MainViewController gotoNextStep unknown [Undefined]"},
  };
  int n = 0;
  for (auto const& r : rows) {
    installer_log_capture capture(root() / ("case" + std::to_string(n++)));
    auto parameters = ParametersContainer::make(r.from_updater ? std::vector<std::string>{"--update"}
                                                               : std::vector<std::string>{});
    // Set after the parameters are made, so that isUpdate and isFromUpdater() can differ, as they
    // do once the flow has found an installation by itself.
    parameters.isUpdate = r.update;
    recording_host host;
    main_flow flow(parameters, host);
    // Sets the state without showing a page, so the pages recorded below come from gotoNextStep
    // alone.
    flow.setState(r.from);
    flow.gotoNextStep();
    EXPECT_EQ(flow.state(), r.to) << r.line;
    EXPECT_EQ(host.pages, r.page_switch ? std::vector<std::uint64_t>{r.to} : std::vector<std::uint64_t>{}) << r.line;
    EXPECT_EQ(host.closed, r.closed) << r.line;
    EXPECT_EQ(host.launched, r.launched) << r.line;
    auto const text = capture.text();
    // Level and message: the level stands first, the message after the time and thread.
    std::string const level = std::string(r.line).substr(0, 5);
    // The level takes five characters and a blank follows, so the message starts at offset 6:
    // "Info  Main..." splits into "Info " and "Main...".
    std::string const message = std::string(r.line).substr(6);
    EXPECT_EQ(text.substr(0, 5), level) << text;
    // The last character, the line feed that ends the log line, is cut off because the expected
    // message has none.
    EXPECT_EQ(testing::message_of(text.substr(0, text.size() - 1)), message) << text;
  }
}

TEST_F(installer_flow, the_error_step_leads_to_the_failure_page_from_any_state) {
  // 0 and 9 are included because the error step must work from a state that has no page or no name
  // of its own; 9 is logged as "Undefined".
  for (std::uint64_t from : {1ull, 2ull, 3ull, 4ull, 5ull, 0ull, 9ull}) {
    installer_log_capture capture(root() / ("from" + std::to_string(from)));
    auto parameters = ParametersContainer::make({});
    recording_host host;
    main_flow flow(parameters, host);
    flow.setState(from);
    flow.gotoErrorStep();
    EXPECT_EQ(flow.state(), 5u);
    EXPECT_EQ(host.pages, std::vector<std::uint64_t>{5});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"MainViewController gotoErrorStep [" +
                                                           std::string(toString(from)) + "] -> Failed"});
  }
}

// An update the updater started where no display could be reached: no one
// sees the failure page, so the run ends with its failure instead of waiting
// on it. With a window, or started by a user, the page shows.
TEST_F(installer_flow, a_failed_update_without_a_window_ends_with_status_1_instead_of_its_page) {
  struct row {
    bool from_updater;
    bool windowless;
    bool ends;
  };
  // Both conditions are needed to end the run; each one alone still leads to the failure page.
  for (auto const& r : {row{true, true, true}, row{true, false, false}, row{false, true, false}}) {
    installer_log_capture capture(root() / ("case" + std::to_string(r.from_updater) + std::to_string(r.windowless)));
    auto parameters = ParametersContainer::make(r.from_updater ? std::vector<std::string>{"--update"}
                                                               : std::vector<std::string>{});
    parameters.isWindowless = r.windowless;
    recording_host host;
    main_flow flow(parameters, host);
    flow.setState(4);
    flow.gotoErrorStep();
    std::vector<std::string> lines{"MainViewController gotoErrorStep [Installing] -> Failed"};
    if (r.ends) {
      // This line comes after the step's own line: the move to Failed is logged first, then the
      // end of the run.
      lines.push_back("MainViewController the update failed without a window -> exit [1]");
      EXPECT_EQ(host.ended, std::vector<int>{1});
      // The run ends instead of showing the page, not after it.
      EXPECT_TRUE(host.pages.empty());
    } else {
      EXPECT_TRUE(host.ended.empty());
      EXPECT_EQ(host.pages, std::vector<std::uint64_t>{5});
    }
    EXPECT_EQ(capture.messages(), lines);
  }
}

TEST_F(installer_flow, update_counts_only_when_given_exactly) {
  struct row {
    std::vector<std::string> arguments;
    bool update;
  };
  // The argument counts at any position and may be repeated, but must match whole and in case:
  // "--updates", "--Update" and "-update" are all ignored.
  for (auto const& r : {row{{"CadroInstaller", "--update"}, true}, row{{"CadroInstaller", "--update", "--update"}, true},
                        row{{"CadroInstaller", "-AppleLanguages", "(de)", "--update"}, true},
                        row{{"CadroInstaller", "--updates"}, false}, row{{"CadroInstaller", "--Update"}, false},
                        row{{"CadroInstaller", "-update"}, false}, row{{"CadroInstaller"}, false}}) {
    auto const parameters = ParametersContainer::make(r.arguments);
    EXPECT_EQ(parameters.isUpdate, r.update) << r.arguments.back();
    // Both start out equal; only a later change of isUpdate sets them apart.
    EXPECT_EQ(parameters.isFromUpdater(), r.update) << r.arguments.back();
    EXPECT_FALSE(parameters.isAnalyticOn);
    EXPECT_EQ(parameters.bundleId, "com.harvenix.didavoza");
  }
}

TEST_F(installer_flow, the_launch_is_tried_five_times_with_a_pause_after_each_failure) {
  struct row {
    bool update;
    int succeeds_at;  // 0: never
    int tries;
    int pauses;
    std::string argument;
  };
  // Success at the third try means two failures and so two pauses. When no try succeeds, the pause
  // follows the fifth failure too, giving five pauses and not four.
  for (auto const& r : {row{false, 1, 1, 0, "--show-welcome"}, row{true, 3, 3, 2, ""}, row{true, 0, 5, 5, ""}}) {
    int tries = 0;
    int pauses = 0;
    std::vector<std::vector<std::string>> seen;
    launch_installed_app(
        r.update,
        [&](const std::vector<std::string>& arguments) {
          seen.push_back(arguments);
          // Counts before it compares, so the first try is number 1 and a row with 0 never
          // succeeds.
          return ++tries == r.succeeds_at;
        },
        [&] { ++pauses; });
    EXPECT_EQ(tries, r.tries);
    EXPECT_EQ(pauses, r.pauses);
    // Every try, not just the first, must get the same list of one argument.
    for (auto const& arguments : seen) EXPECT_EQ(arguments, std::vector<std::string>{r.argument});
  }
}

}  // namespace
}  // namespace hvx::installer
