// The search for an installed bundle, the version comparison with the
// payload and the start of the installed application.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/testing/cadro_root_test.h"
#include "installer/core/installation.h"
#include "installer/core/tests/fake_logind.h"
#include "installer/core/tests/log_fixture.h"
#include "platform/apps/tests/app_fixtures.h"

namespace hvx::installer {
namespace {

using hvx::apps_testing::make_bundle;
using hvx::testing::read_file;
using hvx::testing::run_command;
using testing::contains;
using testing::installer_log_capture;

class installer_installation : public hvx::testing::cadro_root_test {
 protected:
  // An Info.plist written by python's plistlib, as the build writes them.
  void write_info(const std::filesystem::path& bundle, const std::string& identifier, const std::string& version) {
    std::filesystem::create_directories(bundle / "Contents");
    std::string const command = "/usr/bin/python3 -c 'import plistlib,sys; d={\"CFBundleIdentifier\": sys.argv[2]}\n"
                                "if sys.argv[3]: d[\"CFBundleVersion\"] = sys.argv[3]\n"
                                "plistlib.dump(d, open(sys.argv[1], \"wb\"))' '" +
                                (bundle / "Contents" / "Info.plist").string() + "' '" + identifier + "' '" + version +
                                "'";
    ASSERT_EQ(run_command(command).status, 0);
  }
};

TEST_F(installer_installation, the_search_goes_depth_first_and_stops_at_the_first_bundle_with_the_identifier) {
  auto const apps = this->apps();
  write_info(apps / "A.app", "com.other", "1");
  write_info(apps / "A.app" / "Contents" / "Inner.app", kBundleId, "1");  // inside another bundle: not searched
  write_info(apps / ".Hidden.app", kBundleId, "1");
  std::filesystem::create_directories(apps / "B" / "A-empty");
  write_info(apps / "B" / "C" / "Found.app", kBundleId, "1");
  write_info(apps / "D.app", kBundleId, "1");
  installer_log_capture capture(root() / "logs");

  PreviousInstalationChecker checker(kBundleId, {apps});
  ASSERT_TRUE(checker.getBundle());
  EXPECT_EQ(*checker.getBundle(), apps / "B" / "C" / "Found.app");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                    "bundle not found in [" + (apps / "B" / "A-empty").string() + "]",
                                    "bundle found [" + (apps / "B" / "C").string() + "] [" +
                                        (apps / "B" / "C" / "Found.app").string() + "]",
                                }));
}

// A thousand folders below the Applications folder give the search a hundred and one lines: the
// first hundred folders by name, then one line that counts the rest.
TEST_F(installer_installation, a_search_of_many_folders_names_the_first_hundred_and_counts_the_rest) {
  auto const many = apps() / "Many";
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", n);
    std::filesystem::create_directories(many / name);
  }
  installer_log_capture capture(root() / "logs");
  PreviousInstalationChecker checker(kBundleId, {apps()});
  EXPECT_FALSE(checker.getBundle());
  auto const messages = capture.messages();
  ASSERT_EQ(messages.size(), 101u);
  EXPECT_EQ(messages.front(), "bundle not found in [" + (many / "F00000").string() + "]");
  EXPECT_EQ(messages[99], "bundle not found in [" + (many / "F00099").string() + "]");
  // 1,000 folders, "Many" and the Applications folder, less the hundred named.
  EXPECT_EQ(messages.back(), "bundle not found: 902 more folders left out of the log after the first 100");
}

// A link is no folder, whatever it names: links to folders above end no
// search, nor does one to a bundle of the identifier count as installed.
// A folder nested in itself (a mount) ends at the search's depth.
TEST_F(installer_installation, the_search_follows_no_link_and_goes_a_bounded_depth) {
  auto const apps = this->apps();
  std::filesystem::create_directories(apps);
  std::filesystem::create_directory_symlink("..", apps / "up");
  std::filesystem::create_directory_symlink("..", apps / "up-again");
  std::filesystem::create_directory_symlink("/", apps / "root");
  write_info(root() / "elsewhere" / "Cadro.app", kBundleId, "1");
  std::filesystem::create_directory_symlink(root() / "elsewhere" / "Cadro.app", apps / "Linked.app");
  std::filesystem::create_directory_symlink(root() / "elsewhere", apps / "Linked");
  {
    installer_log_capture capture(root() / "logs-links");
    EXPECT_FALSE(PreviousInstalationChecker(kBundleId, {apps}).getBundle());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"bundle not found in [" + apps.string() + "]"});
  }
  struct row {
    int folders;  // between the Applications folder and the bundle
    bool found;
  };
  int const depth = 8;
  ASSERT_EQ(PreviousInstalationChecker::kSearchDepth, depth);
  for (auto const& r : {row{depth - 1, true}, row{depth, true}, row{depth + 1, false}}) {
    SCOPED_TRACE(r.folders);
    std::filesystem::remove_all(apps / "deep");
    auto folder = apps / "deep";
    for (int i = 1; i < r.folders; ++i) folder /= std::to_string(i);
    write_info(folder / "Found.app", kBundleId, "1");
    installer_log_capture capture(root() / ("logs-" + std::to_string(r.folders)));
    auto const found = PreviousInstalationChecker(kBundleId, {apps}).getBundle();
    EXPECT_EQ(found.has_value(), r.found);
    if (!r.found) {
      EXPECT_TRUE(contains(capture.messages(), "bundle not searched in [" + folder.string() + "]: deeper than " +
                                                   std::to_string(depth) + " folders below the Applications folder"))
          << ::testing::PrintToString(capture.messages());
    }
  }
}

TEST_F(installer_installation, nothing_found_and_no_folder_to_search) {
  write_info(apps() / "A.app", "com.other", "1");
  installer_log_capture capture(root() / "logs");
  EXPECT_FALSE(PreviousInstalationChecker(kBundleId, {apps()}).getBundle());
  EXPECT_FALSE(PreviousInstalationChecker(kBundleId, {}).getBundle());
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"bundle not found in [" + apps().string() + "]",
                                                          "PreviousInstalationChecker NSSearchPathForDirectoriesInDomains"}));
}

TEST_F(installer_installation, versions_compare_runs_of_digits_by_value) {
  struct row {
    const char* left;
    const char* right;
    int order;
  };
  for (auto const& r : {row{"1.10", "1.9", 1}, row{"1.9", "1.10", -1}, row{"3.15.96", "3.15.96", 0},
                        row{"2", "10", -1}, row{"1.2", "1.2.1", -1}, row{"1.2.1", "1.2", 1}, row{"1.02", "1.2", 0},
                        row{"1.2a", "1.2b", -1}, row{"", "1", -1}, row{"", "", 0}}) {
    EXPECT_EQ(compare_versions(r.left, r.right), r.order) << r.left << " vs " << r.right;
  }
}

TEST_F(installer_installation, the_payloads_version_against_the_installed_bundles) {
  struct row {
    const char* installed;  // nullptr: nothing installed
    const char* payload;
    int order;
  };
  int n = 0;
  for (auto const& r : {row{"1.10", "1.9", -1}, row{"1.9", "1.10", 1}, row{"3.15.96", "3.15.96", 0},
                        row{nullptr, "1.0", 1}}) {
    std::filesystem::remove_all(apps());
    auto const installer = root() / ("installer" + std::to_string(n++)) / "CadroInstaller.app";
    write_info(installer, "com.harvenix.cadro.installer", r.payload);
    if (r.installed) write_info(apps() / "Cadro.app", kBundleId, r.installed);
    installer_log_capture capture(root() / ("logs" + std::to_string(n)));
    auto const paths = PathsContainer::make(installer);
    EXPECT_EQ(paths.bundleVersion(), r.payload);
    EXPECT_EQ(Helper::checkAppVersion(paths), r.order) << (r.installed ? r.installed : "none") << " " << r.payload;
    EXPECT_EQ(contains(capture.messages(), "App not found in standard locations"), r.installed == nullptr);
  }
}

// An installed suite of the payload's version that lacks a part the image
// carries (as an installation whose image went too soon left it) is
// installed again, not called up to date; one with every part, or an image
// without a list of its parts, is up to date. Only at the image's own
// version: an older image beside a newer suite is up to date whatever that
// suite lacks, and a newer image installs in any case.
TEST_F(installer_installation, a_suite_of_the_same_version_short_of_a_part_the_image_carries_is_installed_again) {
  struct row {
    const char* name;
    const char* installed;  // the installed suite's version; the image's is 3.15.96
    const char* missing;    // below T, nullptr: nothing
    const char* lacks;      // below T: what the installer logs that the suite lacks, nullptr: nothing
    bool listed;            // the image has its list of parts
    int order;
  };
  char const* const daemon_program = "apps/HvxKeenframe.app/Contents/MacOS/HvxKeenframe";
  int n = 0;
  for (auto const& r :
       {row{"whole", "3.15.96", nullptr, nullptr, true, 0},
        row{"no daemon", "3.15.96", "apps/HvxKeenframe.app", daemon_program, true, 1},
        row{"a file of the daemon", "3.15.96", daemon_program, daemon_program, true, 1},
        row{"a deployment file", "3.15.96", "local/cadro-deployment/service.json", "local/cadro-deployment/service.json",
            true, 1},
        row{"a system unit", "3.15.96", "etc/systemd/system/cadro-updater.service",
            "etc/systemd/system/cadro-updater.service", true, 1},
        row{"a user unit", "3.15.96", "etc/systemd/user/cadro-agent.service", "etc/systemd/user/cadro-agent.service",
            true, 1},
        row{"no list", "3.15.96", "apps/HvxKeenframe.app", nullptr, false, 0},
        row{"a newer suite without its daemon", "999.0.1", "apps/HvxKeenframe.app", nullptr, true, -1},
        row{"a newer suite without a unit", "3.15.97", "etc/systemd/user/cadro-agent.service", nullptr, true, -1},
        row{"a newer suite, whole", "3.16", nullptr, nullptr, true, -1},
        row{"an older suite without its daemon", "3.15.9", "apps/HvxKeenframe.app", nullptr, true, 1},
        row{"an older suite, whole", "2.0", nullptr, nullptr, true, 1}}) {
    SCOPED_TRACE(r.name);
    for (auto const* folder : {"apps", "local", "etc"}) std::filesystem::remove_all(root() / folder);
    auto const installer = root() / ("installer" + std::to_string(n++)) / "CadroInstaller.app";
    write_info(installer, "com.harvenix.cadro.installer", "3.15.96");
    write_info(apps() / "Cadro.app", kBundleId, r.installed);
    auto const res = installer / "Contents" / "Resources";
    std::string const hash(64, '0');
    std::string const daemon_file = "HvxKeenframe.app/Contents/MacOS/HvxKeenframe";
    hvx::testing::write_file(res / "HvxKeenframe.sha256", hash + "  " + daemon_file + "\n");
    if (r.listed) {
      hvx::testing::write_file(res / "parts.sha256", hash + "  HvxKeenframe.tgz\n" + hash + "  HvxKeenframe.sha256\n" +
                                                         hash + "  deployment/service.json\n" + hash +
                                                         "  systemd/system/cadro-updater.service\n" + hash +
                                                         "  systemd/user/cadro-agent.service\n");
    }
    for (auto const& file : {apps() / daemon_file, local() / "cadro-deployment" / "service.json",
                             root() / "etc/systemd/system/cadro-updater.service",
                             root() / "etc/systemd/user/cadro-agent.service"}) {
      hvx::testing::write_file(file, "installed\n");
    }
    if (r.missing) std::filesystem::remove_all(root() / r.missing);
    installer_log_capture capture(root() / ("logs" + std::to_string(n)));
    auto const paths = PathsContainer::make(installer);
    EXPECT_EQ(Helper::checkAppVersion(paths), r.order);
    auto const messages = capture.messages();
    if (r.lacks) {
      EXPECT_TRUE(contains(messages, "Helper the installed suite lacks [" + (root() / r.lacks).string() +
                                         "], a part the installer carries: it installs the suite again"));
    } else {
      EXPECT_FALSE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("Helper the installed suite lacks") != std::string::npos;
      })) << ::testing::PrintToString(messages);
    }
  }
}

// The suite's bundle keeps its one name; its legacy place is the same bundle.
TEST_F(installer_installation, the_bundle_is_cadro_app_in_the_applications_folder_and_older_ones_stand_there_too) {
  auto const paths = PathsContainer::make(root() / "CadroInstaller.app");
  EXPECT_EQ(paths.applicationsURL, apps());
  EXPECT_EQ(paths.appStagingURL, apps() / ".Cadro.app.staging");
  EXPECT_EQ(paths.appTargetURL, apps() / "Cadro.app");
  EXPECT_EQ(paths.appLegacyTargetURL, apps() / "Cadro.app");
}

TEST_F(installer_installation, is_app_installed_searches_the_applications_folder) {
  installer_log_capture capture(root() / "logs");
  auto const paths = PathsContainer::make(root() / "CadroInstaller.app");
  auto const parameters = ParametersContainer::make({});
  EXPECT_FALSE(Helper::isAppInstalled(parameters, paths));
  write_info(apps() / "Utilities" / "Moved.app", kBundleId, "1.0");
  EXPECT_TRUE(Helper::isAppInstalled(parameters, paths));
  auto const messages = capture.messages();
  EXPECT_TRUE(contains(messages, "Helper isAppInstalled [0]"));
  EXPECT_TRUE(contains(messages, "Helper isAppInstalled [1]"));
}

// The installed application records its arguments and user; as root it runs
// as the console user that logind reports.
class installer_launch : public installer_installation {
 protected:
  std::filesystem::path record() const { return root() / "record"; }

  void install_recorder() {
    hvx::apps_testing::bundle_spec spec;
    spec.identifier = kBundleId;
    spec.executable = "Cadro";
    spec.program = "printf '%s|' \"$#\" \"$@\" > '" + record().string() + "'; id -u >> '" + record().string() +
                   "'; printf '|%s|%s' \"$HOME\" \"$DISPLAY\" >> '" + record().string() + "'\n";
    auto const bundle = make_bundle(apps(), "Cadro.app", spec);
    ::chmod((bundle / "Contents" / "MacOS" / "Cadro").c_str(), 0755);
    // Another user must reach the program and write its record.
    ::chmod(root().c_str(), 0777);
  }
};

TEST_F(installer_launch, the_installed_program_starts_with_the_arguments) {
  install_recorder();
  std::unique_ptr<testing::fake_logind> logind;
  std::string expected_user = std::to_string(::getuid());
  std::string expected_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string expected_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (::geteuid() == 0) {
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    logind = std::make_unique<testing::fake_logind>(root() / "bus", nobody->pw_uid, ":42");
    expected_user = std::to_string(nobody->pw_uid);
    expected_home = nobody->pw_dir;
    expected_display = ":42";
  }
  installer_log_capture capture(root() / "logs");
  auto const paths = PathsContainer::make(root() / "CadroInstaller.app");
  EXPECT_TRUE(Helper::launchAppWithParams(paths, {""}));
  EXPECT_TRUE(hvx::testing::eventually([&] {
    return read_file(record()) == "1||" + expected_user + "\n|" + expected_home + "|" + expected_display;
  })) << read_file(record());
  auto const messages = capture.messages();
  EXPECT_TRUE(contains(messages, "Helper openApplicationAtURL success"));
  EXPECT_TRUE(contains(messages, "Helper launchAppWithParams [1]"));
}

TEST_F(installer_launch, a_bundle_without_its_program_fails_the_try) {
  hvx::apps_testing::bundle_spec spec;
  spec.identifier = kBundleId;
  spec.executable = "Cadro";
  make_bundle(apps(), "Cadro.app", spec);
  std::unique_ptr<testing::fake_logind> logind;
  if (::geteuid() == 0) logind = std::make_unique<testing::fake_logind>(root() / "bus", 65534, "");
  installer_log_capture capture(root() / "logs");
  EXPECT_FALSE(Helper::launchAppWithParams(PathsContainer::make(root() / "CadroInstaller.app"), {"--show-welcome"}));
  auto const messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("Helper openApplicationAtURL failure [", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "Helper launchAppWithParams [0]");
}

TEST_F(installer_launch, root_without_a_console_user_starts_nothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  install_recorder();
  testing::fake_logind logind(root() / "bus", -1, "");
  installer_log_capture capture(root() / "logs");
  EXPECT_FALSE(Helper::launchAppWithParams(PathsContainer::make(root() / "CadroInstaller.app"), {""}));
  auto const messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("no user at the console"), std::string::npos) << messages[0];
  EXPECT_FALSE(std::filesystem::exists(record()));
}

}  // namespace
}  // namespace hvx::installer
