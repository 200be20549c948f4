// An application update end to end, as the suite does one: the image that
// scripts/make-installer.sh makes from this build reaches the updates folder
// through the updater's verified copy against a signed manifest, the updater
// checks the installer's signature and starts it with "--update" under Xvfb,
// and the suite lands in the Applications folder and is started as the
// console user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include "agent/updates/testing/update_testing.h"
#include "installer/core/tests/fake_logind.h"
#include "installer/core/tests/log_fixture.h"
#include "installer/ui/tests/installer_fixture.h"
#include "platform/x11/testing/x_session.hpp"
#include "updater/tests/elevated_e2e_support.h"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::updater_testing::json;
namespace update_testing = hvx::update_testing;

class installer_update_route : public hvx::updater_testing::elevated_updater {
 protected:
  void SetUp() override {
    elevated_updater::SetUp();
    if (IsSkipped()) return;
    open_the_way();
    update_testing::install_deployment();
    // What the installer meets: a display and a console user.
    x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(x_->started());
    logind_ = std::make_unique<testing::fake_logind>(root() / "bus", hvx::updater_testing::nobody, x_->display());
    start_updater();
  }
  void TearDown() override {
    stop_updater();
    logind_.reset();
    x_.reset();
    elevated_updater::TearDown();
  }

  // The installer image of this build, signed by the deployment's installer key.
  std::filesystem::path make_image() {
    auto const out = root() / "out";
    auto const key = update_testing::signing_keys::instance().private_key(update_testing::installer_key);
    auto const made = run_command("CADRO_BUILD_DIR='" + std::string(CADRO_BINARY_DIR) + "' '" + CADRO_SOURCE_DIR +
                                  "/scripts/make-installer.sh' --key '" + key.string() + "' --out '" + out.string() +
                                  "' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return out / "CadroInstaller.dmg";
  }

  // The image downloaded, copied into the updates folder against its signed
  // manifest, and launched through the updater's route.
  void copy_and_launch(const std::filesystem::path& image, const std::string& name) {
    auto const download = root() / "download" / "Cadro.dmg";
    std::filesystem::create_directories(download.parent_path());
    std::filesystem::copy_file(image, download, std::filesystem::copy_options::overwrite_existing);
    json const body = {{"name", "Cadro"},
                       {"ver", "9.9.9"},
                       {"macDmg",
                        {{"ver", "9.9.9"},
                         {"url", "https://127.0.0.1/" + name},
                         {"metadata",
                          {{"filename", name},
                           {"size", std::filesystem::file_size(image)},
                           {"hash", {{"alg", "SHA_512"}, {"base64", update_testing::openssl_sha512_base64(image)}}}}}}}};
    std::string const manifest = body.dump();
    auto const copied =
        ask("SET", "/internal/elevated/copy_file",
            {{"@type", "type.googleapis.com/hvx.protocol.util.Transfer"},
             {"sourcePath", download.string()},
             {"componentName", "macDmg"},
             {"manifestHeaders",
              "X-Hvx-Sig: " + update_testing::signing_keys::instance().signature_value(manifest) + "\r\n"},
             {"manifestBody", manifest}});
    ASSERT_EQ(code(copied), "SUCCESS") << copied.dump();
    ASSERT_TRUE(std::filesystem::exists(local() / "cadro" / "Updates" / name));
    auto const launched = ask("SET", "/internal/elevated/launch_installer",
                              {{"@type", "type.googleapis.com/hvx.protocol.updates.AppUpdate"},
                               {"installerName", name},
                               {"preferredLanguages", "de-DE,en"}});
    ASSERT_EQ(code(launched), "SUCCESS") << launched.dump();
  }

  std::string installer_log() const {
    std::string text;
    for (auto const& line : testing::log_messages_in(local() / "didavoza" / "CadroInstallerLogs")) text += line + "\n";
    return text;
  }

  // Until the installer has ended; a failed installation waits on its
  // failure page, and an updater that took the update for an uninstallation
  // is gone: those are ends too.
  bool installer_ended(const std::filesystem::path& uninstalled = {}) {
    return eventually(
        [&] {
          return logged("[elevated] installer ended [") ||
                 testing::contains(testing::log_messages_in(local() / "didavoza" / "CadroInstallerLogs"),
                                   "FailedViewController viewDidLoad") ||
                 (!uninstalled.empty() && std::filesystem::exists(uninstalled));
        },
        std::chrono::seconds(240));
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::unique_ptr<testing::fake_logind> logind_;
};

TEST_F(installer_update_route, the_signed_image_of_the_build_installs_the_suite_through_the_updater) {
  auto const image = make_image();
  auto const out = image.parent_path();

  // The program's signature verifies with openssl, Base64-decoded.
  auto const unpacked = root() / "unpacked";
  std::filesystem::create_directories(unpacked);
  ASSERT_EQ(run_command("tar -C '" + unpacked.string() + "' -xf '" + image.string() + "'").status, 0);
  auto const program = unpacked / "CadroInstaller.app" / "Contents" / "MacOS" / "CadroInstaller";
  auto const verified = run_command("base64 -d '" + program.string() + ".sig' > '" + (root() / "sig.bin").string() +
                                    "' && openssl dgst -sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest"
                                    " -verify '" + (out / "installer-key.pem").string() + "' -signature '" +
                                    (root() / "sig.bin").string() + "' '" + program.string() + "' 2>&1");
  EXPECT_EQ(verified.output, "Verified OK\n");

  // Downloaded, then copied into the updates folder against the signed manifest, and launched.
  copy_and_launch(image, "Cadro-9.9.9.dmg");
  ASSERT_TRUE(installer_ended()) << installer_log();
  ASSERT_TRUE(logged("[elevated] installer ended [0]")) << installer_log();

  // The suite and the daemon are installed, the program table vouches for them, and the suite was
  // started as the console user.
  auto const macos = apps() / "Cadro.app" / "Contents" / "MacOS";
  for (auto const& file : {macos / "CadroAgent", macos / "CadroUpdater", macos / "Cadro",
                           apps() / "HvxKeenframe.app" / "Contents" / "MacOS" / "HvxKeenframe"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  }
  auto const table = json::parse(read_file(local() / "cadro" / "programs.json"), nullptr, false);
  EXPECT_EQ(table["programs"]["com.harvenix.cadro.agent"]["path"], (macos / "CadroAgent").string());
  auto const messages = testing::log_messages_in(local() / "didavoza" / "CadroInstallerLogs");
  for (auto const* line : {"MainViewController viewDidLoad begin [Installing]", "InstallingViewController script success",
                           "Helper openApplicationAtURL success",
                           "MainViewController gotoNextStep Installing -> launchAppWithParams -> exit"}) {
    EXPECT_TRUE(testing::contains(messages, line)) << line;
  }
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(local() / "cadro" / "Volumes"); }))
      << "the image's folder goes with the installer";
}

// An update is not an uninstallation: settings the user stored through the
// agent before an update through the updater's route are read by the agent
// the update installed; the updater then watches the new bundle, and its
// removal outside an installation still uninstalls the suite.
TEST_F(installer_update_route, an_update_keeps_the_users_settings_readable_and_a_later_removal_uninstalls) {
  stop_updater();
  // An installed suite, watched by the updater, and the uninstall script that a removal runs.
  testing::make_recording_app(apps(), root() / "old-launched", "1.0");
  auto const marker = root() / "uninstalled";
  auto const script = local() / "cadro" / "uninstall_app_async.sh";
  hvx::testing::write_file(script, "#!/bin/sh\necho uninstalled > '" + marker.string() + "'\n");
  ::chmod(script.c_str(), 0755);
  write_programs({{"com.harvenix.cadro.agent", {{"path", CADRO_AGENT_PROGRAM}}},
                  {"com.harvenix.cadro.helper.Renderer", {{"path", CADRO_API_CLIENT}}}});
  start_updater();

  // The user's settings, stored encrypted by the agent of the installed suite.
  {
    hvx::testing::test_process agent({CADRO_AGENT_PROGRAM, "--run"}, root() / "agent.out");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(user() / "cadro" / "tessle15"); },
                           std::chrono::seconds(30)))
        << agent.output();
    json const app = {{"@type", "type.googleapis.com/hvx.protocol.util.StringValue"}, {"value", "/opt/Mine.app"}};
    auto const stored = run_command(std::string(CADRO_API_CLIENT) + " --compact --timeout 20 --count 2 SET /app/custom '" +
                                    app.dump() + "'");
    ASSERT_EQ(stored.status, 0) << stored.output;
    ASSERT_NE(stored.output.find("\"SUCCESS\""), std::string::npos) << stored.output;
    agent.kill(SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.output();
  }
  ASSERT_TRUE(std::filesystem::exists(user() / "cadro" / "backend-settings"));
  EXPECT_EQ(read_file(user() / "cadro" / "backend-settings").find("Mine.app"), std::string::npos) << "stored encrypted";

  // The update, asked by the updater's own agent of the program table.
  write_programs({});
  copy_and_launch(make_image(), "Cadro-9.9.9.dmg");
  ASSERT_TRUE(installer_ended(marker)) << installer_log();
  ASSERT_TRUE(logged("[elevated] installer ended [0]")) << installer_log();
  ASSERT_TRUE(eventually([&] { return logged("bundle replaced: watching the new one"); }));
  EXPECT_FALSE(logged("bundle moved"));
  EXPECT_FALSE(logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::exists(keys() / "com.harvenix.cadro.agent.pem"));

  // The agent the update installed reads what the user stored.
  auto const installed_agent = apps() / "Cadro.app" / "Contents" / "MacOS" / "CadroAgent";
  ASSERT_TRUE(std::filesystem::is_regular_file(installed_agent));
  auto const exported = root() / "export";
  hvx::testing::test_process reader({installed_agent.string(), "--decrypt-settings", exported.string()},
                                    root() / "reader.out");
  EXPECT_EQ(reader.wait(), 0) << reader.output();
  auto const settings = json::parse(read_file(exported / "backend-settings.json"), nullptr, false);
  EXPECT_EQ(settings["customApps"], json::array({"/opt/Mine.app"})) << read_file(exported / "backend-settings.json");

  // Removed outside an installation: the suite is uninstalled.
  std::filesystem::remove_all(apps() / "Cadro.app");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  EXPECT_TRUE(logged("bundle deleted"));
  EXPECT_FALSE(std::filesystem::exists(keys() / "com.harvenix.cadro.agent.pem"));
}

}  // namespace
}  // namespace hvx::installer
