// Test support: the real CadroUpdater as the system runs it, launching the
// real installer of an update's image (its program signed by the
// deployment's installer key) with the checkout's scripts, a console user of
// a fake logind, and what the run says (its log, and the script's output
// files beside it).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent/updates/testing/update_testing.h"
#include "installer/core/tests/fake_logind.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/ui/layout.h"
#include "installer/ui/tests/installer_fixture.h"
#include "platform/x11/testing/x_session.hpp"
#include "updater/tests/elevated_e2e_support.h"

namespace hvx::installer::testing {

class updater_launched_installer : public hvx::updater_testing::elevated_updater {
 protected:
  void SetUp() override {
    elevated_updater::SetUp();
    if (IsSkipped()) return;
    open_the_way();
    update_testing::install_deployment();
    // The old suite, and a folder the console user's launch may write its record into.
    make_recording_app(apps(), root() / "old-launched", "1.0");
    hvx::testing::write_file(apps() / "Cadro.app" / "Contents" / "Resources" / "old-only", "old");
    ::chmod(apps().c_str(), 0755);
    std::filesystem::create_directories(root() / "record");
    ::chmod((root() / "record").c_str(), 0777);
  }
  void TearDown() override {
    // A test that failed halfway lets its script run out before its folder goes.
    if (std::filesystem::exists(root() / "gates")) {
      gates().open_all_but("");
      hvx::testing::eventually([&] { return gates().script_ended(); }, std::chrono::seconds(60));
    }
    if (pid_t const pid = installer_pid(); pid > 0) ::kill(pid, SIGKILL);
    stop_updater();
    session_.reset();
    logind_.reset();
    x_.reset();
    elevated_updater::TearDown();
  }

  std::filesystem::path record() const { return root() / "record" / "launched"; }
  std::filesystem::path log_folder() const { return local() / "didavoza" / "CadroInstallerLogs"; }
  script_gates gates() const { return script_gates(root() / "gates"); }

  // The update's bundle, with its script held at the gates when asked.
  std::filesystem::path make_bundle(const update_payload& payload, bool gated, const std::string& folder = "image") {
    auto const bundle = make_update_bundle(root() / folder, CADRO_INSTALL_HELPER, record(), payload);
    if (gated) gates().add_to(bundle, root() / "bin");
    return bundle;
  }

  // The bundle as an image in the updates folder: its tar archive, the
  // program signed by the deployment's installer key; then the launch, and
  // the updater's answer.
  nlohmann::json launch_answer(const std::filesystem::path& bundle) {
    auto const program = installer_program(bundle);
    hvx::testing::write_file(program.string() + ".sig",
                             update_testing::signing_keys::instance().sign(hvx::testing::read_file(program),
                                                                           update_testing::installer_key, "sha512") +
                                 "\n");
    auto const image = local() / "cadro" / "Updates" / "Cadro-9.9.9.dmg";
    std::filesystem::create_directories(image.parent_path());
    std::filesystem::remove(image);
    auto const made = hvx::testing::run_command("tar -C '" + bundle.parent_path().string() + "' -cf '" +
                                                image.string() + "' CadroInstaller.app 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return ask("SET", "/internal/elevated/launch_installer",
               {{"@type", "type.googleapis.com/hvx.protocol.updates.AppUpdate"},
                {"installerName", image.filename().string()}});
  }
  void launch(const std::filesystem::path& bundle) {
    auto const launched = launch_answer(bundle);
    ASSERT_EQ(code(launched), "SUCCESS") << launched.dump();
  }

  // The updater as the system starts it: none of the test's display
  // variables, the gated tar first on the PATH that the installer inherits.
  void start_system_updater() {
    std::map<std::string, std::string> saved;
    for (auto const* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "PATH"}) {
      if (const char* value = ::getenv(name)) saved[name] = value;
      ::unsetenv(name);
    }
    ::setenv("PATH", ((root() / "bin").string() + ":" + saved["PATH"]).c_str(), 1);
    start_updater();
    for (auto const& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The first process whose link `link` below /proc ("exe", "cwd") names a place in an image's
  // folder and that `fits` (given its pid and that place); 0 when none runs.
  pid_t process_in_volumes(const char* link, const std::function<bool(pid_t, const std::string&)>& fits) const {
    std::error_code ec;
    auto const folder = std::filesystem::weakly_canonical(volumes(), ec).string() + "/";
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      auto const place = std::filesystem::read_symlink(it->path() / link, link_ec).string();
      if (link_ec || place.rfind(folder, 0) != 0) continue;
      pid_t const pid = static_cast<pid_t>(std::stol(it->path().filename().string()));
      if (fits(pid, place)) return pid;
    }
    return 0;
  }

  // The running installer: the program of an image's folder.
  pid_t installer_pid() const {
    return process_in_volumes("exe", [](pid_t, const std::string& exe) { return exe.ends_with("/CadroInstaller"); });
  }

  bool window_shown() {
    return x_->run("xdotool search --onlyvisible --name '" + std::string(ui::layout::kWindowTitle) +
                   "' >/dev/null 2>&1") == 0;
  }

  // What the run says: its log, and the script's output files that an
  // installer which did not live to read them leaves beside it.
  std::string said() const {
    std::string text;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(log_folder(), ec), end; !ec && it != end; it.increment(ec)) {
      text += hvx::testing::read_file(it->path());
    }
    return text;
  }

  // Every file of the payload stands with its hash.
  static std::string payload_check(const std::filesystem::path& bundle, const std::filesystem::path& applications) {
    auto const checked = hvx::testing::run_command("cd '" + applications.string() + "' && sha256sum --quiet -c '" +
                                     (bundle / "Contents" / "Resources" / "Applications" / "Cadro.sha256").string() +
                                     "' 2>&1");
    return checked.status == 0 ? std::string() : checked.output;
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::unique_ptr<fake_logind> logind_;
  std::unique_ptr<hvx::testing::test_process> session_;
};

}  // namespace hvx::installer::testing
