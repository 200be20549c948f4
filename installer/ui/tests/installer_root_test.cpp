// The installer as the updater runs it: root, "--update", the real install
// scripts and helper over a payload of another user's files, an old bundle
// in place, and logind naming the console user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <functional>

#include <nlohmann/json.hpp>
#include <map>
#include <regex>
#include <set>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "common/util/keychain.h"
#include "installer/core/install_script.h"
#include "installer/core/tests/bundle_tree.h"
#include "installer/core/tests/fake_logind.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/ui/layout.h"
#include "installer/ui/tests/installer_fixture.h"
#include "platform/peer_identity/peer_identity.h"
#include "platform/x11/testing/x_session.hpp"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using testing::contains;
using testing::has_ended;

class installer_as_root : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::chmod(root().c_str(), 0755);
    // The old bundle, and a console user for the launch.
    testing::make_recording_app(apps(), root() / "old-launched", "1.0");
    hvx::testing::write_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only", "old");
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    console_ = nobody->pw_uid;
    ::chmod(apps().c_str(), 0755);
    std::filesystem::create_directories(root() / "record");
    ::chmod((root() / "record").c_str(), 0777);
    logind_ = std::make_unique<testing::fake_logind>(root() / "bus", console_, ":77");
  }

  void TearDown() override {
    logind_.reset();
    cadro_root_test::TearDown();
  }

  std::filesystem::path record() const { return root() / "record" / "launched"; }

  // The image's installer bundle: the real scripts, helper and units.
  // A blob of that many random bytes makes the payload big enough to be
  // seen half unpacked.
  std::filesystem::path make_image(bool truncated = false, const std::string& postinstall = "", int blob = 0) {
    return testing::make_update_bundle(root() / "image", CADRO_INSTALL_HELPER, record(),
                                       {truncated, postinstall, blob});
  }

  // The installer without a display: Qt's offscreen platform.
  void start_installer(const std::filesystem::path& bundle) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    installer_ = std::make_unique<hvx::testing::test_process>(
        std::vector<std::string>{testing::installer_program(bundle).string(), "--update"}, root() / "installer.out");
    ::unsetenv("QT_QPA_PLATFORM");
  }

  std::vector<std::string> messages() const {
    return testing::log_messages_in(root() / "local" / "didavoza" / "CadroInstallerLogs");
  }
  std::string log_text() const {
    return read_file(testing::newest_log(root() / "local" / "didavoza" / "CadroInstallerLogs"));
  }
  // The tree of the installed bundle, as the archive lists it.
  std::set<std::string> installed_tree() const { return testing::installed_tree(apps()); }
  static std::set<std::string> archive_tree(const std::filesystem::path& bundle) {
    return testing::archive_tree(bundle);
  }

  std::unique_ptr<testing::fake_logind> logind_;
  std::unique_ptr<hvx::testing::test_process> installer_;
  uid_t console_ = 0;
};

TEST_F(installer_as_root, an_update_installs_a_root_owned_tree_and_starts_the_app_as_the_console_user) {
  auto const bundle = make_image();
  start_installer(bundle);
  ASSERT_EQ(installer_->wait(), 0) << installer_->output();

  // The tree is the archive's, root's, without the old bundle's files.
  auto const archive = bundle / "Contents" / "Resources" / "Applications" / "Cadro.tgz";
  std::set<std::string> listed;
  std::istringstream names(run_command("tar tzf '" + archive.string() + "'").output);
  for (std::string name; std::getline(names, name);) listed.insert(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
  std::set<std::string> installed;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(apps() / "Cadro.app")) {
    installed.insert(std::filesystem::relative(entry.path(), apps()).string());
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
    EXPECT_EQ(st.st_mode & 022, 0u) << entry.path();
  }
  installed.insert("Cadro.app");
  EXPECT_EQ(installed, listed);

  // Started once, with the one empty argument, as the console user on its display.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << installer_->output();
  EXPECT_EQ(read_file(record()), "1||" + std::to_string(console_) + "\n:77");
  EXPECT_FALSE(std::filesystem::exists(root() / "old-launched"));

  auto const all = messages();
  for (auto const* line : {"MainViewController viewDidLoad begin [Installing]", "InstallingViewController bundle deleted",
                           "InstallingViewController script success", "Helper openApplicationAtURL success",
                           "MainViewController gotoNextStep Installing -> launchAppWithParams -> exit"}) {
    EXPECT_TRUE(contains(all, line)) << line;
  }

  // The program table vouches for the installed updater.
  auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"));
  auto const updater = apps() / "Cadro.app" / "Contents" / "MacOS" / "CadroUpdater";
  EXPECT_EQ(table["programs"]["com.harvenix.cadro.updater"]["path"], updater.string());
  EXPECT_EQ(table["programs"]["com.harvenix.cadro.updater"]["sha256"].get<std::string>() + "  " + updater.string() + "\n",
            run_command("sha256sum '" + updater.string() + "'").output);
  hvx::testing::test_process running({updater.string(), "30"});
  auto const required = hvx::platform::peer_identity::requirement::create("com.harvenix.cadro.updater", "K7M2RT9XNB");
  ASSERT_TRUE(required);
  EXPECT_TRUE(eventually([&] { return hvx::platform::peer_identity::check(*required, running.pid()).passed(); }))
      << hvx::platform::peer_identity::check(*required, running.pid()).reason;
  EXPECT_TRUE(std::filesystem::is_symlink(root() / "etc" / "systemd" / "system" / "multi-user.target.wants" /
                                          "cadro-updater.service"));
}

// On the offscreen platform, asked for, the update's window is shown to no
// one: the update runs as without a window, and its failure ends the run.
TEST_F(installer_as_root, a_truncated_payload_fails_the_installation) {
  auto const bundle = make_image(true);
  start_installer(bundle);
  ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(120)))
      << installer_->output();
  EXPECT_EQ(installer_->wait(), 1) << installer_->output();
  EXPECT_TRUE(contains(messages(), "CadroInstaller the offscreen platform is asked for: the update runs without a window"))
      << log_text();
  EXPECT_TRUE(contains(messages(), "MainViewController gotoErrorStep [Installing] -> Failed")) << log_text();
  EXPECT_TRUE(contains(messages(), "MainViewController the update failed without a window -> exit [1]")) << log_text();
  EXPECT_FALSE(std::filesystem::exists(local() / "cadro" / "programs.json"));
  EXPECT_FALSE(std::filesystem::exists(record()));
  // The old suite stands again, and the log says so.
  EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
  EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.previous"));
  EXPECT_NE(log_text().find("cadro-install-helper: the new suite is not whole; the suite it was to replace is put back"),
            std::string::npos)
      << log_text();
}

// Where no display can be reached, the updater's installer runs without a
// window: a failed installation ends it with status 1 once its lines are
// written, and a bundle that lacks what the script would run ends it before
// any script runs.
TEST_F(installer_as_root, without_a_display_a_failed_update_ends_with_status_1) {
  struct row {
    const char* name;
    bool truncated;
    const char* removed;  // a resource the bundle lacks
  };
  for (auto const& r : {row{"a failing unpacking", true, nullptr},
                        row{"no post-install script", false, "application-scripts/postinstall"},
                        row{"no payload", false, "Applications/Cadro.tgz"}}) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(root() / "image");
    std::filesystem::remove_all(root() / "local" / "didavoza");
    auto const bundle = make_image(r.truncated);
    if (r.removed) std::filesystem::remove(bundle / "Contents" / "Resources" / r.removed);
    std::map<std::string, std::string> saved;
    for (auto const* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) {
      if (const char* value = ::getenv(name)) saved[name] = value;
      ::unsetenv(name);
    }
    auto const temporary = root() / "tmp";
    std::filesystem::remove_all(temporary);
    std::filesystem::create_directories(temporary);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    installer_ = std::make_unique<hvx::testing::test_process>(
        std::vector<std::string>{testing::installer_program(bundle).string(), "--update"}, root() / "installer.out");
    ::unsetenv("TMPDIR");
    for (auto const& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(60)))
        << installer_->output() << log_text();
    EXPECT_EQ(installer_->wait(), 1) << installer_->output();
    auto const text = log_text();
    EXPECT_TRUE(contains(messages(), "CadroInstaller no display can be reached [no DISPLAY]: the update runs without a window"))
        << text;
    // Its own line first, naming its log, and no word of Qt's; nothing left
    // in the temporary folder (the run-time folder Qt was given has gone).
    auto const output = installer_->output();
    EXPECT_EQ(output.rfind("CadroInstaller: no display can be reached (no DISPLAY): the update runs without a window; "
                           "its log: " +
                               testing::newest_log(root() / "local" / "didavoza" / "CadroInstallerLogs").string() + "\n",
                           0),
              0u)
        << output;
    for (auto const* noise : {"qt.qpa", "Could not load the Qt platform plugin", "XDG_RUNTIME_DIR not set"}) {
      EXPECT_EQ(output.find(noise), std::string::npos) << output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    EXPECT_TRUE(contains(messages(), "MainViewController the update failed without a window -> exit [1]")) << text;
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
    EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.previous"));
    if (r.removed) {
      auto const lacking = (bundle / "Contents" / "Resources" / r.removed).string();
      EXPECT_TRUE(contains(messages(), "InstallingViewController the installer's bundle lacks [" + lacking +
                                           "]: no script runs"))
          << text;
      EXPECT_EQ(text.find("--- begin script ---"), std::string::npos) << "no script ran: " << text;
    } else {
      EXPECT_NE(text.find("cadro-install-helper: the new suite is not whole; the suite it was to replace is put back"),
                std::string::npos)
          << text;
    }
  }
}

// A bundle that another user could have changed runs nothing as root: not
// in a folder others may write (the README's old /tmp/cadro-image, made by
// someone else first), not another user's copy put in its place in a sticky
// folder, not with a file of it others may write. The run says which path,
// in its log and on standard error, and ends as a failed update does.
TEST_F(installer_as_root, a_bundle_that_others_could_change_runs_nothing) {
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct row {
    const char* name;
    mode_t folder_mode;      // of the folder that holds the bundle
    bool others_bundle;      // the bundle and all in it nobody's
    const char* loose_file;  // a file of the bundle others may write, when set
    const char* refused;     // the path named, below the folder that holds the bundle
    std::string why;
  };
  for (auto const& r :
       {row{"a folder others may write", 0777, false, nullptr, "", "others may write it"},
        row{"another user's bundle in a sticky folder", 01777, true, nullptr, "CadroInstaller.app",
            "it belongs to uid " + std::to_string(nobody->pw_uid) + ", not to uid 0"},
        row{"a deployment file others may write", 0755, false, "deployment/service.json",
            "CadroInstaller.app/Contents/Resources/deployment/service.json", "others may write it"}}) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(root() / "image");
    std::filesystem::remove_all(root() / "local" / "didavoza");
    auto const bundle = make_image();
    auto const res = bundle / "Contents" / "Resources";
    auto const ran = root() / "ran";
    auto const preinstall = res / "application-scripts" / "preinstall";
    hvx::testing::write_file(preinstall, "#!/bin/sh\n: > '" + ran.string() + "'\n" + read_file(preinstall));
    if (r.loose_file) {
      hvx::testing::write_file(res / r.loose_file, "{}");
      ::chmod((res / r.loose_file).c_str(), 0666);
    }
    if (r.others_bundle) {
      ASSERT_EQ(run_command("chown -R nobody: '" + bundle.string() + "'").status, 0);
    }
    ::chmod((root() / "image").c_str(), r.folder_mode);
    start_installer(bundle);
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(60)))
        << installer_->output();
    EXPECT_EQ(installer_->wait(), 1) << installer_->output();
    auto const named = (std::string(r.refused).empty() ? root() / "image" : root() / "image" / r.refused).string();
    std::string const why = "the installer's bundle is refused, as others could change [" + named + "]: " + r.why;
    auto const text = log_text();
    EXPECT_TRUE(contains(messages(), "InstallingViewController " + why + ": no script runs")) << text;
    EXPECT_NE(installer_->output().find("CadroInstaller: Cadro could not be installed: " + why + "; its log: " +
                                        testing::newest_log(root() / "local" / "didavoza" / "CadroInstallerLogs").string() +
                                        "\n"),
              std::string::npos)
        << installer_->output();
    EXPECT_TRUE(contains(messages(), "MainViewController the update failed without a window -> exit [1]")) << text;
    EXPECT_EQ(text.find("--- begin script ---"), std::string::npos) << "no script ran: " << text;
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.staging"));
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
    EXPECT_FALSE(std::filesystem::exists(record()));
  }
}

// An older installation left the suite's data folder and the installer's own
// writable by everyone, and another user filled them: their folders, links
// and FIFOs at the names root reads and writes there, and in every folder
// above a file root writes. The update ends within a minute with the new
// suite whole; nothing of the user's is left there, and nothing of root's
// went into the user's own folder that their links named.
TEST_F(installer_as_root, data_folders_others_could_write_keep_nothing_of_theirs_and_the_update_ends_whole) {
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto const data = local() / "cadro";
  auto const installer_data = local() / "didavoza";
  auto const logs = installer_data / "CadroInstallerLogs";
  auto const users = root() / "users-own";
  auto const theirs = [&](const std::filesystem::path& entry) {
    ASSERT_EQ(run_command("chown -hR nobody: '" + entry.string() + "'").status, 0);
  };
  auto const fifo = [&](const std::filesystem::path& at) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0) << at;
    theirs(at);
  };
  auto const link = [&](const std::filesystem::path& to, const std::filesystem::path& at) {
    std::filesystem::create_symlink(to, at);
    theirs(at);
  };
  auto const folder = [&](const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    hvx::testing::write_file(at / "theirs", "theirs");
    theirs(at);
  };
  auto const open_folder = [](const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    ::chmod(at.c_str(), 0777);
  };
  struct row {
    const char* name;
    std::function<void()> plant;
  };
  std::vector<row> const rows{
      {"the user's folders, links and FIFOs in the places of root's",
       [&] {
         folder(data / "Administration");
         fifo(data / "Administration" / "admin-policy.json");
         fifo(data / "installation.lock");
         folder(data / "Setup");
         link(users, data / "Settings");
         link(users / "programs.json", data / "programs.json");
         fifo(data / "CadroUpdaterLogs");
         link(users, logs);
         fifo(installer_data / "theirs.fifo");
       }},
      {"root's folders others could write, with the user's links and FIFOs in them",
       [&] {
         open_folder(data / "Administration");
         fifo(data / "Administration" / "admin-policy.json");
         link(users / "programs.json", data / "installation.lock");
         open_folder(data / "Setup");
         fifo(data / "Setup" / "setup-settings");
         open_folder(data / "Settings");
         link(users, data / "Settings" / "settings.json");
         fifo(data / "programs.json");
         open_folder(logs);
         fifo(logs / "theirs.fifo");
         link(users, logs / "theirs.link");
         folder(logs / "theirs.folder");
       }},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(installer_data);
    std::filesystem::remove_all(users);
    std::filesystem::remove_all(record());
    std::filesystem::remove_all(apps());
    testing::make_recording_app(apps(), root() / "old-launched", "1.0");
    hvx::testing::write_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only", "old");
    ::chmod(apps().c_str(), 0755);
    hvx::testing::write_file(users / "programs.json", "{\"programs\": {}}");
    theirs(users);
    open_folder(data);
    open_folder(installer_data);
    r.plant();
    ::chmod(data.c_str(), 0777);
    ::chmod(installer_data.c_str(), 0777);
    auto const users_tree = testing::bundle_tree(users);
    std::filesystem::remove_all(root() / "image");
    auto const bundle = make_image();
    start_installer(bundle);
    bool const in_time = eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(60));
    if (!in_time) {
      // Lets a reader that waits on a FIFO go, so that the case ends.
      for (auto const& at : {data, installer_data, users}) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
          int const writer = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer >= 0) ::close(writer);
        }
      }
    }
    EXPECT_TRUE(in_time) << "the installation waits on what stands in a data folder";
    EXPECT_EQ(installer_->wait(), 0) << installer_->output() << log_text();
    EXPECT_TRUE(contains(messages(), "InstallingViewController script success")) << log_text();
    EXPECT_FALSE(std::filesystem::exists(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"));
    EXPECT_EQ(testing::installed_tree(apps()), archive_tree(bundle));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << log_text();
    EXPECT_EQ(testing::bundle_tree(users), users_tree) << "nothing of root's went into the user's folder";
    for (auto const& at : {data, installer_data}) {
      struct stat st {};
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u) << at;
      for (std::filesystem::recursive_directory_iterator it(at), end; it != end; ++it) {
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        EXPECT_NE(st.st_uid, nobody->pw_uid) << it->path();
        EXPECT_FALSE(S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode)) << it->path();
        if (S_ISDIR(st.st_mode)) {
          EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << it->path();
        }
      }
    }
    // What went was said: by the installer's log at its head, by the helper's steps in the script's lines.
    auto const text = log_text();
    EXPECT_NE(text.find("the installer's log folder " + logs.string()), std::string::npos) << text;
    EXPECT_NE(text.find("cadro-install-helper: uid " + std::to_string(nobody->pw_uid) + "'s "), std::string::npos)
        << text;
  }
}

// Ctrl-C (or a kill) while the install script runs as root: the script goes
// on from the image's files whatever the installer does, so the installer
// says so at once and ends by the signal only once the script has ended;
// a second signal ends it at once, naming how to see that end. Only then is
// the image removed, as the README does: the suite stands whole, and nothing
// is left beside it. Each script waits at a gate, which the test opens after
// the signals.
struct signal_case {
  const char* name;
  int signal;
  const char* gate;    // "tar": amid the unpacking; "post": before the post-install script
  bool first;          // a first installation: no suite before
  bool twice;          // a second signal ends the installer before the script's end
};

class installer_signalled : public installer_as_root, public ::testing::WithParamInterface<signal_case> {};

TEST_P(installer_signalled, the_installer_ends_once_the_script_has_ended_and_the_suite_stands_whole) {
  auto const& c = GetParam();
  if (c.first) std::filesystem::remove_all(apps() / "Cadro.app");
  auto const bundle = make_image(false, "", 2 << 20);
  testing::script_gates const gates(root() / "gates");
  gates.add_to(bundle, root() / "bin");
  gates.open_all_but(c.gate);
  auto const archive = archive_tree(bundle);
  std::string const path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", ((root() / "bin").string() + ":" + path).c_str(), 1);
  start_installer(bundle);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(eventually([&] { return gates.reached(c.gate); }, std::chrono::seconds(120)))
      << installer_->output() << log_text();

  std::string const name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
  auto const log = testing::newest_log(root() / "local" / "didavoza" / "CadroInstallerLogs");
  installer_->kill(c.signal);
  ASSERT_TRUE(installer_->wait_for_output("CadroInstaller: " + name +
                                          ": the installation goes on as root until its script has ended; the "
                                          "installer waits for that and then ends (a second signal ends it at once); "
                                          "its log: " +
                                          log.string() + "\n"))
      << installer_->output();
  pid_t session = 0;
  std::filesystem::path said;
  if (c.twice) {
    installer_->kill(c.signal);
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(30)))
        << installer_->output();
    EXPECT_FALSE(gates.script_ended()) << "ended before the script";
    std::smatch m;
    std::string const output = installer_->output();
    std::regex const line("CadroInstaller: ended by " + name +
                          ": the installation goes on as root; it has ended when `ps -s ([0-9]+)` lists no process; "
                          "what it says goes to (/[^ ]+\\.script-out\\.[^ ]+) and (/[^ ]+\\.script-err\\.[^ ]+)\n");
    ASSERT_TRUE(std::regex_search(output, m, line)) << output;
    session = static_cast<pid_t>(std::stoi(m[1]));
    said = m[2].str();
    EXPECT_EQ(run_command("ps -s " + std::to_string(session) + " >/dev/null").status, 0) << "the script runs";
  } else {
    // Held at the gate: the script, and the installer with it, wait.
    EXPECT_FALSE(has_ended(installer_->pid())) << installer_->output();
  }
  gates.open(c.gate);
  if (c.twice) {
    ASSERT_TRUE(eventually([&] { return run_command("ps -s " + std::to_string(session) + " >/dev/null").status != 0; },
                           std::chrono::seconds(120)))
        << log_text();
  } else {
    ASSERT_TRUE(eventually([&] { return has_ended(installer_->pid()); }, std::chrono::seconds(120)))
        << installer_->output() << log_text();
    EXPECT_TRUE(gates.script_ended()) << "the installer ended with the script";
  }
  EXPECT_EQ(installer_->wait(), -1) << "ended by the signal: " << installer_->output();
  // As the README does once the installation has ended.
  std::filesystem::remove_all(root() / "image");

  EXPECT_EQ(installed_tree(), archive) << log_text();
  EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.staging"));
  EXPECT_FALSE(std::filesystem::exists(record())) << "the suite is not started";
  if (c.twice) {
    EXPECT_NE(read_file(said).find("cadro-install-helper: the new suite stands"), std::string::npos) << read_file(said);
  } else {
    EXPECT_TRUE(contains(messages(), "InstallingViewController script success")) << log_text();
    EXPECT_TRUE(contains(messages(), "CadroInstaller ended by " + name + " once the install script had ended"))
        << log_text();
    EXPECT_NE(installer_->output().find("CadroInstaller: the installation has ended: Cadro is installed and starts at "
                                        "the next log-in; its log: " +
                                        log.string() + "\n"),
              std::string::npos)
        << installer_->output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    amid_the_script, installer_signalled,
    ::testing::Values(signal_case{"sigint_amid_a_first_unpacking", SIGINT, "tar", true, false},
                      signal_case{"sigterm_before_an_updates_post_install", SIGTERM, "post", false, false},
                      signal_case{"sigint_twice_amid_a_first_unpacking", SIGINT, "tar", true, true}),
    [](auto const& info) { return std::string(info.param.name); });

// An update that a user runs while the updater serves: the updater's bundle
// watch takes the bundle exchanged for the new one for one being replaced,
// keeps the settings key and watches the bundle that then stands (the new
// one, or the old one, which a failed unpacking leaves in its place), whose
// removal outside an installation still uninstalls the suite.
struct beside_case {
  const char* name;
  bool truncated;  // the payload cut in half: the old suite is put back
};

class installer_beside_updater : public installer_as_root, public ::testing::WithParamInterface<beside_case> {};

TEST_P(installer_beside_updater, an_installation_beside_the_running_updater_keeps_the_settings_key) {
  auto const& c = GetParam();
  ASSERT_TRUE(hvx::util::keychain::ensure_settings_key());
  auto const key_file = keys() / "com.harvenix.cadro.agent.pem";
  auto const key = read_file(key_file);
  ASSERT_FALSE(key.empty());
  auto const marker = root() / "uninstalled";
  auto const script = local() / "cadro" / "uninstall_app_async.sh";
  hvx::testing::write_file(script, "#!/bin/sh\necho uninstalled > '" + marker.string() + "'\n");
  ::chmod(script.c_str(), 0755);
  auto const updater_log = local() / "cadro" / "CadroUpdaterLogs" / "CadroUpdaterLogs.log";
  auto const updater_logged = [&](const std::string& line) {
    return contains(hvx::testing::log_messages(updater_log), line);
  };
  hvx::testing::test_process updater({CADRO_UPDATER_PROGRAM}, root() / "updater.out");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root() / "run" / "com.harvenix.cadro.updater"); }))
      << updater.output();

  start_installer(make_image(c.truncated));
  // Without a window a failed installation ends the run.
  ASSERT_EQ(installer_->wait(), c.truncated ? 1 : 0) << installer_->output();
  if (!c.truncated) {
    ASSERT_TRUE(eventually([&] { return updater_logged("bundle replaced: watching the new one"); }))
        << read_file(updater_log);
  }
  EXPECT_EQ(read_file(key_file), key) << "the user's settings stay readable";
  EXPECT_FALSE(updater_logged("bundle moved"));
  EXPECT_FALSE(updater_logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), c.truncated ? "old" : "");
  installer_.reset();

  std::filesystem::remove_all(apps() / "Cadro.app");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); })) << read_file(updater_log);
  EXPECT_EQ(updater.wait(), 0);
  EXPECT_TRUE(updater_logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(key_file));
}

INSTANTIATE_TEST_SUITE_P(whole_or_failed, installer_beside_updater,
                         ::testing::Values(beside_case{"whole", false}, beside_case{"failed_unpacking", true}),
                         [](auto const& info) { return std::string(info.param.name); });

// The installer's window closed by the user (alt+F4 to the window manager)
// at each step of an update's script: the script runs to its end, the old
// suite or the new one stands, and the log says which. Each step waits at a
// gate that the test opens once the window has gone.
struct close_case {
  const char* name;
  const char* gate;  // "pre": after the pre-install script; "tar": amid the unpacking; "post": before the check
  bool truncated;    // the payload cut in half: its unpacking fails
  bool new_suite;    // which suite stands at the end
  const char* said;  // the helper's line in the log
};

class installer_closed : public installer_as_root, public ::testing::WithParamInterface<close_case> {
 protected:
  void SetUp() override {
    installer_as_root::SetUp();
    if (IsSkipped()) return;
    // The window on a display with a window manager, and the console user's display for the launch.
    logind_.reset();
    x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(x_->started());
    ASSERT_TRUE(x_->start_window_manager());
    logind_ = std::make_unique<testing::fake_logind>(root() / "bus", console_, x_->display());
  }
  void TearDown() override {
    installer_.reset();
    x_.reset();
    installer_as_root::TearDown();
  }

  // The real scripts behind gates, and the gated tar in root/bin.
  testing::script_gates gates() const { return testing::script_gates(root() / "gates"); }
  void add_gates(const std::filesystem::path& bundle) { gates().add_to(bundle, root() / "bin"); }

  // The installer as the updater starts it, on the display, with the gated tar first on its PATH.
  void start_windowed(const std::filesystem::path& bundle) {
    std::string const path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((root() / "bin").string() + ":" + path).c_str(), 1);
    installer_ = std::make_unique<hvx::testing::test_process>(
        std::vector<std::string>{testing::installer_program(bundle).string(), "--update"}, root() / "installer.out");
    ::setenv("PATH", path.c_str(), 1);
  }

  bool window_shown() {
    return x_->run("xdotool search --onlyvisible --name '" + std::string(ui::layout::kWindowTitle) + "' >/dev/null 2>&1") == 0;
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
};

TEST_P(installer_closed, the_script_runs_to_its_end_and_the_old_or_the_new_suite_stands) {
  auto const& c = GetParam();
  auto const bundle = make_image(c.truncated, "", 2 << 20);
  add_gates(bundle);
  gates().open_all_but(c.gate);
  start_windowed(bundle);
  ASSERT_TRUE(eventually([&] { return gates().reached(c.gate); }, std::chrono::seconds(120)))
      << installer_->output() << log_text();
  if (std::string(c.gate) == "tar") {
    // Under way: the first entries of the payload stand in the staging folder beside the suite.
    ASSERT_TRUE(eventually([&] {
      return std::filesystem::exists(apps() / ".Cadro.app.staging" / "Cadro.app" / "Contents" / "Info.plist");
    }))
        << log_text();
  }
  ASSERT_TRUE(eventually([&] { return window_shown(); })) << installer_->output();
  // Now and then a window manager under load lets the first key go by: the key is pressed
  // again until the installer says it took the close. A window that goes without the
  // installer's close (a close it ignored and a window it lost some other way) fails.
  std::string const closed_line = "MainViewController window closed during the install script: it runs to its end";
  bool closed = false;
  for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
    x_->run("xdotool search --onlyvisible --name '" + std::string(ui::layout::kWindowTitle) +
            "' windowactivate --sync key --clearmodifiers alt+F4");
    closed = eventually([&] { return contains(messages(), closed_line); }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(closed) << installer_->output() << log_text();
  EXPECT_TRUE(eventually([&] { return !window_shown(); })) << "the window goes with its close";
  gates().open(c.gate);

  ASSERT_TRUE(eventually([&] { return gates().script_ended(); }, std::chrono::seconds(120)))
      << installer_->output() << log_text();
  // A failure shows in no window: the status tells it.
  EXPECT_EQ(installer_->wait(), c.new_suite ? 0 : 1) << installer_->output();

  auto const text = log_text();
  EXPECT_NE(text.find(std::string("cadro-install-helper: ") + c.said), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(apps() / ".Cadro.app.previous"));
  if (c.new_suite) {
    EXPECT_EQ(installed_tree(), archive_tree(bundle));
    EXPECT_TRUE(contains(messages(), "InstallingViewController script success")) << text;
    // The run ended as it would have with its window: the suite was started.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(record()); })) << text;
  } else {
    EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
    EXPECT_FALSE(std::filesystem::exists(apps() / "Cadro.app" / "Contents" / "Resources" / "blob.bin"));
    EXPECT_TRUE(contains(messages(), "MainViewController the install script has ended -> closeApplication")) << text;
    EXPECT_FALSE(std::filesystem::exists(record()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    at_each_step, installer_closed,
    ::testing::Values(
        close_case{"before_the_unpacking", "pre", false, true, "the new suite stands; the suite it replaces is removed"},
        close_case{"during_the_unpacking", "tar", false, true, "the new suite stands; the suite it replaces is removed"},
        close_case{"during_the_post_install", "post", false, true,
                   "the new suite stands; the suite it replaces is removed"},
        close_case{"during_a_failing_unpacking", "tar", true, false,
                   "the new suite is not whole; the suite it was to replace is put back"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::installer
