// An application update end to end, as the suite does one: the image that
// scripts/make-installer.sh makes from this build reaches the updates folder
// through the updater's verified copy against a signed manifest, the updater
// checks the installer's signature and starts it with "--update" under Xvfb,
// and the suite lands in the Applications folder and is started as the
// console user.
#include <gtest/gtest.h>
#include <pwd.h>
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

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::unique_ptr<testing::fake_logind> logind_;
};

TEST_F(installer_update_route, the_signed_image_of_the_build_installs_the_suite_through_the_updater) {
  auto const out = root() / "out";
  auto const key = update_testing::signing_keys::instance().private_key(update_testing::installer_key);
  auto const made = run_command("CADRO_BUILD_DIR='" + std::string(CADRO_BINARY_DIR) + "' '" + CADRO_SOURCE_DIR +
                                "/scripts/make-installer.sh' --key '" + key.string() + "' --out '" + out.string() +
                                "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  auto const image = out / "CadroInstaller.dmg";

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

  // Downloaded, then copied into the updates folder against the signed manifest.
  auto const download = root() / "download" / "Cadro.dmg";
  std::filesystem::create_directories(download.parent_path());
  std::filesystem::copy_file(image, download);
  std::string const name = "Cadro-9.9.9.dmg";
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
  auto const copied = ask("SET", "/internal/elevated/copy_file",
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
  auto const installer_log = [&] {
    std::string text;
    for (auto const& line : testing::log_messages_in(local() / "didavoza" / "CadroInstallerLogs")) text += line + "\n";
    return text;
  };
  // A failed installation waits on its failure page: that is an end too.
  ASSERT_TRUE(eventually(
      [&] {
        return logged("[elevated] installer ended [") ||
               testing::contains(testing::log_messages_in(local() / "didavoza" / "CadroInstallerLogs"),
                                 "FailedViewController viewDidLoad");
      },
      std::chrono::seconds(240)))
      << installer_log();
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

}  // namespace
}  // namespace hvx::installer
