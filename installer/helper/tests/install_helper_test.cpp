// cadro-install-helper's steps on a tree under CADRO_ROOT: the payload's
// check, the program table, the deployment files, the autostart entry, the
// daemon beside the suite and the units, and usage data switched off; the
// real install script over an installed suite with each step failing, cut
// off before each change it makes to the file system, and after what earlier
// runs left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "common/testing/cadro_root_test.h"
#include "common/testing/deep_tree.h"
#include "common/testing/test_process.h"
#include "installer/core/image_parts.h"
#include "installer/core/install_script.h"
#include "installer/core/tests/bundle_tree.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/helper/install_helper.h"

namespace hvx::installer::helper {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using hvx::installer::testing::bundle_tree;
using hvx::installer::testing::contains;
using hvx::installer::testing::installer_log_capture;
using hvx::installer::testing::write_script;

std::string sha256sum_list(const std::filesystem::path& folder, const std::string& top) {
  auto const listed = run_command("cd '" + folder.string() + "' && find '" + top +
                                  "' -type f | LC_ALL=C sort | xargs -d '\\n' sha256sum");
  EXPECT_EQ(listed.status, 0);
  return listed.output;
}

// The file's SHA-256 as sha256sum gives it.
std::string sha256sum_of(const std::filesystem::path& file) {
  auto const summed = run_command("sha256sum '" + file.string() + "'");
  EXPECT_EQ(summed.status, 0) << summed.output;
  return summed.output.substr(0, summed.output.find(' '));
}

class install_helper : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    // The steps this process runs itself belong to an installation of its own.
    ::setenv(kInstallationVariable, "in-process", 1);
    resources_ = root() / "image" / "CadroInstaller.app" / "Contents" / "Resources";
    // The payload as the install script unpacks it, and its list.
    auto const bundle = payload() / "Cadro.app";
    write_script(bundle / "Contents" / "MacOS" / "CadroUpdater", "sleep 30");
    write_script(bundle / "Contents" / "MacOS" / "CadroAgent", "exit 0");
    write_script(bundle / "Contents" / "MacOS" / "Cadro", "exit 0");
    write_file(bundle / "Contents" / "Info.plist", "<plist/>");
    write_file(resources_ / "Applications" / "Cadro.sha256", sha256sum_list(payload(), "Cadro.app"));
    // The daemon's own archive and list.
    auto const staged = root() / "staged";
    write_script(staged / "HvxKeenframe.app" / "Contents" / "MacOS" / "HvxKeenframe", "exit 0");
    write_file(resources_ / "HvxKeenframe.sha256", sha256sum_list(staged, "HvxKeenframe.app"));
    EXPECT_EQ(run_command("tar -C '" + staged.string() + "' -czf '" + (resources_ / "HvxKeenframe.tgz").string() +
                          "' HvxKeenframe.app")
                  .status,
              0);
    for (auto const* kind : {"system", "user"}) {
      std::filesystem::create_directories(resources_ / "systemd" / kind);
      std::filesystem::copy_file(std::string(CADRO_SOURCE_DIR) + "/framing/appKF4RerAzusDaemon/systemd/" + kind +
                                     "/hvxkeenframe.service",
                                 resources_ / "systemd" / kind / "hvxkeenframe.service");
    }
    std::filesystem::copy_file(std::string(CADRO_SOURCE_DIR) + "/installer/systemd/system/cadro-updater.service",
                               resources_ / "systemd" / "system" / "cadro-updater.service");
    std::filesystem::copy_file(std::string(CADRO_SOURCE_DIR) + "/installer/systemd/user/cadro-agent.service",
                               resources_ / "systemd" / "user" / "cadro-agent.service");
    write_file(resources_ / "deployment" / "service.json", "{\"update_service_host\": \"127.0.0.1:1\"}\n");
    relist(resources_);
  }

  // The image's list of the parts it carries, as the image script writes it
  // once its resources stand.
  static void relist(const std::filesystem::path& resources) { write_file(resources / kPartsList, parts_list(resources)); }

  struct step_run {
    int status;
    std::string out;
    std::string err;
  };
  // Set-aside and finish of one script, as its shell runs them, which waits
  // between the two while the test does what the unpacking would (by
  // default, the payload unpacked whole); the variables given are finish's.
  struct script_steps_run {
    step_run set_aside;
    step_run finish;
  };
  script_steps_run script_steps(const std::function<void()>& unpacking = {}, const std::string& environment = "") {
    auto const helper = resources_ / "cadro-install-helper";
    if (!std::filesystem::exists(helper)) std::filesystem::copy_file(CADRO_INSTALL_HELPER, helper);
    relist(resources_);
    auto const file = [&](const char* name) { return quote_for_shell((root() / name).string()); };
    for (auto const* name : {"set.status", "gate", "finish.status"}) std::filesystem::remove(root() / name);
    // The script names its installation, as the install script does.
    std::string const shell = "export " + std::string(kInstallationVariable) + "=steps-$$; cd " +
                              quote_for_shell(resources_.string()) + " && ./cadro-install-helper set-aside >" +
                              file("set.out") + " 2>" + file("set.err") + "; echo $? >" + file("set.status") +
                              "; while [ ! -e " + file("gate") + " ]; do sleep 0.02; done; env " + environment +
                              " ./cadro-install-helper finish >" + file("finish.out") + " 2>" + file("finish.err") +
                              "; echo $? >" + file("finish.status");
    std::thread script([&] { run_command("/bin/sh -c " + quote_for_shell(shell)); });
    bool const set = eventually([&] { return read_file(root() / "set.status").find('\n') != std::string::npos; },
                                std::chrono::seconds(60));
    if (set) {
      if (unpacking) {
        unpacking();
      } else {
        unpack();
      }
    }
    write_file(root() / "gate", "");
    script.join();
    auto const run = [&](const char* name) {
      auto const status = read_file(root() / (std::string(name) + ".status"));
      return step_run{status.empty() ? -1 : std::stoi(status), read_file(root() / (std::string(name) + ".out")),
                      read_file(root() / (std::string(name) + ".err"))};
    };
    return {run("set"), run("finish")};
  }

  // The names in a folder; none where it does not stand.
  static std::set<std::string> entries_of(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> staging_entries() const { return entries_of(staging()); }

  // The program table as an earlier installer wrote it once the bundle stood
  // whole at the suite's place: the hashes of its programs.
  void older_installers_table(const std::filesystem::path& bundle) const {
    nlohmann::json programs = nlohmann::json::object();
    for (auto const& row : kPrograms) {
      if (!std::filesystem::exists(bundle / row.path)) continue;
      programs[row.identifier] = {{"path", (apps() / "Cadro.app" / row.path).string()},
                                  {"sha256", sha256sum_of(bundle / row.path)}};
    }
    write_file(local() / "cadro" / "programs.json", nlohmann::json{{"programs", programs}}.dump(2));
  }

  // The payload unpacked into the staging folder, whole.
  void unpack() {
    std::filesystem::copy(payload() / "Cadro.app", staging() / "Cadro.app", std::filesystem::copy_options::recursive);
  }
  std::filesystem::path payload() const { return root() / "payload"; }

  // Where the install script unpacks the payload.
  std::filesystem::path staging() const { return apps() / ".Cadro.app.staging"; }

  // The entries of the Applications folder.
  std::set<std::string> applications() const { return entries_of(apps()); }

  // The probe's variables: a call it fails, by the text it holds and its
  // errno; a second one when given.
  static std::string failing(const std::string& match, int error, int at = 1) {
    return "LD_PRELOAD='" + std::string(CADRO_CUT_PROBE_LIBRARY) +
           "' CADRO_CUT_PROGRAM=cadro-install-helper CADRO_CUT_STEP=finish CADRO_CUT_MATCH='" + match + "' CADRO_CUT_AT=" +
           std::to_string(at) + " CADRO_CUT_HOW=" + std::to_string(error);
  }
  static std::string also_failing(const std::string& match, int error, int at = 1) {
    return " CADRO_CUT_MATCH_2='" + match + "' CADRO_CUT_AT_2=" + std::to_string(at) +
           " CADRO_CUT_HOW_2=" + std::to_string(error);
  }

  // The layout of this image's installation, its data folder readied as
  // each step of the helper readies it first.
  install_layout readied_layout() const {
    auto layout = layout_for(resources_);
    EXPECT_TRUE(ready_data_folder(layout));
    return layout;
  }

  std::filesystem::path resources_;
};

TEST_F(install_helper, a_file_missing_or_different_from_the_list_fails_the_check) {
  auto const list = read_file(resources_ / "Applications" / "Cadro.sha256");
  EXPECT_TRUE(check_files(payload(), list).empty());

  struct row {
    std::string list;
    std::string fault;
  };
  std::string const zeros(64, '0');
  std::vector<row> const rows{
      {list + zeros + "  Cadro.app/Contents/Missing\n", "missing: Cadro.app/Contents/Missing"},
      {list + zeros + "  Cadro.app/Contents/Info.plist\n", "different: Cadro.app/Contents/Info.plist"},
      {list + zeros + "  ../outside\n", "line 5 of the payload's list is not a file of it"},
      {list + zeros + "  /etc/passwd\n", "line 5 of the payload's list is not a file of it"},
      {list + "not a line of sha256sum\n", "line 5 of the payload's list is not a file of it"},
      {"", "the payload's list names no file"},
  };
  for (auto const& r : rows) {
    auto const faults = check_files(payload(), r.list);
    EXPECT_NE(std::find(faults.begin(), faults.end(), r.fault), faults.end()) << r.fault;
  }
  // A link in place of a listed file is no file of the payload.
  auto const info = payload() / "Cadro.app" / "Contents" / "Info.plist";
  std::filesystem::rename(info, root() / "info");
  std::filesystem::create_symlink(root() / "info", info);
  EXPECT_EQ(check_files(payload(), list), std::vector<std::string>{"missing: Cadro.app/Contents/Info.plist"});

  // Nor is anything below the bundle that the list does not name (a file an
  // earlier suite had, a link); a folder is no file.
  auto const resources = payload() / "Cadro.app" / "Contents" / "Resources";
  write_file(resources / "old-only", "old");
  std::filesystem::create_symlink("old-only", resources / "link");
  std::filesystem::create_directories(payload() / "Cadro.app" / "Contents" / "Empty");
  auto faults = check_files(payload(), list);
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(faults, (std::vector<std::string>{"missing: Cadro.app/Contents/Info.plist",
                                              "not in the payload's list: Cadro.app/Contents/Resources/link",
                                              "not in the payload's list: Cadro.app/Contents/Resources/old-only"}));
  // And the bundle is a folder, not a link to one.
  std::filesystem::rename(payload() / "Cadro.app", root() / "elsewhere");
  std::filesystem::create_symlink(root() / "elsewhere", payload() / "Cadro.app");
  faults = check_files(payload(), list);
  EXPECT_NE(std::find(faults.begin(), faults.end(), "not a folder: Cadro.app"), faults.end());
}

TEST_F(install_helper, finish_writes_the_table_the_files_the_entry_and_the_units) {
  write_file(root() / "xdg" / "autostart" / kAutostartEntry, "[Desktop Entry]\nType=Application\nHidden=true\n");
  ASSERT_EQ(set_aside(readied_layout()), 0);
  unpack();
  ::chmod((staging() / "Cadro.app" / "Contents" / "MacOS" / "CadroAgent").c_str(), 0775);
  ASSERT_EQ(finish(readied_layout()), 0);
  EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"})) << "the staging folder went";

  // The program table: every program of the payload with its path and hash.
  auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"));
  auto const macos = apps() / "Cadro.app" / "Contents" / "MacOS";
  for (auto const& [identifier, program] : {std::pair{"com.harvenix.cadro.updater", "CadroUpdater"},
                                            std::pair{"com.harvenix.cadro.agent", "CadroAgent"}}) {
    auto const entry = table["programs"][identifier];
    EXPECT_EQ(entry["path"], (macos / program).string());
    EXPECT_EQ(entry["sha256"], sha256sum_of(macos / program));
  }
  EXPECT_FALSE(table["programs"].contains("com.harvenix.cadro.provider"));
  struct stat st {};
  ASSERT_EQ(::stat((local() / "cadro" / "programs.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((macos / "CadroAgent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "no one else may write a listed program";

  EXPECT_EQ(read_file(local() / "cadro-deployment" / "service.json"), "{\"update_service_host\": \"127.0.0.1:1\"}\n");
  ASSERT_EQ(::stat((local() / "cadro-deployment" / "service.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  auto const entry = root() / "xdg" / "autostart" / kAutostartEntry;
  EXPECT_NE(read_file(entry).find("\nExec=" + (macos / "Cadro").string() + "\n"), std::string::npos);
  EXPECT_NE(read_file(entry).find("\nHidden=true\n"), std::string::npos) << "the user's choice stays";
  EXPECT_EQ(run_command("desktop-file-validate '" + entry.string() + "' 2>&1").output, "");

  // The daemon beside the suite.
  EXPECT_TRUE(std::filesystem::exists(apps() / "HvxKeenframe.app" / "Contents" / "MacOS" / "HvxKeenframe"));

  // The units, with their programs where this installation put them, enabled.
  auto const units = root() / "etc" / "systemd";
  EXPECT_NE(read_file(units / "system" / "cadro-updater.service").find("\nExecStart=" + (macos / "CadroUpdater").string() + "\n"),
            std::string::npos);
  EXPECT_NE(read_file(units / "user" / "cadro-agent.service").find("\nExecStart=" + (macos / "CadroAgent").string() + " --run\n"),
            std::string::npos);
  // The agent ends with its link to the updater, which an installation restarts: its unit starts it
  // again however it ended, after a pause, and never gives up.
  auto const agent_unit = read_file(units / "user" / "cadro-agent.service");
  EXPECT_NE(agent_unit.find("\nRestart=always\nRestartSec=5\n"), std::string::npos) << agent_unit;
  EXPECT_NE(agent_unit.find("[Unit]\n"), std::string::npos);
  EXPECT_LT(agent_unit.find("[Unit]\n"), agent_unit.find("\nStartLimitIntervalSec=0\n")) << agent_unit;
  EXPECT_LT(agent_unit.find("\nStartLimitIntervalSec=0\n"), agent_unit.find("[Service]\n")) << agent_unit;
  EXPECT_NE(read_file(units / "system" / "hvxkeenframe.service")
                .find("\nExecStart=" + (apps() / "HvxKeenframe.app" / "Contents" / "MacOS" / "HvxKeenframe").string() + "\n"),
            std::string::npos);
  for (auto const& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"system/multi-user.target.wants/cadro-updater.service", "/etc/systemd/system/cadro-updater.service"},
           {"system/multi-user.target.wants/hvxkeenframe.service", "/etc/systemd/system/hvxkeenframe.service"},
           {"user/default.target.wants/cadro-agent.service", "/etc/systemd/user/cadro-agent.service"},
           {"user/default.target.wants/hvxkeenframe.service", "/etc/systemd/user/hvxkeenframe.service"}}) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(units / link, ec), target) << link;
  }

  // systemd's own check of the installed units.
  auto const runtime = root() / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  for (auto const& [manager, unit] : std::vector<std::pair<std::string, std::string>>{
           {"systemd-analyze", "system/cadro-updater.service"},
           {"XDG_RUNTIME_DIR=" + runtime.string() + " systemd-analyze --user", "user/cadro-agent.service"}}) {
    auto const verdict = run_command("cd '" + (units / unit).parent_path().string() + "' && " + manager + " verify ./" +
                                     (units / unit).filename().string() + " 2>&1");
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_EQ(verdict.output.find((units / unit).filename().string()), std::string::npos) << verdict.output;
  }
}

// A user's systemd keeps the units it read at its start: the upgrade that brings a new agent unit
// has every running user manager read it anew, once it stands, through `systemctl --user -M
// <user>@ daemon-reload` (a stand-in systemctl first on the PATH records those calls and hands
// the rest to the real one). A manager runs where its private socket stands in the user's
// run-time folder; a reload that fails, or a folder of no user, is said and fails nothing. One
// that does not end (a manager that never answers, here a stand-in whose child holds its output
// open) is ended at its bound, with everything it started, and said; the next user's goes on.
TEST_F(install_helper, each_running_user_manager_reads_the_new_units_and_a_failed_reload_fails_nothing) {
  auto const real = run_command("command -v systemctl").output;
  ASSERT_FALSE(real.empty());
  auto const calls = root() / "user-systemctl.calls";
  auto const hung = root() / "hung.pid";
  auto const agent_unit = root() / "etc" / "systemd" / "user" / "cadro-agent.service";
  struct passwd const* second = ::getpwuid(1);
  ASSERT_NE(second, nullptr);
  std::string const hanging_user = std::string(second->pw_name) + "@";
  write_script(root() / "bin" / "systemctl",
               "if [ \"$1\" = --user ]; then\n"
               "  echo \"$* $(grep '^Restart=' '" + agent_unit.string() + "')\" >> '" + calls.string() + "'\n"
               "  if [ \"$3\" = nobody@ ]; then echo 'Failed to connect to bus: No medium found' >&2; exit 1; fi\n"
               "  if [ \"$3\" = " + hanging_user + " ]; then sleep 120 & echo $! > '" + hung.string() + "'; wait; fi\n"
               "  exit 0\n"
               "fi\n"
               "exec " + real.substr(0, real.find('\n')) + " \"$@\"");
  // The run-time folders: root's, uid 1's and nobody's with a running manager, one of a uid that
  // no user has, one without a manager and one that names no uid.
  uid_t const unknown = 3999999;
  ASSERT_EQ(::getpwuid(unknown), nullptr);
  ASSERT_NE(::getpwuid(65534), nullptr);
  auto const users = root() / "run" / "user";
  for (auto const* folder : {"0", "1", "65534", "3999999", "tessle15"}) {
    auto const socket_file = users / folder / "systemd" / "private";
    std::filesystem::create_directories(socket_file.parent_path());
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_file.string().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket_file;
    ::close(fd);
  }
  std::filesystem::create_directories(users / "1" / "systemd");

  auto const steps = script_steps({}, "PATH='" + (root() / "bin").string() + "':\"$PATH\"");
  ASSERT_EQ(steps.finish.status, 0) << steps.finish.out << steps.finish.err;
  EXPECT_NE(steps.finish.out.find("cadro-install-helper: the new suite stands"), std::string::npos) << steps.finish.out;
  // Each read the new unit, the one that starts the agent again however it ended.
  EXPECT_EQ(read_file(calls), "--user -M root@ daemon-reload Restart=always\n"
                              "--user -M " + hanging_user + " daemon-reload Restart=always\n"
                              "--user -M nobody@ daemon-reload Restart=always\n");
  EXPECT_NE(steps.finish.out.find("cadro-install-helper: systemctl --user -M " + hanging_user +
                                  " daemon-reload did not end within 10 s: it is stopped; that user's manager reads "
                                  "the new units at its next start\n"),
            std::string::npos)
      << steps.finish.out;
  // What the hung reload started went with it.
  pid_t const child = static_cast<pid_t>(std::stol("0" + read_file(hung)));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(eventually([&] {
    auto const stat = read_file("/proc/" + std::to_string(child) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
  EXPECT_NE(steps.finish.out.find("cadro-install-helper: systemctl --user -M nobody@ daemon-reload failed: "
                                  "{NSAppleScriptErrorMessage = \"Failed to connect to bus: No medium found\"; "
                                  "NSAppleScriptErrorNumber = 1;}; that user's manager reads the new units at its "
                                  "next start\n"),
            std::string::npos)
      << steps.finish.out;
  EXPECT_NE(steps.finish.out.find("cadro-install-helper: the user manager of uid " + std::to_string(unknown) +
                                  " is not reloaded: no user has that uid\n"),
            std::string::npos)
      << steps.finish.out;
}

TEST_F(install_helper, a_changed_payload_fails_and_leaves_the_table_alone) {
  ASSERT_EQ(set_aside(readied_layout()), 0);
  unpack();
  write_file(staging() / "Cadro.app" / "Contents" / "Info.plist", "<plist>changed</plist>");
  EXPECT_EQ(finish(readied_layout()), 1);
  EXPECT_FALSE(std::filesystem::exists(local() / "cadro" / "programs.json"));
  EXPECT_EQ(applications(), std::set<std::string>{}) << "neither the new suite nor its staging folder";
  // Without the staging folder, nothing was unpacked.
  EXPECT_EQ(finish(readied_layout()), 1);
}

TEST_F(install_helper, usage_data_off_keeps_the_rest_of_the_policy) {
  auto const policy = local() / "cadro" / "Administration" / "admin-policy.json";
  auto const layout = readied_layout();
  EXPECT_EQ(layout.admin_policy, policy);
  ASSERT_EQ(analytics_off(layout), 0);
  EXPECT_EQ(nlohmann::json::parse(read_file(policy)), nlohmann::json({{"analytics", false}}));

  write_file(policy, "{\"analytics\": true, \"UpdateChannel\": \"beta\"}");
  ASSERT_EQ(analytics_off(layout), 0);
  EXPECT_EQ(nlohmann::json::parse(read_file(policy)), nlohmann::json({{"analytics", false}, {"UpdateChannel", "beta"}}));

  write_file(policy, "not json");
  EXPECT_EQ(analytics_off(layout), 1);
  EXPECT_EQ(read_file(policy), "not json");
}

// The payload is unpacked beside the installed suite, which stands in its
// place until the new one, checked, takes it in one rename; a new one that
// fails the check goes and the old one never left. The real program, run
// from the resources as the scripts run it.
TEST_F(install_helper, the_old_or_the_new_suite_always_stands_and_the_helper_says_which) {
  auto const bundle = apps() / "Cadro.app";
  auto const aside = apps() / ".Cadro.app.previous";
  auto const make_old = [&](const std::filesystem::path& at) {
    write_script(at / "Contents" / "MacOS" / "CadroUpdater", "exit 0");
    write_file(at / "Contents" / "Resources" / "old-only", "old");
  };
  // What stood before: nothing, a suite, a suite beside what a run of this
  // helper left when it was cut off, or what an earlier installer left when
  // it was cut off mid-unpack (the suite aside, half a new one in its place).
  enum class before { nothing, old_bundle, cut_off_run, earlier_installer_cut_off };
  enum class unpacked { whole, changed, missing_file, nothing };
  enum class standing { old_suite, new_suite, no_suite };
  struct row {
    const char* name;
    before installed;
    unpacked unpacking;
    standing after;
    std::vector<std::string> set_aside_says;  // on standard output
    const char* finish_says;                  // on standard output after success, standard error after a failure
  };
  std::string const stands_line = "the installed suite stands until the new one is whole";
  std::string const left_line = "what an earlier installation left beside the suite is removed";
  std::string const earlier_line = "an earlier installation did not finish; the suite it set aside is put back";
  const char* const put_back_line = "the new suite is not whole; the suite it was to replace is put back";
  for (auto const& r : {
           row{"an update", before::old_bundle, unpacked::whole, standing::new_suite, {stands_line},
               "the new suite stands; the suite it replaces is removed"},
           row{"an update whose unpacking broke", before::old_bundle, unpacked::changed, standing::old_suite,
               {stands_line}, put_back_line},
           row{"an update whose unpacking stopped", before::old_bundle, unpacked::missing_file, standing::old_suite,
               {stands_line}, put_back_line},
           row{"an update of which nothing was unpacked", before::old_bundle, unpacked::nothing, standing::old_suite,
               {stands_line}, put_back_line},
           row{"a first installation", before::nothing, unpacked::whole, standing::new_suite, {}, "the new suite stands"},
           row{"a first installation whose unpacking broke", before::nothing, unpacked::changed, standing::no_suite, {},
               "the new suite is not whole and is removed; no suite was installed before"},
           row{"after a run cut off mid-unpack", before::cut_off_run, unpacked::whole, standing::new_suite,
               {left_line, stands_line}, "the new suite stands; the suite it replaces is removed"},
           row{"after a run cut off mid-unpack, unpacking broken again", before::cut_off_run, unpacked::changed,
               standing::old_suite, {left_line, stands_line}, put_back_line},
           row{"after an earlier installer was cut off mid-unpack", before::earlier_installer_cut_off,
               unpacked::changed, standing::old_suite, {earlier_line, stands_line}, put_back_line},
       }) {
    SCOPED_TRACE(r.name);
    // The daemon that an earlier row's run installed goes too.
    std::filesystem::remove_all(apps());
    std::filesystem::create_directories(apps());
    if (r.installed == before::old_bundle || r.installed == before::cut_off_run) make_old(bundle);
    if (r.installed == before::cut_off_run) write_file(staging() / "Cadro.app" / "Contents" / "half", "unpacked half");
    if (r.installed == before::earlier_installer_cut_off) {
      make_old(aside);
      write_file(bundle / "Contents" / "half", "unpacked half");
      older_installers_table(aside);
    }

    auto const steps = script_steps([&] {
      EXPECT_EQ(staging_entries(), std::set<std::string>{".installation"}) << "the unpacking has a folder of its own";
      EXPECT_EQ(read_file(bundle / "Contents" / "Resources" / "old-only"), r.installed != before::nothing ? "old" : "")
          << "the installed suite stands meanwhile";
      EXPECT_FALSE(std::filesystem::exists(aside));
      if (r.unpacking != unpacked::nothing) unpack();
      if (r.unpacking == unpacked::changed) write_file(staging() / "Cadro.app" / "Contents" / "Info.plist", "<plist>cut</plist>");
      if (r.unpacking == unpacked::missing_file) std::filesystem::remove(staging() / "Cadro.app" / "Contents" / "MacOS" / "CadroAgent");
    });
    auto const& set = steps.set_aside;
    ASSERT_EQ(set.status, 0) << set.err;
    std::string said;
    for (auto const& line : r.set_aside_says) said += "cadro-install-helper: " + line + "\n";
    EXPECT_EQ(set.out, said);

    auto const& done = steps.finish;
    bool const whole = r.after == standing::new_suite;
    EXPECT_EQ(done.status, whole ? 0 : 1) << done.err;
    std::string const last = std::string("cadro-install-helper: ") + r.finish_says + "\n";
    if (whole) {
      EXPECT_EQ(done.out, last);
    } else {
      EXPECT_NE(done.err.find(last), std::string::npos) << done.err;
      EXPECT_EQ(done.out, "");
    }
    // The old suite here has no daemon; the new one brings its own.
    std::set<std::string> standing_now;
    if (r.after != standing::no_suite) standing_now.insert("Cadro.app");
    if (whole) standing_now.insert("HvxKeenframe.app");
    EXPECT_EQ(applications(), standing_now);
    EXPECT_EQ(read_file(bundle / "Contents" / "Resources" / "old-only"), r.after == standing::old_suite ? "old" : "");
    EXPECT_EQ(std::filesystem::exists(bundle / "Contents" / "MacOS" / "CadroAgent"), whole);
    EXPECT_FALSE(std::filesystem::exists(bundle / "Contents" / "half"));
  }
}

// A file of the machine that cannot be put back after a failed step: the
// helper says so, and not that the old suite is put back; the rest of what
// it can put back is.
TEST_F(install_helper, a_file_that_cannot_be_put_back_is_said_and_the_old_suite_is_not_said_to_be_put_back) {
  // The old suite, and a deployment file of its installation whose name
  // leaves no room for the sibling that every rewrite of it writes first:
  // the new one fails, and so does the restore.
  write_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only", "old");
  std::string const name = std::string(240, 'd') + ".json";
  auto const kept = local() / "cadro-deployment" / name;
  write_file(kept, "old\n");
  write_file(resources_ / "deployment" / name, "new\n");

  auto const done = script_steps().finish;
  EXPECT_EQ(done.status, 1) << done.out;
  for (auto const& line :
       {"cannot write " + kept.string() + ": File name too long", "cannot put back " + kept.string() + ": File name too long",
        std::string("the new suite cannot be installed; the suite it was to replace could not be put back whole")}) {
    EXPECT_NE(done.err.find("cadro-install-helper: " + line + "\n"), std::string::npos) << line << "\n" << done.err;
  }
  EXPECT_EQ(done.err.find("is put back"), std::string::npos) << done.err;
  EXPECT_EQ(done.out.find("the new suite stands"), std::string::npos) << done.out;
  EXPECT_EQ(read_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only"), "old");
  EXPECT_EQ(applications(), std::set<std::string>{"Cadro.app"});
  EXPECT_FALSE(std::filesystem::exists(local() / "cadro" / "programs.json"));
  EXPECT_EQ(read_file(kept), "old\n");
}

// A failure after the new suite took its place whose put-back cannot bring
// the old one back: the new suite stands, whole, the table vouches for it,
// and the helper says so rather than ending without saying which suite
// stands.
TEST_F(install_helper, a_suite_that_cannot_be_put_back_leaves_the_new_one_and_says_so) {
  write_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only", "old");
  auto const place = apps() / "Cadro.app";
  auto const staged = staging() / "Cadro.app";
  auto const new_tree = read_file(resources_ / "Applications" / "Cadro.sha256");
  // The flush of the staging folder after the suite's exchange (after that
  // of what was unpacked and the daemon's exchange), and the exchange back.
  auto const done = script_steps({}, failing("fsync " + staging().string() + "$", EIO, 3) +
                                         also_failing("renameat2 " + place.string() + " " + staged.string(), EIO))
                        .finish;
  EXPECT_EQ(done.status, 1) << done.out;
  for (auto const& line : {"cannot flush " + staging().string() + " to disk: Input/output error",
                           "cannot put the installed suite back from " + staged.string() + ": Input/output error",
                           std::string("the new suite cannot be installed; the suite it was to replace cannot be put "
                                       "back: the new suite stands")}) {
    EXPECT_NE(done.err.find("cadro-install-helper: " + line + "\n"), std::string::npos) << line << "\n" << done.err;
  }
  EXPECT_EQ(done.out, "");
  EXPECT_TRUE(check_files(apps(), new_tree).empty()) << "the new suite stands whole";
  auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"));
  EXPECT_EQ(table["programs"]["com.harvenix.cadro.updater"],
            nlohmann::json({{"path", (place / "Contents" / "MacOS" / "CadroUpdater").string()}}))
      << "a table without hashes vouches for either suite";
}

// An installation as the install script runs it (the real scripts and helper
// from an image's resources), over a suite that a run of the same kind
// installed before.
class installation : public install_helper {
 protected:
  void SetUp() override {
    install_helper::SetUp();
    std::filesystem::remove_all(apps());
  }

  std::filesystem::path staged(const std::string& version) const { return root() / ("staged-" + version); }

  // The image of a suite of that version: its bundle and its daemon, the
  // real scripts and helper, the units (with one the older suites lack when
  // asked), a deployment file; without the daemon when asked.
  std::filesystem::path make_image(const std::string& version, bool extra_unit = false, bool daemon = true) {
    auto const stage = staged(version);
    std::filesystem::remove_all(stage);
    auto const app = stage / "Cadro.app" / "Contents";
    write_script(app / "MacOS" / "CadroUpdater", "echo updater " + version);
    write_script(app / "MacOS" / "CadroAgent", "echo agent " + version);
    write_script(app / "MacOS" / "Cadro", "exit 0");
    write_file(app / "Info.plist", "<plist>" + version + "</plist>");
    write_file(app / "Resources" / (version + "-only"), version);
    auto const keen = stage / "HvxKeenframe.app" / "Contents";
    write_script(keen / "MacOS" / "HvxKeenframe", "echo keenframe " + version);
    write_file(keen / "Resources" / (version + "-only"), version);

    auto const bundle = root() / ("image-" + version) / "CadroInstaller.app";
    auto const res = bundle / "Contents" / "Resources";
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(res / "Applications");
    for (auto const& [archive, top] : {std::pair{res / "Applications" / "Cadro.tgz", "Cadro.app"},
                                       std::pair{res / "HvxKeenframe.tgz", "HvxKeenframe.app"}}) {
      EXPECT_EQ(run_command("tar -C '" + stage.string() + "' -czf '" + archive.string() + "' " + top).status, 0);
    }
    write_file(res / "Applications" / "Cadro.sha256", sha256sum_list(stage, "Cadro.app"));
    write_file(res / "HvxKeenframe.sha256", sha256sum_list(stage, "HvxKeenframe.app"));
    std::string const source = CADRO_SOURCE_DIR;
    write_file(res / "application-scripts" / "preinstall", read_file(source + "/installer/scripts/preinstall"));
    write_file(res / "application-scripts" / "postinstall", read_file(source + "/installer/scripts/postinstall"));
    write_file(res / "analytics-scripts" / "preinstall", read_file(source + "/installer/scripts/analytics-preinstall"));
    std::filesystem::copy_file(CADRO_INSTALL_HELPER, res / "cadro-install-helper");
    for (auto const* script : {"application-scripts/preinstall", "application-scripts/postinstall",
                               "analytics-scripts/preinstall", "cadro-install-helper"}) {
      ::chmod((res / script).c_str(), 0755);
    }
    std::filesystem::copy(resources_ / "systemd", res / "systemd", std::filesystem::copy_options::recursive);
    if (extra_unit) {
      write_file(res / "systemd" / "system" / "cadro-extra.service",
                 "[Unit]\nDescription=Cadro extra\n[Service]\nExecStart=/opt/Cadro.app/Contents/MacOS/CadroAgent\n"
                 "[Install]\nWantedBy=multi-user.target\n");
    }
    write_file(res / "deployment" / "service.json", "{\"update_service_host\": \"" + version + ".example\"}\n");
    if (!daemon) {
      std::filesystem::remove(res / "HvxKeenframe.tgz");
      std::filesystem::remove(res / "HvxKeenframe.sha256");
    }
    relist(res);
    return bundle;
  }

  // An image whose installation fails in finish, after its checks: its
  // daemon's archive is cut short.
  std::filesystem::path make_failing_image(const std::string& version) {
    auto const image = make_image(version);
    auto const archive = image / "Contents" / "Resources" / "HvxKeenframe.tgz";
    std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
    relist(image / "Contents" / "Resources");
    return image;
  }

  struct script_run {
    int status;
    std::string out;
    std::string err;
  };
  // Releases the held steps and joins the scripts' threads: at once when a
  // test calls end(), and whatever fails before the test ends, so that no
  // script outlives it.
  struct released_and_joined {
    std::vector<std::filesystem::path> releases;
    std::vector<std::thread*> threads;
    void end() const {
      for (auto const& release : releases) write_file(release, "");
      for (auto* thread : threads) {
        if (thread->joinable()) thread->join();
      }
    }
    ~released_and_joined() { end(); }
  };
  // The install script of an update, run by the shell in a session of its
  // own (as the installer runs it) with the variables given (the cut
  // probe's) in its environment.
  script_run install(const std::filesystem::path& image, const std::string& environment = "") {
    return run_script(update_script(image), environment);
  }
  static std::string update_script(const std::filesystem::path& image) {
    return generateShellScript(PathsContainer::make(image), ParametersContainer::make({"--update"}));
  }
  // A script run so, under the file-creation mask given (else the test's).
  script_run run_script(const std::string& script, const std::string& environment = "", const std::string& mask = "") {
    auto const err = root() / ("script-" + std::to_string(++scripts_) + ".err");
    auto const r = run_command((mask.empty() ? "" : "umask " + mask + "; ") + "env " + environment +
                               " setsid --wait /bin/sh -c " + quote_for_shell(script) + " 2>" +
                               quote_for_shell(err.string()));
    return {r.status, r.output, read_file(err)};
  }

  // Starts the command as nobody, in a session of its own, whose id (that
  // of its process group too) it answers; ended_as_nobody ends the group.
  pid_t started_as_nobody(const std::string& command) {
    auto const group = root() / ("nobody-" + std::to_string(++scripts_));
    run_command("sh -c 'echo $$ >" + group.string() +
                "; exec setsid setpriv --reuid=65534 --regid=65534 --clear-groups " + command + "' >/dev/null 2>&1 &");
    EXPECT_TRUE(eventually([&] { return read_file(group).find('\n') != std::string::npos; }));
    auto const text = read_file(group);
    return text.empty() ? 0 : std::stoi(text);
  }
  struct ended_as_nobody {
    std::vector<pid_t> groups;
    void end() {
      for (pid_t const group : groups) {
        if (group > 0) ::kill(-group, SIGKILL);
      }
      groups.clear();
    }
    ~ended_as_nobody() { end(); }
  };

  // Whether the update of the image ends within a minute, its run then
  // given; should it wait longer, the nobody's processes given end before
  // it is waited for, so that it ends all the same.
  bool ends_within_a_minute(const std::filesystem::path& image, script_run& run, ended_as_nobody& holders) {
    std::atomic<bool> ended{false};
    std::thread update([&] {
      run = install(image);
      ended = true;
    });
    bool const in_time = eventually([&] { return ended.load(); }, std::chrono::seconds(60));
    holders.end();
    update.join();
    return in_time;
  }

  // Every entry below the machine's folders of the tree, with its kind, mode
  // and content or a link's target.
  std::map<std::string, std::string> machine() const {
    std::map<std::string, std::string> entries;
    for (auto const* folder : {"apps", "local", "xdg", "etc"}) {
      std::error_code ec;
      for (std::filesystem::recursive_directory_iterator it(root() / folder, ec), end; !ec && it != end;
           it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
          what += "link " + std::filesystem::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
          what += "folder";
        } else {
          what += "file " + read_file(it->path());
        }
        auto const name = std::filesystem::relative(it->path(), root()).string();
        // The lock records which script held it last.
        if (name != "local/cadro/installation.lock") entries[name] = what;
      }
    }
    return entries;
  }

  // The machine's folders of the tree, kept and put back.
  void keep_machine(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (auto const* part : {"apps", "local", "xdg", "etc"}) {
      if (std::filesystem::exists(root() / part)) {
        ASSERT_EQ(run_command("cp -a '" + (root() / part).string() + "' '" + folder.string() + "/'").status, 0);
      }
    }
  }
  void restore_machine(const std::filesystem::path& folder) {
    for (auto const* part : {"apps", "local", "xdg", "etc"}) std::filesystem::remove_all(root() / part);
    ASSERT_EQ(run_command("cp -a '" + folder.string() + "/.' '" + root().string() + "/'").status, 0);
  }

  std::filesystem::path lock_file() const { return local() / "cadro" / "installation.lock"; }

  // Whether a process waits in flock for the installation's lock, or holds
  // it, as the kernel tells.
  bool lock_waited_for() const { return lock_entry("-> FLOCK"); }
  bool lock_held() const { return lock_entry(" FLOCK "); }
  bool lock_entry(const std::string& kind) const {
    struct stat lock {};
    if (::stat(lock_file().c_str(), &lock) != 0) return false;
    std::string const inode = ":" + std::to_string(lock.st_ino) + " ";
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
      if (line.find(kind) != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    return false;
  }

  // The probe's variables that hold a program's step at a call until the
  // release file stands.
  static std::string holding(const std::string& program, const std::string& step, const std::string& match,
                             const std::filesystem::path& reached, const std::filesystem::path& release, int at = 1) {
    return "LD_PRELOAD='" + std::string(CADRO_CUT_PROBE_LIBRARY) + "' CADRO_CUT_PROGRAM=" + program +
           (step.empty() ? "" : " CADRO_CUT_STEP=" + step) + " CADRO_CUT_MATCH='" + match +
           "' CADRO_CUT_AT=" + std::to_string(at) + " CADRO_CUT_HOW=hold CADRO_CUT_REACHED='" + reached.string() +
           "' CADRO_CUT_RELEASE='" + release.string() + "'";
  }

  // The suite that stands is the version's, file for file, its daemon too,
  // nothing stands beside them, and the program table vouches for it.
  void expect_the_suite_of(const std::string& version) {
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged(version) / "Cadro.app"));
    EXPECT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged(version) / "HvxKeenframe.app"));
    EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
    auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"), nullptr, false);
    ASSERT_TRUE(table.is_object());
    for (auto const& [identifier, program] : {std::pair{"com.harvenix.cadro.updater", "CadroUpdater"},
                                              std::pair{"com.harvenix.cadro.agent", "CadroAgent"}}) {
      auto const path = apps() / "Cadro.app" / "Contents" / "MacOS" / program;
      EXPECT_EQ(table["programs"][identifier]["path"], path.string());
      EXPECT_EQ(table["programs"][identifier]["sha256"], sha256sum_of(path)) << identifier;
    }
  }

  std::atomic<int> scripts_{0};
};

// Each step of the post-install script that can fail, failing over an
// installed suite: the installation leaves every file of the machine as it
// was (the suite, its daemon, the program table, the deployment files, the
// autostart entry, the units and their links) and says that the old suite
// stands; a good run installs the new suite whole and removes the old one.
// The calls the helper makes to exchange and flush what it installs are
// made to fail through the cut probe.
enum class fault { none, in_place_of, cut_daemon_archive, daemon_unlike_its_list, failing_call };
struct fault_case {
  const char* name;
  fault kind;
  const char* blocked;  // in_place_of: the file below T in whose place a folder stands (a file for a folder);
                        // failing_call: the call (its text, a path in it below T) that fails with EIO
  const char* says;     // the step's own line on standard error (a path in it below T)
  int at = 1;           // failing_call: the how-manieth such call
};

void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class failing_step : public installation, public ::testing::WithParamInterface<fault_case> {};

TEST_P(failing_step, leaves_the_old_suite_as_it_was_or_installs_the_new_one_whole) {
  auto const& c = GetParam();
  auto const old = install(make_image("old"));
  ASSERT_EQ(old.status, 0) << old.err;
  ASSERT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged("old") / "HvxKeenframe.app"));

  auto const image = make_image("new", true);
  auto const res = image / "Contents" / "Resources";
  auto const below_root = [&](std::string text) {
    for (auto at = text.find("%T"); at != std::string::npos; at = text.find("%T")) text.replace(at, 2, root().string());
    return text;
  };
  std::string const says = below_root(c.says);
  std::string environment;
  switch (c.kind) {
    case fault::none:
      break;
    case fault::in_place_of: {
      auto const blocked = root() / c.blocked;
      bool const was_folder = std::filesystem::is_directory(blocked);
      std::filesystem::remove_all(blocked);
      if (was_folder) {
        write_file(blocked, "in the way");
      } else {
        write_file(blocked / "in-the-way", "in the way");
      }
      break;
    }
    case fault::failing_call:
      environment = failing(below_root(c.blocked), EIO, c.at);
      break;
    case fault::cut_daemon_archive: {
      auto const archive = res / "HvxKeenframe.tgz";
      std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
      break;
    }
    case fault::daemon_unlike_its_list:
      write_file(res / "HvxKeenframe.sha256", std::string(64, '0') + "  HvxKeenframe.app/Contents/MacOS/HvxKeenframe\n");
      break;
  }
  relist(res);
  auto const before = machine();

  auto const run = install(image, environment);
  std::string const set_aside = "cadro-install-helper: the installed suite stands until the new one is whole\n";
  EXPECT_NE(run.out.find(set_aside), std::string::npos) << run.out;
  if (c.kind == fault::none) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cadro-install-helper: the new suite stands; the suite it replaces is removed\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.find("cadro-install-helper: "), std::string::npos) << run.err;
    EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
    for (auto const* bundle : {"Cadro.app", "HvxKeenframe.app"}) {
      EXPECT_EQ(bundle_tree(apps() / bundle), bundle_tree(staged("new") / bundle)) << bundle;
    }
    auto const updater = apps() / "Cadro.app" / "Contents" / "MacOS" / "CadroUpdater";
    auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"));
    EXPECT_EQ(table["programs"]["com.harvenix.cadro.updater"]["sha256"], sha256sum_of(updater));
    EXPECT_EQ(read_file(local() / "cadro-deployment" / "service.json"), "{\"update_service_host\": \"new.example\"}\n");
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(root() / "etc/systemd/system/multi-user.target.wants/cadro-extra.service", ec),
              "/etc/systemd/system/cadro-extra.service");
  } else {
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
    EXPECT_NE(run.err.find("cadro-install-helper: the new suite cannot be installed; the suite it was to replace is "
                           "put back\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("the new suite stands"), std::string::npos) << run.out;
    auto const after = machine();
    for (auto const& [path, what] : after) {
      auto const was = before.find(path);
      EXPECT_TRUE(was != before.end() && was->second == what) << "changed or new: " << path;
    }
    for (auto const& [path, what] : before) EXPECT_TRUE(after.count(path)) << "gone: " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    at_each_step, failing_step,
    ::testing::Values(
        fault_case{"a_good_run", fault::none, "", ""},
        fault_case{"the_program_table", fault::in_place_of, "local/cadro/programs.json",
                   "cadro-install-helper: cannot write %T/local/cadro/programs.json: Is a directory\n"},
        fault_case{"a_deployment_file", fault::in_place_of, "local/cadro-deployment/service.json",
                   "cadro-install-helper: cannot write %T/local/cadro-deployment/service.json: Is a directory\n"},
        fault_case{"the_autostart_entry", fault::in_place_of, "xdg/autostart/com.harvenix.cadro.launcher.desktop",
                   "cadro-install-helper: cannot write %T/xdg/autostart/com.harvenix.cadro.launcher.desktop: Is a "
                   "directory\n"},
        fault_case{"a_daemon_archive_cut_short", fault::cut_daemon_archive, "", "/HvxKeenframe.tgz failed: "},
        fault_case{"a_daemon_unlike_its_list", fault::daemon_unlike_its_list, "",
                   "cadro-install-helper: different: HvxKeenframe.app/Contents/MacOS/HvxKeenframe\n"},
        fault_case{"a_unit_file", fault::in_place_of, "etc/systemd/user/cadro-agent.service",
                   "cadro-install-helper: cannot write %T/etc/systemd/user/cadro-agent.service: Is a directory\n"},
        fault_case{"enabling_the_units", fault::in_place_of, "etc/systemd/user/default.target.wants",
                   " --global enable cadro-agent.service hvxkeenframe.service failed: "},
        fault_case{"flushing_a_file_of_what_was_unpacked", fault::failing_call,
                   "fsync %T/apps/.Cadro.app.staging/Cadro.app/Contents/Info.plist",
                   "cadro-install-helper: cannot flush %T/apps/.Cadro.app.staging/Cadro.app/Contents/Info.plist to "
                   "disk: Input/output error\n"},
        fault_case{"flushing_a_folder_of_what_was_unpacked", fault::failing_call,
                   "fsync %T/apps/.Cadro.app.staging/HvxKeenframe.app/Contents/MacOS$",
                   "cadro-install-helper: cannot flush %T/apps/.Cadro.app.staging/HvxKeenframe.app/Contents/MacOS to "
                   "disk: Input/output error\n"},
        fault_case{"flushing_the_links_of_the_units", fault::failing_call,
                   "fsync %T/etc/systemd/system/multi-user.target.wants$",
                   "cadro-install-helper: cannot flush %T/etc/systemd/system/multi-user.target.wants to disk: "
                   "Input/output error\n"},
        fault_case{"the_program_table_for_either_suite", fault::failing_call, "rename %T/local/cadro/.programs.json",
                   "cadro-install-helper: cannot write %T/local/cadro/programs.json: Input/output error\n"},
        // The table stands renamed, but a cut could still bring the old one back.
        fault_case{"flushing_the_folder_of_the_program_table", fault::failing_call, "fsync %T/local/cadro$",
                   "cadro-install-helper: cannot write %T/local/cadro/programs.json: Input/output error\n"},
        fault_case{"exchanging_the_daemon", fault::failing_call,
                   "renameat2 %T/apps/.Cadro.app.staging/HvxKeenframe.app %T/apps/HvxKeenframe.app",
                   "cadro-install-helper: cannot put the new auto-framing daemon in its place "
                   "%T/apps/HvxKeenframe.app: Input/output error\n"},
        fault_case{"flushing_the_exchange_of_the_daemon", fault::failing_call, "fsync %T/apps$",
                   "cadro-install-helper: cannot flush %T/apps to disk: Input/output error\n"},
        fault_case{"exchanging_the_suite", fault::failing_call,
                   "renameat2 %T/apps/.Cadro.app.staging/Cadro.app %T/apps/Cadro.app",
                   "cadro-install-helper: cannot put the new suite in its place %T/apps/Cadro.app: Input/output "
                   "error\n"},
        // The staging folder's flushes: what was unpacked, the daemon's exchange, the suite's.
        fault_case{"flushing_the_exchange_of_the_suite", fault::failing_call, "fsync %T/apps/.Cadro.app.staging$",
                   "cadro-install-helper: cannot flush %T/apps/.Cadro.app.staging to disk: Input/output error\n", 3},
        fault_case{"the_program_table_for_the_new_suite", fault::failing_call, "rename %T/local/cadro/.programs.json",
                   "cadro-install-helper: cannot write %T/local/cadro/programs.json: Input/output error\n", 2}),
    [](auto const& info) { return std::string(info.param.name); });

// An installation that ended halfway (its helper killed) leaves a state
// that the next one's set-aside reads: what a run of this helper left in the
// staging folder goes, whatever it is, and what an earlier installer set
// aside is the last whole suite unless the program table vouches for the one
// that stands in its place. A next installation that fails then leaves that
// suite standing, whole, and nothing beside it.
TEST_F(installation, what_an_earlier_installation_left_halfway_is_read_as_the_suite_it_stood_for) {
  make_image("old");
  make_image("earlier");
  auto const image = make_failing_image("new");
  auto const put = [&](const std::string& version, const char* bundle, const std::string& as) {
    std::filesystem::create_directories((apps() / as).parent_path());
    std::filesystem::copy(staged(version) / bundle, apps() / as, std::filesystem::copy_options::recursive);
  };
  auto const half = [&](const char* bundle) {
    put("new", bundle, bundle);
    std::filesystem::remove_all(apps() / bundle / "Contents" / "MacOS");
  };
  struct row {
    const char* name;
    std::function<void()> left;
    const char* suite;   // the version that stands at the end
    const char* daemon;  // "" for none
  };
  for (auto const& r : std::vector<row>{
           {"the daemon set aside, the suite not yet (or put back first)",
            [&] {
              put("old", "Cadro.app", "Cadro.app");
              put("old", "HvxKeenframe.app", ".HvxKeenframe.app.previous");
            },
            "old", "old"},
           {"both set aside, the new ones half unpacked",
            [&] {
              put("old", "Cadro.app", ".Cadro.app.previous");
              put("old", "HvxKeenframe.app", ".HvxKeenframe.app.previous");
              half("Cadro.app");
              half("HvxKeenframe.app");
              older_installers_table(staged("old") / "Cadro.app");
            },
            "old", "old"},
           {"an earlier helper, which set aside only the suite, cut off: its daemon is the old one, whole",
            [&] {
              put("old", "Cadro.app", ".Cadro.app.previous");
              put("old", "HvxKeenframe.app", "HvxKeenframe.app");
              half("Cadro.app");
              older_installers_table(staged("old") / "Cadro.app");
            },
            "old", "old"},
           // The same state as the row above: the daemon is kept rather
           // than the old one of that row lost.
           {"no daemon before, one unpacked",
            [&] {
              put("old", "Cadro.app", ".Cadro.app.previous");
              put("new", "Cadro.app", "Cadro.app");
              put("new", "HvxKeenframe.app", "HvxKeenframe.app");
              older_installers_table(staged("old") / "Cadro.app");
            },
            "old", "new"},
           {"the old suite half removed once the new one stood, its daemon not yet",
            [&] {
              put("earlier", "Cadro.app", "Cadro.app");
              put("earlier", "HvxKeenframe.app", "HvxKeenframe.app");
              put("old", "HvxKeenframe.app", ".HvxKeenframe.app.previous");
              put("old", "Cadro.app", ".Cadro.app.replaced");
              std::filesystem::remove_all(apps() / ".Cadro.app.replaced" / "Contents" / "MacOS");
            },
            "earlier", "earlier"},
           {"a run of this helper cut off mid-unpack",
            [&] {
              put("old", "Cadro.app", "Cadro.app");
              put("old", "HvxKeenframe.app", "HvxKeenframe.app");
              put("new", "Cadro.app", ".Cadro.app.staging/Cadro.app");
              std::filesystem::remove_all(apps() / ".Cadro.app.staging" / "Cadro.app" / "Contents" / "MacOS");
            },
            "old", "old"},
           {"a run of this helper cut off once its suite stood, the replaced ones beside it",
            [&] {
              put("earlier", "Cadro.app", "Cadro.app");
              put("earlier", "HvxKeenframe.app", "HvxKeenframe.app");
              put("old", "Cadro.app", ".Cadro.app.staging/Cadro.app");
              put("old", "HvxKeenframe.app", ".Cadro.app.staging/HvxKeenframe.app");
            },
            "earlier", "earlier"},
           // Last: the one row with a program table.
           {"an earlier installer's success that could not remove the suite it replaced",
            [&] {
              ASSERT_EQ(install(make_image("earlier")).status, 0);
              put("old", "Cadro.app", ".Cadro.app.previous");
            },
            "earlier", "earlier"},
       }) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(apps());
    std::filesystem::create_directories(apps());
    std::filesystem::remove(local() / "cadro" / "programs.json");
    r.left();
    auto const run = install(image);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged(r.suite) / "Cadro.app"));
    if (*r.daemon) {
      EXPECT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged(r.daemon) / "HvxKeenframe.app"));
      EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
    } else {
      EXPECT_EQ(applications(), std::set<std::string>{"Cadro.app"});
    }
  }
}

// What stands at an earlier installer's aside comes back only over a table
// with hashes that are not those of the suite in its place, and only when it
// is a folder of the machine's, never a link: a table without hashes is this
// helper's own, written while a whole suite was exchanged into the place (a
// cut between its two writes), and the suite there stands. An update that
// then fails leaves that suite in its place, and the aside gone (a link's
// target untouched).
TEST_F(installation, an_aside_comes_back_only_as_a_folder_of_the_machines_over_a_table_with_other_hashes) {
  make_image("old");
  make_image("earlier");
  auto const failing = make_failing_image("failing");
  auto const aside = apps() / ".Cadro.app.previous";
  auto const elsewhere = root() / "elsewhere" / "Cadro.app";
  auto const without_hashes = [&] {
    nlohmann::json programs = nlohmann::json::object();
    for (auto const& row : kPrograms) programs[row.identifier] = {{"path", (apps() / "Cadro.app" / row.path).string()}};
    write_file(local() / "cadro" / "programs.json", nlohmann::json{{"programs", programs}}.dump(2));
  };
  struct row {
    const char* name;
    std::function<void()> table;
    std::function<void()> aside;
    std::string says;  // on standard output
  };
  auto const folder = [&] { std::filesystem::copy(staged("old") / "Cadro.app", aside, std::filesystem::copy_options::recursive); };
  auto const link = [&] {
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere.parent_path());
    std::filesystem::copy(staged("old") / "Cadro.app", elsewhere, std::filesystem::copy_options::recursive);
    std::filesystem::create_symlink(elsewhere, aside);
  };
  auto const other_hashes = [&] { older_installers_table(staged("earlier") / "Cadro.app"); };
  std::string const not_a_suite = "cadro-install-helper: what stands at " + aside.string() +
                                  " is no suite an earlier installation set aside: it goes\n";
  std::vector<row> rows{
      {"a folder over a table without hashes", without_hashes, folder,
       "cadro-install-helper: an earlier installation finished; the suite it replaced is removed\n"},
      {"a link over a table without hashes", without_hashes, link, not_a_suite},
      {"a link over a table with another suite's hashes", other_hashes, link, not_a_suite},
  };
  if (::geteuid() == 0) {
    rows.push_back({"another user's folder over a table with another suite's hashes", other_hashes,
                    [&] {
                      folder();
                      ASSERT_EQ(run_command("chown -R 65534:65534 '" + aside.string() + "'").status, 0);
                    },
                    not_a_suite});
  }
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(apps());
    ASSERT_EQ(install(make_image("current")).status, 0);
    r.table();
    r.aside();
    auto const run = install(failing);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(r.says), std::string::npos) << r.says << run.out;
    EXPECT_EQ(run.out.find("is put back"), std::string::npos) << run.out;
    struct stat st {};
    ASSERT_EQ(::lstat((apps() / "Cadro.app").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "no link in the suite's place";
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("current") / "Cadro.app"));
    EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
    if (std::filesystem::exists(elsewhere)) {
      EXPECT_EQ(bundle_tree(elsewhere), bundle_tree(staged("old") / "Cadro.app")) << "a link's target stays";
    }
  }
}

// A success whose leftover, the suite it replaced, cannot be removed (its
// removal or the rename before it failing): the new suite stands, and the
// next installation, which fails, still leaves that suite standing, whole,
// and the leftover gone.
TEST_F(installation, a_replaced_suite_that_cannot_be_removed_never_costs_the_suite_that_stands) {
  make_image("old");
  auto const earlier = make_image("earlier");
  auto const failing_later = make_image("new");
  auto const list = failing_later / "Contents" / "Resources" / "Applications" / "Cadro.sha256";
  write_file(list, read_file(list) + std::string(64, '0') + "  Cadro.app/Contents/Missing\n");
  struct row {
    const char* name;
    std::string match;  // the call that fails
    int error;
  };
  for (auto const& r : {row{"its removal", "old-only", EACCES},
                        row{"the rename for its removal", (apps() / ".Cadro.app.replaced").string(), EXDEV}}) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(apps());
    ASSERT_EQ(install(make_image("old")).status, 0);
    auto const done = install(earlier, failing(r.match, r.error));
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.out.find("cadro-install-helper: the new suite stands; the suite it replaces "), std::string::npos)
        << done.out;
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("earlier") / "Cadro.app"));

    auto const next = install(failing_later);
    EXPECT_EQ(next.status, 1) << next.out;
    EXPECT_NE(next.err.find("cadro-install-helper: the new suite is not whole; the suite it was to replace is put back"),
              std::string::npos)
        << next.err;
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("earlier") / "Cadro.app"));
    EXPECT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged("earlier") / "HvxKeenframe.app"));
    EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
  }
}

// Two install scripts at once on one suite (two installers, or one run by
// hand beside the updater's): the second waits at its set-aside until the
// first has ended, touching nothing meanwhile, so each installs its suite
// whole, the second last.
TEST_F(installation, a_second_installation_waits_until_the_first_has_ended) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const first = make_image("first");
  auto const second = make_image("second");
  auto const reached = root() / "reached";
  auto const release = root() / "release";
  // The first held amid its finish, its suite unpacked and checked.
  std::string const hold = "LD_PRELOAD='" + std::string(CADRO_CUT_PROBE_LIBRARY) +
                           "' CADRO_CUT_PROGRAM=cadro-install-helper CADRO_CUT_STEP=finish CADRO_CUT_MATCH='renameat2 " +
                           (staging() / "Cadro.app").string() + "' CADRO_CUT_AT=1 CADRO_CUT_HOW=hold CADRO_CUT_REACHED='" +
                           reached.string() + "' CADRO_CUT_RELEASE='" + release.string() + "'";
  script_run first_run{};
  script_run second_run{};
  std::thread first_thread;
  std::thread second_thread;
  released_and_joined const ended{{release}, {&first_thread, &second_thread}};
  first_thread = std::thread([&] { first_run = install(first, hold); });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(reached); }, std::chrono::seconds(60)));
  second_thread = std::thread([&] { second_run = install(second); });

  // The second waits for the lock, as the kernel tells.
  struct stat lock {};
  ASSERT_EQ(::stat((local() / "cadro" / "installation.lock").c_str(), &lock), 0);
  std::string const waiter = ":" + std::to_string(lock.st_ino) + " ";
  bool const waits = eventually(
      [&] {
        std::istringstream locks(read_file("/proc/locks"));
        for (std::string line; std::getline(locks, line);) {
          if (line.find("-> FLOCK") != std::string::npos && line.find(waiter) != std::string::npos) return true;
        }
        return false;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(waits);
  EXPECT_EQ(bundle_tree(staging() / "Cadro.app"), bundle_tree(staged("first") / "Cadro.app"))
      << "the first one's unpacking is as it left it";
  EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("old") / "Cadro.app"));

  ended.end();
  EXPECT_EQ(first_run.status, 0) << first_run.err;
  EXPECT_NE(first_run.out.find("cadro-install-helper: the new suite stands; the suite it replaces is removed\n"),
            std::string::npos)
      << first_run.out;
  EXPECT_EQ(second_run.status, 0) << second_run.err;
  EXPECT_NE(second_run.out.find("cadro-install-helper: another installation is at work on the suite: this one waits "
                                "for its end\n"),
            std::string::npos)
      << second_run.out;
  EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("second") / "Cadro.app"));
  EXPECT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged("second") / "HvxKeenframe.app"));
  EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
  auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"));
  auto const updater = apps() / "Cadro.app" / "Contents" / "MacOS" / "CadroUpdater";
  EXPECT_EQ(table["programs"]["com.harvenix.cadro.updater"]["sha256"], sha256sum_of(updater));
}

// Two install scripts started by one shell, in one process group, as
// "(sh -c "$a") & (sh -c "$b") & wait" starts them: two installations,
// one after the other, never one waiting for the other for ever nor both at
// work at once. Round after round both end, each with its suite installed
// whole in turn, and the last one's stands with nothing beside it.
TEST_F(installation, two_scripts_of_one_shell_end_one_after_the_other_round_after_round) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const script = [&](const std::string& version) {
    return generateShellScript(PathsContainer::make(make_image(version)), ParametersContainer::make({"--update"}));
  };
  std::string const a = script("a");
  std::string const b = script("b");
  auto const out = [&](const char* name) { return (root() / name).string(); };
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // timeout leads the process group of the shell, its two scripts and what
    // they leave, and ends them all should they hang.
    auto const both = run_command("A=" + quote_for_shell(a) + " B=" + quote_for_shell(b) +
                                  " timeout -s KILL 120 /bin/sh -c '(sh -c \"$A\" >" + out("a.out") + " 2>" +
                                  out("a.err") + "; echo $? >" + out("a.status") + ") & (sh -c \"$B\" >" + out("b.out") +
                                  " 2>" + out("b.err") + "; echo $? >" + out("b.status") + ") & wait'");
    ASSERT_EQ(both.status, 0) << "the shell did not end: " << read_file(out("a.out")) << read_file(out("b.out"));
    EXPECT_EQ(read_file(out("a.status")), "0\n") << read_file(out("a.err"));
    EXPECT_EQ(read_file(out("b.status")), "0\n") << read_file(out("b.err"));
    for (auto const* run : {"a.out", "b.out"}) {
      EXPECT_NE(read_file(out(run)).find("cadro-install-helper: the new suite stands; the suite it replaces is removed\n"),
                std::string::npos)
          << run << ": " << read_file(out(run));
    }
    bool const is_a = bundle_tree(apps() / "Cadro.app") == bundle_tree(staged("a") / "Cadro.app");
    bool const is_b = bundle_tree(apps() / "Cadro.app") == bundle_tree(staged("b") / "Cadro.app");
    EXPECT_TRUE(is_a || is_b);
    EXPECT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged(is_a ? "a" : "b") / "HvxKeenframe.app"));
    EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
    auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"));
    auto const updater = apps() / "Cadro.app" / "Contents" / "MacOS" / "CadroUpdater";
    EXPECT_EQ(table["programs"]["com.harvenix.cadro.updater"]["sha256"], sha256sum_of(updater));
    if (::testing::Test::HasFailure()) break;
  }
}

// The installer's own run of a script whose shell is killed while its
// finish is held before the suite's exchange (an administrator's kill, the
// OOM killer): the finish runs on, and the lock with it, so a second
// installation, held amid its unpacking should it get that far, waits until
// the first has ended, and then installs its own suite whole. The installer
// waits for the steps as well, and reports what they did: the new suite
// stands.
TEST_F(installation, a_shell_killed_amid_its_finish_leaves_the_lock_to_its_steps_and_the_installer_waits_for_them) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const first = make_image("first");
  auto const second = make_image("second");
  auto const reached = root() / "reached";
  auto const release = root() / "release";
  auto const second_reached = root() / "second-reached";
  auto const second_release = root() / "second-release";
  // The first held amid its finish, its suite unpacked and checked; the
  // probe's variables set by the script itself, for its steps.
  std::string const exports =
      "export " + holding("cadro-install-helper", "finish", "renameat2 " + (staging() / "Cadro.app").string(), reached,
                          release) + "\n";
  auto const paths = PathsContainer::make(first);
  std::string const script = exports + generateShellScript(paths, ParametersContainer::make({"--update"}));
  installer_log_capture capture(root() / "logs");
  std::atomic<bool> first_ended{false};
  bool first_success = false;
  script_run second_run{};
  std::thread first_thread;
  std::thread second_thread;
  released_and_joined const ended{{release, second_release}, {&first_thread, &second_thread}};
  first_thread = std::thread([&] {
    first_success = runRootScript(script, paths.resourcePath);
    first_ended = true;
  });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(reached); }, std::chrono::seconds(60)));

  // Only the shell that runs the script's lines is killed.
  pid_t shell = 0;
  std::string const command = std::string("/bin/sh") + '\0' + "-c" + '\0' + script + '\0';
  for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
    auto const name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos && read_file(entry.path() / "cmdline") == command) {
      shell = std::stoi(name);
    }
  }
  ASSERT_GT(shell, 0);
  ASSERT_EQ(::kill(shell, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(shell)); }))
      << "the installer has seen its shell end";

  // The second, held amid its unpacking should it start it.
  second_thread = std::thread([&] {
    second_run = install(second, holding("tar", "", "open Cadro.app/", second_reached, second_release, 3));
  });
  ASSERT_TRUE(eventually([&] { return lock_waited_for() || std::filesystem::exists(second_reached); },
                         std::chrono::seconds(60)));
  EXPECT_TRUE(lock_waited_for()) << "the second waits for the first's lock";
  EXPECT_FALSE(std::filesystem::exists(second_reached)) << "the second unpacks while the first's finish runs";
  EXPECT_EQ(bundle_tree(staging() / "Cadro.app"), bundle_tree(staged("first") / "Cadro.app"))
      << "the first one's unpacking is as it left it";
  EXPECT_FALSE(first_ended) << "the installer ended while its finish ran";

  write_file(release, "");
  first_thread.join();
  EXPECT_TRUE(first_success);
  auto const messages = capture.messages();
  EXPECT_TRUE(contains(messages, "InstallingViewController the script's shell ended by signal 9: its steps ran on, and "
                                 "have ended"));
  EXPECT_TRUE(contains(messages, "InstallingViewController script success"));
  EXPECT_TRUE(contains(messages, "cadro-install-helper: the new suite stands; the suite it replaces is removed"));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(second_reached); }, std::chrono::seconds(60)));
  ended.end();
  EXPECT_EQ(second_run.status, 0) << second_run.err;
  EXPECT_NE(second_run.out.find("cadro-install-helper: another installation is at work on the suite: this one waits "
                                "for its end\n"),
            std::string::npos)
      << second_run.out;
  expect_the_suite_of("second");
}

// Two install scripts that one shell starts, however it starts them (files
// run by a shell, bash's -c, a file run by a shell that a shell runs, one
// after the other in the shell itself): two installations, each with its
// own staging folder, the second waiting for the first. Both end, each
// having installed its suite whole in turn.
TEST_F(installation, two_scripts_of_one_shell_are_two_installations_however_they_are_started) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  for (auto const* version : {"a", "b"}) {
    write_file(root() / (std::string(version) + ".sh"),
               generateShellScript(PathsContainer::make(make_image(version)), ParametersContainer::make({"--update"})) +
                   "\n");
  }
  auto const out = [&](const std::string& name) { return quote_for_shell((root() / name).string()); };
  // A script run with its output and status in files of its name.
  auto const run = [&](const std::string& name, const std::string& launch) {
    return launch + " >" + out(name + ".out") + " 2>" + out(name + ".err") + "; echo $? >" + out(name + ".status");
  };
  struct form {
    const char* name;
    std::string driver;  // run by sh with the two scripts' files as $1 and $2
  };
  std::vector<form> const forms{
      {"files run by one shell", "(" + run("a", "sh \"$1\"") + ") & (" + run("b", "sh \"$2\"") + ") & wait\n"},
      {"bash -c", "(" + run("a", "bash -c \"$(cat \"$1\")\"") + ") & (" + run("b", "bash -c \"$(cat \"$2\")\"") +
                      ") & wait\n"},
      {"files run by a shell that a shell runs",
       "(" + run("a", "sh -c 'sh \"$0\"' \"$1\"") + ") & (" + run("b", "sh -c 'sh \"$0\"' \"$2\"") + ") & wait\n"},
      {"one after the other by the shell itself", run("a", ". \"$1\"") + "\n" + run("b", ". \"$2\"") + "\n"},
  };
  for (auto const& f : forms) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(f.name) + ", round " + std::to_string(round));
      for (auto const* name : {"a.status", "b.status", "a.out", "b.out"}) std::filesystem::remove(root() / name);
      write_file(root() / "driver.sh", f.driver);
      auto const both = run_command("cd " + out("") + " && timeout -s KILL 120 sh driver.sh " + out("a.sh") + " " +
                                    out("b.sh"));
      ASSERT_EQ(both.status, 0) << "the shell did not end: " << read_file(root() / "a.out") << read_file(root() / "b.out");
      for (auto const* name : {"a", "b"}) {
        std::string const run_name = name;
        EXPECT_EQ(read_file(root() / (run_name + ".status")), "0\n") << read_file(root() / (run_name + ".err"));
        EXPECT_NE(read_file(root() / (run_name + ".out"))
                      .find("cadro-install-helper: the new suite stands; the suite it replaces is removed\n"),
                  std::string::npos)
            << name << ": " << read_file(root() / (run_name + ".out")) << read_file(root() / (run_name + ".err"));
      }
      bool const is_a = bundle_tree(apps() / "Cadro.app") == bundle_tree(staged("a") / "Cadro.app");
      expect_the_suite_of(is_a ? "a" : "b");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A script whose post-install script never runs its finish leaves its
// keeper waiting for its shell; when that shell goes on to a second script,
// the second's set-aside, run by the same shell, tells the keeper that the
// first's lines are over (a shell runs one script at a time), and installs,
// instead of waiting for ever for a shell that waits for it.
TEST_F(installation, a_script_ended_without_its_finish_leaves_the_lock_to_the_next_script_of_its_shell) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const first = make_image("a");
  write_script(first / "Contents" / "Resources" / "application-scripts" / "postinstall", "exit 3");
  for (auto const& [version, image] : {std::pair{"a", first}, std::pair{"b", make_image("b")}}) {
    write_file(root() / (std::string(version) + ".sh"),
               generateShellScript(PathsContainer::make(image), ParametersContainer::make({"--update"})) + "\n");
  }
  auto const out = [&](const std::string& name) { return quote_for_shell((root() / name).string()); };
  write_file(root() / "driver.sh", ". \"$1\" >" + out("a.out") + " 2>" + out("a.err") + "; echo $? >" + out("a.status") +
                                       "\n. \"$2\" >" + out("b.out") + " 2>" + out("b.err") + "; echo $? >" +
                                       out("b.status") + "\n");
  auto const both =
      run_command("cd " + out("") + " && timeout -s KILL 120 sh driver.sh " + out("a.sh") + " " + out("b.sh"));
  ASSERT_EQ(both.status, 0) << "the shell did not end: " << read_file(root() / "b.out") << read_file(root() / "b.err");
  EXPECT_EQ(read_file(root() / "a.status"), "3\n") << read_file(root() / "a.err");
  EXPECT_EQ(read_file(root() / "b.status"), "0\n") << read_file(root() / "b.err");
  expect_the_suite_of("b");
}

// The lock decides which script works on the suite, and what it records
// decides whose it is: a lock file of root's that is not the machine's own
// lock (a link, one that others may write) is refused, and so is one that
// others may read, which a user could hold for as long as they like (flock
// needs only a descriptor for reading): the installation fails at once and
// says why, and the suite that stands stays as it was. (Another user's lock
// goes with the data folder's readying: see the next test.)
TEST_F(installation, a_lock_that_is_not_the_machines_own_is_refused) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const image = make_image("new");
  auto const lock = local() / "cadro" / "installation.lock";
  pid_t holder = 0;  // the process group of another user's hold on the lock
  struct row {
    const char* name;
    std::function<void()> make;
    std::string says;
  };
  std::vector<row> rows{
      {"a link to a file",
       [&] {
         write_file(root() / "elsewhere", "");
         std::filesystem::create_symlink(root() / "elsewhere", lock);
       },
       "cadro-install-helper: cannot open the installation's lock " + lock.string() +
           ": Too many levels of symbolic links\n"},
      {"a file that others may write",
       [&] {
         write_file(lock, "");
         ::chmod(lock.c_str(), 0666);
       },
       "cadro-install-helper: the installation's lock " + lock.string() + " is refused: others may write it\n"},
      {"a file that others may read",
       [&] {
         write_file(lock, "");
         ::chmod(lock.c_str(), 0644);
         if (::geteuid() != 0) return;
         // Held by a user who may only read it, for a while, in a process
         // group of its own: an installation that took such a lock would
         // wait for that user.
         for (auto const& folder : {root(), local(), local() / "cadro"}) ::chmod(folder.c_str(), 0755);
         auto const group = root() / "holder";
         run_command("sh -c 'echo $$ >" + group.string() +
                     "; exec setsid setpriv --reuid=65534 --regid=65534 --clear-groups flock -x " + lock.string() +
                     " sleep 20' >/dev/null 2>&1 &");
         ASSERT_TRUE(eventually([&] { return lock_held() && read_file(group).find('\n') != std::string::npos; },
                                std::chrono::seconds(30)));
         holder = std::stoi(read_file(group));
       },
       "cadro-install-helper: the installation's lock " + lock.string() + " is refused: others may read it\n"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(lock);
    r.make();
    auto const before = machine();
    auto const run = install(image);
    if (holder > 0) ::kill(-holder, SIGKILL);
    holder = 0;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << r.says << run.err;
    EXPECT_EQ(machine(), before);
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("old") / "Cadro.app"));
  }
}

// What another user put in the suite's data folder, in a folder below it or
// in the place of one, as an older installation that left them writable by
// everyone allowed: the administrator's folder or policy, a FIFO at the
// policy or at the installation's lock, a file at the lock, the setup and
// settings folders, a link at the program table. A first installation that
// declines usage data (its analytics-off step reads and writes the policy)
// ends with the suite whole and removes each of them, saying so; nothing of
// the user's is left in the data folder, none of it was opened or followed
// (the user's own folder elsewhere stays as it was), the policy is root's
// with usage data off alone, and the next installation takes the lock. What
// stands there of root's and is no file is never opened blocking: a FIFO at
// the lock goes and the lock is made anew, one at the policy is refused by
// its step, said, and the installation goes on.
TEST_F(installation, what_another_user_put_in_the_data_folder_goes_unopened_and_installations_go_on) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  constexpr uid_t nobody = 65534;
  auto const image = make_image("new");
  auto const first_installation =
      generateShellScript(PathsContainer::make(image), ParametersContainer::make({}));
  ASSERT_NE(first_installation.find("analytics-scripts"), std::string::npos);
  auto const data = local() / "cadro";
  auto const admin = data / "Administration";
  auto const policy = admin / "admin-policy.json";
  auto const lock = data / "installation.lock";
  auto const users = root() / "users-own";  // the user's folder outside the data folder
  auto const victim = root() / "victim";    // root's, named by the links of the deep trees
  constexpr int kDeepTree = 2000;
  auto const theirs = [&](const std::filesystem::path& entry) {
    ASSERT_EQ(run_command("chown -hR 65534:65534 '" + entry.string() + "'").status, 0);
  };
  auto const fifo = [&](const std::filesystem::path& at, bool users_fifo) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
    if (users_fifo) theirs(at);
  };
  auto const said = [](const std::string& line) { return "cadro-install-helper: " + line + "\n"; };
  auto const removed = [&](const std::string& kind, const std::filesystem::path& entry, const std::string& what) {
    return said("uid 65534's " + kind + " " + entry.string() + " in " + what +
                " is removed: no one but its owner may put anything there");
  };
  auto const in_place = [&](const std::string& kind, const std::string& what, const std::filesystem::path& entry) {
    return said("uid 65534's " + kind + " stood in place of " + what + " " + entry.string() + ": it is removed");
  };
  auto const loose_admin = said("others could write the administrator's folder " + admin.string() +
                                ": now only its owner may");
  struct row {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> says;    // on standard output
    std::string complains = {};       // on standard error
    bool roots_fifo_stays = false;    // at the policy: refused by the step, left to the administrator
  };
  std::vector<row> const rows{
      {"the user's folder at Administration, with a policy",
       [&] {
         write_file(policy, "{\"analytics\": true, \"autostart\": false}");
         theirs(admin);
       },
       {in_place("folder", "the administrator's folder", admin)}},
      {"the user's link at Administration to a folder of theirs",
       [&] {
         std::filesystem::create_symlink(users, admin);
         theirs(admin);
       },
       {in_place("link", "the administrator's folder", admin)}},
      {"the user's FIFO at the policy in root's folder others may write",
       [&] {
         std::filesystem::create_directories(admin);
         ::chmod(admin.c_str(), 0777);
         fifo(policy, true);
       },
       {loose_admin, removed("FIFO", policy, "the administrator's folder")}},
      {"the user's policy in root's folder others may write",
       [&] {
         write_file(policy, "{\"analytics\": true, \"autostart\": false}");
         ::chmod(admin.c_str(), 0777);
         theirs(policy);
       },
       {loose_admin, removed("file", policy, "the administrator's folder")}},
      {"the user's FIFO at the lock", [&] { fifo(lock, true); }, {removed("FIFO", lock, "the suite's data folder")}},
      {"the user's file at the lock",
       [&] {
         write_file(lock, "");
         ::chmod(lock.c_str(), 0600);
         theirs(lock);
       },
       {removed("file", lock, "the suite's data folder")}},
      {"the user's setup and settings folders",
       [&] {
         write_file(data / "Setup" / "setup-settings", "theirs");
         write_file(data / "Settings" / "settings.json", "{\"theirs\": true}");
         theirs(data / "Setup");
         theirs(data / "Settings");
       },
       {in_place("folder", "the setup folder", data / "Setup"),
        in_place("folder", "the settings folder", data / "Settings")}},
      {"the user's link at the program table",
       [&] {
         std::filesystem::create_symlink(users / "programs.json", data / "programs.json");
         theirs(data / "programs.json");
       },
       {removed("link", data / "programs.json", "the suite's data folder")}},
      {"root's FIFO at the lock",
       [&] { fifo(lock, false); },
       {said("a FIFO of uid 0 stood in place of the installation's lock " + lock.string() +
             ": it is removed and the lock made anew")}},
      {"root's FIFO at the policy",
       [&] {
         std::filesystem::create_directories(admin);
         fifo(policy, false);
       },
       {},
       said(policy.string() + " is not read: it is a FIFO"),
       true},
      // Trees thousands of folders deep go in the one installation, whatever their depth.
      {"the user's tree 2000 folders deep in the data folder",
       [&] { hvx::testing::plant_deep_tree(data / "theirs", kDeepTree, nobody, victim); },
       {removed("folder", data / "theirs", "the suite's data folder")}},
      {"the user's tree 2000 folders deep at Administration",
       [&] { hvx::testing::plant_deep_tree(admin, kDeepTree, nobody, victim); },
       {in_place("folder", "the administrator's folder", admin)}},
      {"the user's tree 2000 folders deep below root's folder at Setup",
       [&] { hvx::testing::plant_deep_tree(data / "Setup" / "theirs", kDeepTree, nobody, victim); },
       {removed("folder", data / "Setup" / "theirs", "the setup folder")}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto const* folder : {"apps", "local", "xdg", "etc"}) std::filesystem::remove_all(root() / folder);
    std::filesystem::remove_all(users);
    write_file(victim, "root's\n");
    write_file(users / "programs.json", "{\"programs\": {}}");
    write_file(users / "admin-policy.json", "{\"autostart\": false}");
    theirs(users);
    std::filesystem::create_directories(data);
    r.plant();
    ::chmod(data.c_str(), 0777);
    auto const users_before = bundle_tree(users);
    // Run as the installer runs it; should a step wait on a FIFO, the FIFOs
    // are opened for writing once, so that it goes on and the case ends.
    script_run run{};
    std::atomic<bool> ended{false};
    std::thread script([&] {
      run = run_script(first_installation);
      ended = true;
    });
    bool const in_time = eventually([&] { return ended.load(); }, std::chrono::seconds(60));
    for (auto const& at : {policy, lock}) {
      int const writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    script.join();
    EXPECT_TRUE(in_time) << "a step waits on what stands in the data folder";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (auto const& line : r.says) EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    if (!r.complains.empty()) {
      EXPECT_NE(run.err.find(r.complains), std::string::npos) << r.complains << run.err;
    }
    expect_the_suite_of("new");
    EXPECT_EQ(bundle_tree(users), users_before) << "nothing of root's went into the user's folder";
    struct stat st {};
    for (std::filesystem::recursive_directory_iterator it(data), end; it != end; ++it) {
      ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
      EXPECT_NE(st.st_uid, nobody) << it->path();
      EXPECT_FALSE(S_ISLNK(st.st_mode)) << it->path();
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << it->path();
      }
      if (S_ISFIFO(st.st_mode) && !(r.roots_fifo_stays && it->path() == policy)) ADD_FAILURE() << it->path();
    }
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(victim), "root's\n");
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the hard links of the user's trees went with them";
    if (!r.roots_fifo_stays) {
      ASSERT_EQ(::lstat(policy.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(nlohmann::json::parse(read_file(policy), nullptr, false), nlohmann::json({{"analytics", false}}))
          << "none of the user's policy is kept";
    }
    // The lock is the next installation's to take.
    auto const next = install(image);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    expect_the_suite_of("new");
  }
}

// Only the installation's own processes hold it: a process of another user
// that carries an installation's name (one it guessed, or read somewhere)
// holds nothing, nor does a program with the set-user-id bit that such a
// user runs with the name. The first installation's name is a fixed word
// here, so that the other user's process carries it from before the script
// starts; each installation then ends, the second within a minute.
TEST_F(installation, a_carrier_of_another_user_holds_no_installation) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const first = make_image("first");
  auto const second = make_image("second");
  for (auto const& folder : {root(), local(), local() / "cadro"}) ::chmod(folder.c_str(), 0755);
  auto const setuid_sleep = root() / "setuid-sleep";
  std::filesystem::copy_file("/bin/sleep", setuid_sleep);
  ASSERT_EQ(::chmod(setuid_sleep.c_str(), 04755), 0);
  std::string const name = "a-word-anyone-can-guess-4242";
  struct row {
    const char* name;
    std::string carrier;  // run as nobody with the name in its environment
  };
  for (auto const& r : {row{"a process of another user", "sleep 600"},
                        row{"a set-user-id program that another user runs", setuid_sleep.string() + " 600"}}) {
    SCOPED_TRACE(r.name);
    ended_as_nobody carriers;
    carriers.groups.push_back(started_as_nobody("env " + std::string(kInstallationVariable) + "=" + name + " " +
                                                r.carrier));
    ASSERT_TRUE(eventually([&] {
      bool carried = false;
      for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        carried = carried || read_file(entry.path() / "environ").find(std::string(kInstallationVariable) + "=" + name) !=
                                 std::string::npos;
      }
      return carried;
    })) << "the other user's process carries the name";

    auto script = update_script(first);
    ASSERT_EQ(script.rfind(kInstallationLine, 0), 0u);
    script.replace(0, std::strlen(kInstallationLine), "export " + std::string(kInstallationVariable) + "=" + name);
    auto const first_run = run_script(script);
    EXPECT_EQ(first_run.status, 0) << first_run.err;
    expect_the_suite_of("first");

    script_run second_run{};
    EXPECT_TRUE(ends_within_a_minute(second, second_run, carriers))
        << "the second installation waits for the first, held by the other user's process";
    EXPECT_EQ(second_run.status, 0) << second_run.err;
    expect_the_suite_of("second");
    if (::testing::Test::HasFailure()) break;
  }
}

// A user who reads whatever an unprivileged user may read (every process's
// command line, the environment of the user's own processes, every file of
// the machine that others may read, the installer's log among them) and
// starts a process carrying each installation name found there, as long as
// the installations run: no file or command line holds the name of an
// installation held amid its finish, the installer's run of its script ends
// once released, and a second installation then ends too, each within
// seconds, the second's suite whole.
TEST_F(installation, a_user_who_carries_every_name_that_others_may_read_holds_nothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const first = make_image("first");
  auto const second = make_image("second");
  // The tree as open as the machine's folders are: others may read what
  // they could read there.
  for (auto const& folder : {root(), local(), local() / "cadro"}) ::chmod(folder.c_str(), 0755);
  auto const own = root() / "intruder";
  std::filesystem::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  write_file(own / "carry.py", R"py(import os, re, subprocess, sys
tree, passes = sys.argv[1], sys.argv[2]
named = re.compile(rb"CADRO_INSTALLATION=([^\s;'\"\x00]+)")
carried, n = set(), 0
while True:
    texts = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        for what in ("cmdline", "environ"):
            try:
                texts.append((pid, open("/proc/%s/%s" % (pid, what), "rb").read()))
            except OSError:
                pass
    for folder, _, files in os.walk(tree):
        for name in files:
            try:
                texts.append((None, open(os.path.join(folder, name), "rb").read(1 << 20)))
            except OSError:
                pass
    for pid, text in texts:
        for found in named.finditer(text):
            name = found.group(1).decode(errors="replace")
            if pid:
                name = name.replace("$$", pid)
            if name not in carried:
                carried.add(name)
                subprocess.Popen(["/bin/sleep", "600"], env={"CADRO_INSTALLATION": name})
    n += 1
    with open(passes + ".new", "w") as out:
        out.write("%d\n" % n)
    os.rename(passes + ".new", passes)
)py");
  auto const passes = own / "passes";
  ended_as_nobody intruder;
  intruder.groups.push_back(
      started_as_nobody("/usr/bin/python3 " + (own / "carry.py").string() + " " + root().string() + " " + passes.string()));
  auto const passes_now = [&] {
    auto const text = read_file(passes);
    return text.empty() ? 0 : std::stoi(text);
  };
  ASSERT_TRUE(eventually([&] { return passes_now() > 0; }, std::chrono::seconds(60)));

  // The first, through the installer's own run of its script, held amid its
  // finish; its log is a file of the tree that others may read.
  auto const reached = root() / "reached";
  auto const release = root() / "release";
  auto const paths = PathsContainer::make(first);
  std::string const script =
      "export " + holding("cadro-install-helper", "finish", "renameat2 " + (staging() / "Cadro.app").string(), reached,
                          release) + "\n" + generateShellScript(paths, ParametersContainer::make({"--update"}));
  installer_log_capture capture(root() / "logs");
  std::atomic<bool> first_ended{false};
  bool first_success = false;
  std::thread first_thread;
  released_and_joined const ended{{release}, {&first_thread}};
  first_thread = std::thread([&] {
    first_success = runRootScript(script, paths.resourcePath);
    first_ended = true;
  });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(reached); }, std::chrono::seconds(60)));
  // The user has looked at everything twice while the installation runs.
  int const looked = passes_now();
  ASSERT_TRUE(eventually([&] { return passes_now() >= looked + 2; }, std::chrono::seconds(60)));

  // The name, as the installation's own processes carry it (those that the
  // probe's variables for this test's gate tell from other tests').
  std::string name;
  auto const value = [](const std::string& environment, const std::string& variable) {
    auto const at = environment.find('\0' + variable + "=");
    if (at == std::string::npos) return std::string();
    auto const begin = at + variable.size() + 2;
    return environment.substr(begin, environment.find('\0', begin) - begin);
  };
  for (auto const& process : std::filesystem::directory_iterator("/proc")) {
    auto const environment = '\0' + read_file(process.path() / "environ");
    if (value(environment, "CADRO_CUT_REACHED") == reached.string()) name = value(environment, kInstallationVariable);
    if (!name.empty()) break;
  }
  ASSERT_FALSE(name.empty()) << "no process of the installation carries its name";
  // Looked for as the user: the name reaches grep on its standard input,
  // from this process's environment, so that no command line holds it.
  ::setenv("LOOKED_FOR", name.c_str(), 1);
  auto const readable = run_command(
      "printf '%s\\n' \"$LOOKED_FOR\" | env -u LOOKED_FOR setpriv --reuid=65534 --regid=65534 --clear-groups grep -rlsF "
      "-f - " + quote_for_shell(root().string()) + " " + quote_for_shell(root().string() + ".temp") +
      " /proc/[0-9]*/cmdline /proc/[0-9]*/environ");
  // Nor does a file of root's (the lock's record, the staging folder's mark).
  auto const any_file = run_command("printf '%s\\n' \"$LOOKED_FOR\" | grep -rlsF -f - " + quote_for_shell(root().string()) +
                                    " " + quote_for_shell(root().string() + ".temp"));
  ::unsetenv("LOOKED_FOR");
  EXPECT_EQ(readable.output, "") << "what others may read holds the installation's name " << name;
  EXPECT_EQ(any_file.output, "") << "a file holds the installation's name " << name;
  EXPECT_NE(read_file(lock_file()).find("live "), std::string::npos) << "the lock's record stands";

  write_file(release, "");
  EXPECT_TRUE(eventually([&] { return first_ended.load(); }, std::chrono::seconds(60)))
      << "the installer waits for the first installation, held by the user's process";
  script_run second_run{};
  EXPECT_TRUE(ends_within_a_minute(second, second_run, intruder))
      << "the second installation waits for the first, held by the user's process";
  ended.end();
  EXPECT_TRUE(first_success);
  EXPECT_TRUE(contains(capture.messages(), "cadro-install-helper: the new suite stands; the suite it replaces is removed"));
  EXPECT_EQ(second_run.status, 0) << second_run.err;
  expect_the_suite_of("second");
}

// The suite's data folder holds the program table and the installation's
// lock: only its owner may change it, whatever mask the installation was
// started with. A first installation under a loose mask (the install script
// and the helper set their own; the helper's alone where a script sets none)
// leaves it, and every other folder and file it makes, writable by the
// owner alone; a data folder that others may write, as earlier helpers made
// it under such a mask, is mended by the next installation; another user's
// is refused, and nothing is installed.
TEST_F(installation, the_data_folder_and_its_files_are_the_owners_alone_whatever_the_mask) {
  auto const image = make_image("new");
  auto const data = local() / "cadro";
  auto script_without_a_mask = update_script(image);
  script_without_a_mask.replace(0, std::strlen(kInstallationLine),
                                "export " + std::string(kInstallationVariable) + "=$(cat /proc/sys/kernel/random/uuid)-$$");
  std::string const mended = "cadro-install-helper: others could write the suite's data folder " + data.string() +
                             ": now only its owner may\n";
  struct row {
    const char* name;
    std::string mask;
    std::function<void()> before;
    std::string script;
    int status;
    std::string says;  // on standard output with a success, on standard error with a failure
  };
  std::vector<row> rows{
      {"a first installation under umask 002", "002", {}, update_script(image), 0, ""},
      {"a first installation under umask 000", "000", {}, update_script(image), 0, ""},
      {"a script that sets no mask, under umask 000", "000", {}, script_without_a_mask, 0, ""},
      {"a first installation under umask 077", "077", {}, update_script(image), 0, ""},
      {"a script that sets no mask, under umask 077", "077", {}, script_without_a_mask, 0, ""},
      {"a data folder that others may write",
       "000",
       [&] {
         std::filesystem::create_directories(data);
         ::chmod(data.c_str(), 0777);
       },
       update_script(image), 0, mended},
  };
  if (::geteuid() == 0) {
    rows.push_back({"another user's data folder",
                    "022",
                    [&] {
                      std::filesystem::create_directories(data);
                      ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
                    },
                    update_script(image), 1,
                    "cadro-install-helper: the suite's data folder " + data.string() +
                        " is refused: it belongs to uid 65534, not to uid 0\n"});
  }
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto const* folder : {"apps", "local", "xdg", "etc"}) std::filesystem::remove_all(root() / folder);
    if (r.before) r.before();
    auto const before = machine();
    auto const run = run_script(r.script, "", r.mask);
    EXPECT_EQ(run.status, r.status) << run.out << run.err;
    if (r.status != 0) {
      EXPECT_NE(run.err.find(r.says), std::string::npos) << r.says << run.err;
      EXPECT_EQ(machine(), before) << "nothing is installed";
      continue;
    }
    EXPECT_NE(run.out.find(r.says), std::string::npos) << r.says << run.out;
    expect_the_suite_of("new");
    struct stat st {};
    ASSERT_EQ(::lstat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0755u) << data;
    // What others read (the program table, the deployment files, the
    // autostart entry, the units) stays readable, whatever the mask.
    for (auto const& [file, mode] :
         {std::pair{data / "programs.json", 0644u}, std::pair{lock_file(), 0600u},
          std::pair{local() / "cadro-deployment" / "service.json", 0644u},
          std::pair{root() / "xdg" / "autostart" / kAutostartEntry, 0644u},
          std::pair{root() / "etc" / "systemd" / "system" / "cadro-updater.service", 0644u},
          std::pair{root() / "etc" / "systemd" / "system" / "multi-user.target.wants", 0755u},
          std::pair{apps() / "Cadro.app", 0755u}}) {
      ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 07777, mode) << file;
    }
    for (auto const* folder : {"apps", "local", "xdg", "etc"}) {
      std::error_code ec;
      for (std::filesystem::recursive_directory_iterator it(root() / folder, ec), end; !ec && it != end;
           it.increment(ec)) {
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        if (S_ISLNK(st.st_mode)) continue;
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << it->path() << " " << std::oct << (st.st_mode & 07777);
      }
    }
  }
}

// What root's programs write in the data folder goes only where they mean it
// to, after a data folder that an older installation (or an updater started
// by hand) left writable by everyone, with what another user put there: a
// link in place of the updater's log (to a file of root's, or to nothing),
// or a folder of theirs in place of the log folder, and their links in the
// updates and crash folders. The installation takes others' write access off
// every folder the data folder holds and removes what another user put in
// them or in their places, saying which; a user's own crash dump stays. The
// updater started afterwards logs into a file of root's own, and every file
// the links named stays as it was.
TEST_F(installation, after_a_data_folder_others_could_write_the_updater_logs_only_into_a_file_of_its_own) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  constexpr uid_t nobody = 65534;
  auto const data = local() / "cadro";
  auto const logs = data / "CadroUpdaterLogs";
  auto const victim = root() / "root-file";
  auto const nowhere = root() / "nowhere";
  auto const dump = data / "Dumps" / "crashpad_database" / "pending" / "users.dmp";
  auto const plant_link = [](const std::filesystem::path& link, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
  };
  auto const said = [](const std::string& line) { return "cadro-install-helper: " + line + "\n"; };
  auto const left_open = [&] {
    for (auto const& folder : {logs, data / "Updates", data / "Dumps" / "sentry_events", dump.parent_path()}) {
      std::filesystem::create_directories(folder);
    }
    write_file(dump, "MDMP");
    ASSERT_EQ(::chown(dump.c_str(), nobody, nobody), 0);
    plant_link(data / "Updates" / "CadroInstaller.tar", victim);
    plant_link(data / "Dumps" / "sentry_events" / "CadroUpdater", victim.parent_path());
    for (auto it = std::filesystem::recursive_directory_iterator(data); it != std::filesystem::recursive_directory_iterator();
         ++it) {
      if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0777);
    }
    ::chmod(data.c_str(), 0777);
  };
  std::string const mended_data = said("others could write the suite's data folder " + data.string() +
                                       ": now only its owner may");
  std::string const mended_logs =
      said("others could write the updater's log folder " + logs.string() + ": now only its owner may");
  auto const removed = [&](const std::filesystem::path& entry, const std::string& what) {
    return said("uid 65534's link " + entry.string() + " in " + what +
                " is removed: no one but its owner may put anything there");
  };
  struct row {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> says;
  };
  std::vector<row> const rows{
      {"a link to a file of root's in place of the log",
       [&] { plant_link(logs / "CadroUpdaterLogs.log", victim); },
       {mended_data, mended_logs, removed(logs / "CadroUpdaterLogs.log", "the updater's log folder")}},
      {"a link to nothing in place of the log",
       [&] { plant_link(logs / "CadroUpdaterLogs.log", nowhere); },
       {mended_data, mended_logs, removed(logs / "CadroUpdaterLogs.log", "the updater's log folder")}},
      {"a folder of the user's in place of the log folder",
       [&] {
         plant_link(logs / "CadroUpdaterLogs.log", victim);
         ASSERT_EQ(::chown(logs.c_str(), nobody, nobody), 0);
       },
       {mended_data, said("uid 65534's folder stood in place of the updater's log folder " + logs.string() +
                          ": it is removed")}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto const* folder : {"apps", "local", "xdg", "etc"}) std::filesystem::remove_all(root() / folder);
    write_file(victim, "root's own\n");
    ::chmod(victim.c_str(), 0600);
    left_open();
    r.plant();
    auto const run = install(make_image("new"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (auto const& line : r.says) EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    for (auto const& line : {removed(data / "Updates" / "CadroInstaller.tar", "the updates folder"),
                             removed(data / "Dumps" / "sentry_events" / "CadroUpdater", "the crash dumps folder")}) {
      EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    expect_the_suite_of("new");
    {
      hvx::testing::test_process updater({CADRO_UPDATER_PROGRAM}, root() / "updater.out");
      EXPECT_TRUE(eventually([&] {
        for (auto const& line : hvx::testing::log_messages(logs / "CadroUpdaterLogs.log")) {
          if (line.rfind("Cadro App version: ", 0) == 0) return true;
        }
        return false;
      })) << hvx::testing::read_file(root() / "updater.out");
    }
    EXPECT_EQ(read_file(victim), "root's own\n");
    struct stat st {};
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(::lstat(nowhere.c_str(), &st), 0) << "nothing is made where a link to nothing led";
    auto const log = logs / "CadroUpdaterLogs.log";
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(::lstat(dump.c_str(), &st), 0) << "the user's own crash dump stays";
    EXPECT_EQ(st.st_uid, nobody);
    for (std::filesystem::recursive_directory_iterator it(data), end; it != end; ++it) {
      ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << it->path() << " " << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, 0u) << it->path();
      }
      if (S_ISLNK(st.st_mode)) ADD_FAILURE() << "a link stands in the data folder: " << it->path();
    }
  }
}

// finish installs only what this script unpacked into the staging folder
// its own set-aside made, and only the files that the payload's list names.
// A set-aside that cannot clear what an earlier run left there (the suite
// that run's exchange replaced, or that run's own unpacking) fails, tar
// unpacks over the leftover all the same, and finish then refuses it, saying
// why; an archive with a file its list does not name is refused too. Either
// way nothing is installed: the suite, its daemon and the machine's files
// stay as they were.
TEST_F(installation, only_a_staging_folder_of_this_script_holding_only_the_payload_is_installed) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  make_image("earlier");
  auto const image = make_image("new");
  auto const res = image / "Contents" / "Resources";
  std::string const staging_path = staging().string();
  // The leftover can neither be renamed for its removal nor removed whole.
  auto const uncleared = [&](const std::string& stuck) {
    return "LD_PRELOAD='" + std::string(CADRO_CUT_PROBE_LIBRARY) +
           "' CADRO_CUT_PROGRAM=cadro-install-helper CADRO_CUT_STEP=set-aside CADRO_CUT_MATCH='renameat2 " +
           staging_path + " ' CADRO_CUT_AT=1 CADRO_CUT_HOW=" + std::to_string(EXDEV) + " CADRO_CUT_MATCH_2='unlink " + stuck +
           "$' CADRO_CUT_AT_2=1 CADRO_CUT_HOW_2=" + std::to_string(EACCES);
  };
  std::string const not_this = "cadro-install-helper: the staging folder " + staging_path +
                               " is not this installation's: its set-aside did not make it, and nothing is installed\n";
  std::string const cannot_clear = "cadro-install-helper: cannot remove what an earlier installation left " +
                                   staging_path + ": Permission denied\n";
  struct row {
    const char* name;
    std::function<void()> before;
    std::string environment;
    std::vector<std::string> says;  // on standard error
  };
  for (auto const& r : std::vector<row>{
           {"the suite an earlier run's exchange replaced",
            [&] {
              for (auto const* bundle : {"Cadro.app", "HvxKeenframe.app"}) {
                std::filesystem::copy(staged("earlier") / bundle, staging() / bundle,
                                      std::filesystem::copy_options::recursive);
              }
            },
            uncleared("earlier-only"), {cannot_clear, not_this}},
           {"an earlier run's unpacking of the same payload, whole",
            [&] {
              std::filesystem::copy(staged("new") / "Cadro.app", staging() / "Cadro.app",
                                    std::filesystem::copy_options::recursive);
            },
            uncleared("new-only"), {cannot_clear, not_this}},
           {"an archive with a file that its list does not name",
            [&] {
              write_file(staged("new") / "Cadro.app" / "Contents" / "Resources" / "unlisted", "unlisted");
              ASSERT_EQ(run_command("tar -C '" + staged("new").string() + "' -czf '" +
                                    (res / "Applications" / "Cadro.tgz").string() + "' Cadro.app")
                            .status,
                        0);
            },
            "", {"cadro-install-helper: not in the payload's list: Cadro.app/Contents/Resources/unlisted\n"}},
       }) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(staging());
    std::filesystem::create_directories(staging());
    r.before();
    // The machine as it stands, but what an installation may leave in the staging folder.
    auto const suite = [&] {
      auto entries = machine();
      std::erase_if(entries, [](auto const& entry) { return entry.first.starts_with("apps/.Cadro.app.staging"); });
      return entries;
    };
    auto const before = suite();
    auto const run = install(image, r.environment);
    EXPECT_EQ(run.status, 1) << run.out;
    for (auto const& line : r.says) EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
    EXPECT_EQ(run.out.find("the new suite stands"), std::string::npos) << run.out;
    EXPECT_EQ(suite(), before);
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("old") / "Cadro.app"));
  }
}

// What was unpacked is on the disk before a bundle takes its place, flushed
// file by file and folder by folder (the file system's other unwritten data
// is none of the installation's), as the calls the helper makes show.
TEST_F(installation, what_was_unpacked_is_flushed_file_by_file_and_folder_by_folder_before_the_exchange) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const record = root() / "record";
  auto const run = install(make_image("new"), "LD_PRELOAD='" + std::string(CADRO_CUT_PROBE_LIBRARY) +
                                                  "' CADRO_CUT_PROGRAM=cadro-install-helper CADRO_CUT_STEP=finish "
                                                  "CADRO_CUT_RECORD='" + record.string() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> flushed;
  bool exchanged = false;
  std::istringstream calls(read_file(record));
  for (std::string call; std::getline(calls, call);) {
    EXPECT_NE(call.rfind("syncfs ", 0), 0u) << call;
    exchanged = exchanged || call.rfind("renameat2 " + (staging() / "HvxKeenframe.app").string() + " ", 0) == 0;
    if (!exchanged && call.rfind("fsync ", 0) == 0) flushed.insert(call.substr(6));
  }
  EXPECT_TRUE(exchanged);
  std::set<std::string> unpacked{staging().string()};
  for (auto const* bundle : {"Cadro.app", "HvxKeenframe.app"}) {
    unpacked.insert((staging() / bundle).string());
    for (auto const& [path, what] : bundle_tree(staged("new") / bundle)) unpacked.insert((staging() / bundle / path).string());
  }
  for (auto const& path : unpacked) EXPECT_TRUE(flushed.count(path)) << "not flushed before the exchange: " << path;
}

// Nothing is flushed that the installation did not write: a payload without
// units, where no etc/systemd stands, installs and makes none.
TEST_F(installation, an_image_without_units_installs_where_no_units_folder_stands) {
  auto const image = make_image("new");
  std::filesystem::remove_all(image / "Contents" / "Resources" / "systemd");
  relist(image / "Contents" / "Resources");
  ASSERT_FALSE(std::filesystem::exists(root() / "etc"));
  auto const run = install(image);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("cadro-install-helper: the new suite stands\n"), std::string::npos) << run.out;
  EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("new") / "Cadro.app"));
  EXPECT_FALSE(std::filesystem::exists(root() / "etc" / "systemd"));
}

// A run cut off between writing a file of the machine and renaming it into
// place leaves its temporary file beside it; the next installation removes
// each such file beside the files it writes, and nothing else.
TEST_F(installation, what_a_cut_left_beside_the_files_of_the_machine_is_gone_after_an_update) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  std::string const suffix = ".tmp-0123456789abcdef";
  std::vector<std::filesystem::path> const ours{
      local() / "cadro" / (".programs.json" + suffix),
      local() / "cadro-deployment" / (".service.json" + suffix),
      root() / "xdg" / "autostart" / (".com.harvenix.cadro.launcher.desktop" + suffix),
      root() / "etc" / "systemd" / "system" / (".cadro-updater.service" + suffix),
      root() / "etc" / "systemd" / "user" / (".cadro-agent.service" + suffix),
      local() / "cadro" / "Administration" / (".admin-policy.json" + suffix),
  };
  std::vector<std::filesystem::path> const others{
      root() / "etc" / "systemd" / "system" / (".someone-else.service" + suffix),
      local() / "cadro" / ".programs.json.tmp-not-a-replacement",
  };
  for (auto const& file : ours) write_file(file, "cut off");
  for (auto const& file : others) write_file(file, "not ours");
  auto const run = install(make_image("new"));
  ASSERT_EQ(run.status, 0) << run.err;
  for (auto const& file : ours) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (auto const& file : others) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// A payload without the daemon keeps the installed one: it stays in its
// place throughout, and the new suite stands beside it.
TEST_F(installation, a_payload_without_the_daemon_leaves_the_installed_one_in_its_place) {
  ASSERT_EQ(install(make_image("old")).status, 0);
  auto const done = install(make_image("new", false, false));
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("new") / "Cadro.app"));
  EXPECT_EQ(bundle_tree(apps() / "HvxKeenframe.app"), bundle_tree(staged("old") / "HvxKeenframe.app"));
  EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"}));
}

// Every process of an installation killed at once, as a power cut kills
// them, before each change to the file system that set-aside, the unpacking
// or finish makes: with no program run since, Cadro.app is the old suite or
// the new one, file by file, the daemon beside it the old one or the new,
// and the program table vouches for the suite that stands. The next
// installation then installs the new suite whole and leaves nothing beside.
// What stands beside the installed suite before: nothing, what a run of
// this helper cut off mid-unpack left (and a leftover of a removal cut
// short), or what an earlier installer cut off mid-unpack left (the old
// suite and daemon aside, half of the new ones in their places).
enum class left_before { nothing, cut_off_run, earlier_installer_cut_off };
struct cut_case {
  const char* name;
  const char* program;  // whose calls are cut: the helper's or the unpacking tar's
  const char* step;     // the helper's step; nullptr for tar
  bool installed;       // an old suite stands before
  bool daemon;          // the new payload carries the daemon
  left_before left = left_before::nothing;
};

void PrintTo(const cut_case& c, std::ostream* out) { *out << c.name; }

class power_cut : public installation, public ::testing::WithParamInterface<cut_case> {
 protected:
  // Cadro.app is the old suite or the new one (or none, when none was
  // installed), and its daemon too; the table vouches for what stands.
  // What an earlier installer left is read before anything else: until
  // then the old suite and daemon stand aside, whole, and what that
  // installer left in their places stands there as it was. A place never
  // stands empty while its aside comes back.
  void expect_a_whole_suite(const cut_case& c) {
    auto const whole_at = [&](const char* bundle, const std::string& at, const std::string& version) {
      return std::filesystem::exists(apps() / at) && bundle_tree(apps() / at) == bundle_tree(staged(version) / bundle);
    };
    auto const as_left = [&](const std::string& place) {
      auto const left = left_in_place_.find(place);
      return std::filesystem::exists(apps() / place) && left != left_in_place_.end() &&
             bundle_tree(apps() / place) == left->second;
    };
    bool const legacy = c.left == left_before::earlier_installer_cut_off;
    bool const is_old = c.installed && whole_at("Cadro.app", "Cadro.app", "old");
    bool const is_new = whole_at("Cadro.app", "Cadro.app", "new");
    bool const none = !c.installed && !std::filesystem::exists(apps() / "Cadro.app");
    bool const old_aside = legacy && whole_at("Cadro.app", ".Cadro.app.previous", "old") && as_left("Cadro.app");
    EXPECT_TRUE(is_old || is_new || none || old_aside) << listing();
    bool const daemon_old = c.installed && whole_at("HvxKeenframe.app", "HvxKeenframe.app", "old");
    bool const daemon_new = c.daemon && whole_at("HvxKeenframe.app", "HvxKeenframe.app", "new");
    bool const no_daemon = !c.installed && !std::filesystem::exists(apps() / "HvxKeenframe.app");
    bool const daemon_aside = legacy && whole_at("HvxKeenframe.app", ".HvxKeenframe.app.previous", "old") &&
                              as_left("HvxKeenframe.app");
    EXPECT_TRUE(daemon_old || daemon_new || no_daemon || daemon_aside) << listing();
    // Nothing that starts a program at boot or log-in names one that is not there: every unit
    // and the autostart entry start a program that stands (but while what an earlier installer
    // left stands as it left it).
    bool const as_it_was = (old_aside && !is_old) || (daemon_aside && !daemon_old);
    for (auto const& [file, key] : as_it_was ? decltype(starters()){} : starters()) {
      std::istringstream lines(read_file(file));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) != 0) continue;
        auto const program = line.substr(key.size(), line.find(' ') == std::string::npos
                                                         ? std::string::npos
                                                         : line.find(' ') - key.size());
        EXPECT_TRUE(std::filesystem::exists(program)) << file << " starts " << program << "\n" << listing();
      }
    }
    if (none || !(is_old || is_new)) return;
    // The programs pass the peer check under the table: each one listed at
    // its place, with its hash when the table gives one.
    auto const table = nlohmann::json::parse(read_file(local() / "cadro" / "programs.json"), nullptr, false);
    ASSERT_TRUE(table.is_object()) << read_file(local() / "cadro" / "programs.json");
    for (auto const& [identifier, program] : {std::pair{"com.harvenix.cadro.updater", "CadroUpdater"},
                                              std::pair{"com.harvenix.cadro.agent", "CadroAgent"}}) {
      auto const path = apps() / "Cadro.app" / "Contents" / "MacOS" / program;
      auto const entry = table["programs"][identifier];
      ASSERT_TRUE(entry.is_object()) << identifier << "\n" << table.dump(2);
      EXPECT_EQ(entry["path"], path.string());
      if (entry.contains("sha256")) {
        EXPECT_EQ(entry["sha256"], sha256sum_of(path)) << identifier << " " << listing();
      }
    }
  }

  // The units and the autostart entry that stand, each with the key its program follows.
  std::vector<std::pair<std::filesystem::path, std::string>> starters() const {
    std::vector<std::pair<std::filesystem::path, std::string>> found;
    for (auto const& folder : {root() / "etc" / "systemd" / "system", root() / "etc" / "systemd" / "user",
                               root() / "xdg" / "autostart"}) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        found.emplace_back(it->path(), it->path().extension() == ".desktop" ? "Exec=" : "ExecStart=");
      }
    }
    return found;
  }

  std::string listing() const {
    return run_command("cd '" + apps().string() + "' && find . | LC_ALL=C sort; cat '" +
                       (local() / "cadro" / "programs.json").string() + "'")
        .output;
  }

  // What an earlier installer cut off left in the places of the bundles it
  // had set aside.
  std::map<std::string, std::map<std::string, std::string>> left_in_place_;
};

TEST_P(power_cut, before_any_change_leaves_the_old_suite_or_the_new_one_whole) {
  auto const& c = GetParam();
  auto const old_image = make_image("old");
  auto const new_image = make_image("new", true, c.daemon);
  if (c.installed) {
    ASSERT_EQ(install(old_image).status, 0);
  }
  auto const put = [&](const std::string& version, const char* bundle, const std::string& as) {
    std::filesystem::create_directories((apps() / as).parent_path());
    std::filesystem::copy(staged(version) / bundle, apps() / as, std::filesystem::copy_options::recursive);
  };
  if (c.left == left_before::cut_off_run) {
    put("new", "Cadro.app", ".Cadro.app.staging/Cadro.app");
    std::filesystem::remove_all(apps() / ".Cadro.app.staging" / "Cadro.app" / "Contents" / "MacOS");
    put("old", "Cadro.app", ".Cadro.app.replaced-1");
    std::filesystem::remove_all(apps() / ".Cadro.app.replaced-1" / "Contents" / "Resources");
  }
  if (c.left == left_before::earlier_installer_cut_off) {
    for (auto const* bundle : {"Cadro.app", "HvxKeenframe.app"}) {
      std::filesystem::rename(apps() / bundle, apps() / ("." + std::string(bundle) + ".previous"));
      put("new", bundle, bundle);
      std::filesystem::remove_all(apps() / bundle / "Contents" / "MacOS");
      left_in_place_[bundle] = bundle_tree(apps() / bundle);
    }
  }
  auto const kept = root() / "kept";
  keep_machine(kept);
  auto const reached = root() / "reached";
  int cuts = 0;
  for (int at = 1;; ++at) {
    restore_machine(kept);
    std::filesystem::remove(reached);
    std::string environment = "LD_PRELOAD='" + std::string(CADRO_CUT_PROBE_LIBRARY) + "' CADRO_CUT_PROGRAM=" +
                              c.program + " CADRO_CUT_AT=" + std::to_string(at) + " CADRO_CUT_HOW=kill CADRO_CUT_REACHED='" +
                              reached.string() + "'";
    if (c.step) environment += std::string(" CADRO_CUT_STEP=") + c.step;
    auto const cut = install(new_image, environment);
    if (!std::filesystem::exists(reached)) {
      // Past the last change: the run went through.
      EXPECT_EQ(cut.status, 0) << cut.err;
      break;
    }
    ++cuts;
    SCOPED_TRACE("cut before " + read_file(reached));
    expect_a_whole_suite(c);
    if (::testing::Test::HasFailure()) break;

    auto const next = install(new_image);
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(bundle_tree(apps() / "Cadro.app"), bundle_tree(staged("new") / "Cadro.app"));
    EXPECT_EQ(applications(), (std::set<std::string>{"Cadro.app", "HvxKeenframe.app"})) << listing();
    for (auto const& [path, what] : machine()) EXPECT_EQ(path.find(".tmp-"), std::string::npos) << "left: " << path;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(cuts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    at_every_change, power_cut,
    ::testing::Values(cut_case{"setting_aside", "cadro-install-helper", "set-aside", true, true},
                      cut_case{"setting_aside_after_a_run_cut_off", "cadro-install-helper", "set-aside", true, true,
                               left_before::cut_off_run},
                      cut_case{"setting_aside_after_an_earlier_installer_cut_off", "cadro-install-helper", "set-aside",
                               true, true, left_before::earlier_installer_cut_off},
                      cut_case{"unpacking", "tar", nullptr, true, true},
                      cut_case{"finishing_an_update", "cadro-install-helper", "finish", true, true},
                      cut_case{"finishing_an_update_without_the_daemon", "cadro-install-helper", "finish", true, false},
                      cut_case{"finishing_a_first_installation", "cadro-install-helper", "finish", false, true}),
    [](auto const& info) { return std::string(info.param.name); });

// The parts the image carries beside its payload (the daemon's archive, the
// deployment files, the units) removed from the image while finish runs,
// before each change it makes to the file system in turn, as a user who
// removes the image too soon removes them: the new suite is installed whole,
// each part in its place, or the installation fails saying so and leaves the
// machine as it was. Never does it say that the new suite stands while a
// part of it is missing. So too when the whole image goes, as the README's
// removal of its folder takes it, the lists and the helper's own file with it.
struct parts_gone_case {
  const char* name;
  bool installed;      // an old suite stands before
  bool whole = false;  // the whole image removed, not only those parts
};

void PrintTo(const parts_gone_case& c, std::ostream* out) { *out << c.name; }

class parts_gone : public installation, public ::testing::WithParamInterface<parts_gone_case> {};

TEST_P(parts_gone, amid_finish_install_the_new_suite_whole_or_fail_saying_so) {
  auto const& c = GetParam();
  if (c.installed) {
    ASSERT_EQ(install(make_image("old")).status, 0);
  }
  auto const kept = root() / "kept";
  keep_machine(kept);
  auto const before = machine();
  auto const reached = root() / "reached";
  auto const release = root() / "release";
  int removals = 0;
  for (int at = 1;; ++at) {
    restore_machine(kept);
    std::filesystem::remove(reached);
    std::filesystem::remove(release);
    auto const image = make_image("new", true);
    auto const res = image / "Contents" / "Resources";
    std::atomic<bool> ended{false};
    script_run run{};
    std::thread update([&] {
      run = install(image, holding("cadro-install-helper", "finish", "", reached, release, at));
      ended = true;
    });
    bool const held = eventually([&] { return ended.load() || std::filesystem::exists(reached); },
                                 std::chrono::seconds(120)) &&
                      std::filesystem::exists(reached);
    if (held) {
      if (c.whole) {
        std::filesystem::remove_all(image);
      } else {
        for (auto const* part : {"HvxKeenframe.tgz", "deployment", "systemd"}) std::filesystem::remove_all(res / part);
      }
    }
    write_file(release, "");
    update.join();
    if (!held) {
      // Past the last change: the run went through.
      EXPECT_EQ(run.status, 0) << run.err;
      break;
    }
    ++removals;
    SCOPED_TRACE("the parts removed before " + read_file(reached));
    if (run.status == 0) {
      expect_the_suite_of("new");
      EXPECT_NE(run.out.find(c.installed ? "cadro-install-helper: the new suite stands; the suite it replaces is removed\n"
                                         : "cadro-install-helper: the new suite stands\n"),
                std::string::npos)
          << run.out;
      EXPECT_EQ(read_file(local() / "cadro-deployment" / "service.json"),
                "{\"update_service_host\": \"new.example\"}\n");
      for (auto const* unit : {"system/cadro-updater.service", "system/cadro-extra.service", "system/hvxkeenframe.service",
                               "user/cadro-agent.service", "user/hvxkeenframe.service"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(root() / "etc" / "systemd" / unit)) << unit;
      }
      std::error_code ec;
      EXPECT_EQ(
          std::filesystem::read_symlink(root() / "etc/systemd/system/multi-user.target.wants/cadro-extra.service", ec),
          "/etc/systemd/system/cadro-extra.service");
    } else {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.err.find(c.installed ? "cadro-install-helper: the new suite cannot be installed; the suite it was to "
                                           "replace is put back\n"
                                         : "cadro-install-helper: the new suite cannot be installed and is removed; no "
                                           "suite was installed before\n"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.out.find("the new suite stands"), std::string::npos) << run.out;
      // A first installation leaves the folders its steps readied, and nothing in them.
      auto const after = machine();
      for (auto const& [path, what] : after) {
        auto const was = before.find(path);
        bool const new_folder = !c.installed && was == before.end() && what.ends_with(" folder");
        EXPECT_TRUE(new_folder || (was != before.end() && was->second == what)) << "changed or new: " << path;
      }
      for (auto const& [path, what] : before) EXPECT_TRUE(after.count(path)) << "gone: " << path;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(removals, 0);
}

INSTANTIATE_TEST_SUITE_P(at_every_change, parts_gone,
                         ::testing::Values(parts_gone_case{"of_an_update", true},
                                           parts_gone_case{"of_a_first_installation", false},
                                           parts_gone_case{"whole_of_an_update", true, true},
                                           parts_gone_case{"whole_of_a_first_installation", false, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(install_helper, without_a_step_or_a_session_bus_the_programs_end_with_a_failure) {
  auto const helper = run_command(std::string("'") + CADRO_INSTALL_HELPER + "' 2>&1");
  EXPECT_NE(helper.status, 0);
  EXPECT_EQ(helper.output.rfind("usage: cadro-install-helper ", 0), 0u) << helper.output;
  auto const launcher = run_command(std::string("env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR '") +
                                    CADRO_LAUNCHER + "' --show-welcome 2>&1");
  EXPECT_NE(launcher.status, 0) << launcher.output;
  EXPECT_NE(launcher.output.find("Failed to connect to bus"), std::string::npos) << launcher.output;
}

TEST_F(install_helper, setting_aside_makes_the_applications_folder_a_fresh_machine_lacks) {
  std::filesystem::remove_all(apps());
  ASSERT_EQ(set_aside(readied_layout()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(staging())) << "the payload has a folder to go to";
  EXPECT_EQ(staging_entries(), std::set<std::string>{".installation"}) << "only this installation's mark";
  EXPECT_EQ(applications(), std::set<std::string>{".Cadro.app.staging"});
  EXPECT_EQ(layout_for(resources_).staging, staging());
  EXPECT_EQ(layout_for(resources_).aside, apps() / ".Cadro.app.previous");
}

// A step whose script names no installation, or one without the random word its shell draws
// (a shell that could not read one names it by its pid alone), does nothing.
TEST_F(install_helper, a_step_of_a_script_that_names_no_installation_does_nothing) {
  auto const helper = resources_ / "cadro-install-helper";
  std::filesystem::copy_file(CADRO_INSTALL_HELPER, helper);
  auto const before = applications();
  std::string const no_word =
      "the CADRO_INSTALLATION its install script sets lacks its random word, which the script's shell reads from "
      "/proc/sys/kernel/random/uuid";
  struct row {
    std::string environment;
    std::string why;
  };
  for (auto const& r : {row{"-u CADRO_INSTALLATION", "its install script sets no CADRO_INSTALLATION"},
                        row{"CADRO_INSTALLATION=-4242", no_word}, row{"CADRO_INSTALLATION=", no_word},
                        row{"CADRO_INSTALLATION=" + std::string(129, 'a'),
                            "the CADRO_INSTALLATION its install script sets is longer than 128 bytes"},
                        row{"'CADRO_INSTALLATION=a b-4242'",
                            "the CADRO_INSTALLATION its install script sets holds a blank or a byte that is no "
                            "printable ASCII"}}) {
    SCOPED_TRACE(r.environment.substr(0, 40));
    auto const step = run_command("cd " + quote_for_shell(resources_.string()) + " && env " + r.environment +
                                  " ./cadro-install-helper set-aside 2>&1");
    EXPECT_NE(step.status, 0);
    EXPECT_NE(step.output.find("no installation is named for this step (" + r.why + "): nothing is done"),
              std::string::npos)
        << step.output;
    EXPECT_EQ(applications(), before);
  }
}

}  // namespace
}  // namespace hvx::installer::helper
