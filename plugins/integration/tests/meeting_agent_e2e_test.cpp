// The meeting plug-in through the agent: the device emulator with a Vexo mouse whose button
// can be diverted, CadroUpdater and CadroAgent under one CADRO_ROOT with the real provider
// and plug-in installed where the agent looks, a fake Microsoft Teams in a meeting on a
// private X server with openbox, and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent_suite.hpp"
#include "common/ipc/protobuf_json.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "platform/x11/testing/x_session.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::MouseOptions;
using hvx::testing::eventually;
namespace emu = hvx::devices::emulation;
namespace fs = std::filesystem;
using json = nlohmann::json;

class meeting_agent_e2e : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(x_->started());
    ASSERT_TRUE(x_->start_window_manager());
    // The provider and the plug-in where the agent and the provider look for them.
    const auto bundle = apps() / "Cadro.app" / "Contents";
    fs::create_directories(bundle / "Helpers" / "CadroProvider.app" / "Contents" / "MacOS");
    fs::create_directories(bundle / "MacOS");
    fs::copy_file(CADRO_PROVIDER, bundle / "Helpers" / "CadroProvider.app" / "Contents" / "MacOS" / "CadroProvider");
    fs::copy_file(INTEGRATION_PLUGIN, bundle / "MacOS" / "libintegration.dylib");
  }
  void TearDown() override {
    ui.reset();
    processes.reset();
    teams_.reset();
    x_.reset();
    cadro_root_test::TearDown();
  }

  // tools/fake_app as Microsoft Teams with one meeting window, shown and managed.
  bool start_teams() {
    const auto app = apps() / "Microsoft Teams.app";
    const auto program = app / "Contents" / "MacOS" / "Microsoft Teams";
    fs::create_directories(program.parent_path());
    fs::copy_file(FAKE_APP, program);
    hvx::testing::write_file(app / "Contents" / "Info.plist",
                             "<plist><dict><key>CFBundleIdentifier</key><string>com.microsoft.teams2</string>"
                             "<key>CFBundleName</key><string>Microsoft Teams</string></dict></plist>");
    const auto script = root() / "teams.json";
    hvx::testing::write_file(script, json{{"windows", {{{"name", "meeting"},
                                                        {"title", "Meeting compact view | Microsoft Teams"}}}}}
                                         .dump());
    teams_ = std::make_unique<hvx::testing::test_process>(std::vector<std::string>{program.string(), script.string()},
                                                          root() / "teams.out");
    if (!teams_->wait_for_output("mapped meeting 0x")) return false;
    const auto text = teams_->output();
    const auto at = text.find("mapped meeting ") + 15;
    const auto id = text.substr(at, text.find('\n', at) - at);
    return eventually([&] { return x_->output_of("xprop -id " + id + " WM_STATE").find("Normal") != std::string::npos; });
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::unique_ptr<hvx::testing::test_process> teams_;
  std::unique_ptr<hvx::testing::suite> processes;
  std::unique_ptr<hvx::testing::api_client> ui;
};

TEST_F(meeting_agent_e2e, a_button_bound_to_the_meeting_microphone_reaches_teams_through_the_integration_provider) {
  ASSERT_TRUE(start_teams());
  // A mouse whose control 0xC3 can be diverted.
  auto mouse = emu::dpi_mouse();
  mouse.features.push_back("1b04");
  mouse.vexo["special_keys"] = {{"controls", {{{"cid", "00c3"}, {"flags", 0x30}}}}};
  const auto id = emu::vexo_device_id(mouse);
  processes = std::make_unique<hvx::testing::suite>(root(), emu::vexo_scenario({mouse}),
                                                    "detailed_logging_enabled = true\n");
  ASSERT_TRUE(processes->emulator_ready());
  ASSERT_TRUE(processes->start());
  ui = std::make_unique<hvx::testing::api_client>(processes->socket_path());
  ASSERT_TRUE(ui->connected());
  ASSERT_TRUE(ui->subscribe("/devices/arrival"));
  ASSERT_TRUE(ui->wait_for([&](const Message& b) {
    Device d;
    return b.path() == "/devices/arrival" && b.payload().UnpackTo(&d) && d.id() == id;
  }, std::chrono::seconds(30)));

  MouseOptions options;
  ASSERT_TRUE(hvx::util::protobuf::from_json_text(
      json{{"buttonConfigs", {{{"id", 0xC3}, {"action", "ACTION_TOGGLE_MIC_MUTE"}}}}}.dump(), options, true));
  auto reply = ui->ask(Message::SET, "/devices/" + id + "/mouse_options", &options);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->result().code(), Result::SUCCESS) << reply->result().what();

  auto press = [&](bool down) {
    return processes->emulator().command({{"cmd", "personality"}, {"device", mouse.id}, {"action", "special_keys"},
                                          {"event", "pressed"},
                                          {"cids", down ? json::array({"00c3"}) : json::array()}});
  };
  // Diverting the control reaches the mouse once the options are applied; until then a press
  // is the mouse's own, so the press is repeated until the provider has been started.
  const auto integration_log =
      root() / "user" / "cadro" / "CadroIntegrationLogs" / "CadroIntegrationLogs.log";
  ASSERT_TRUE(eventually(
      [&] {
        press(true);
        press(false);
        return teams_->output().find("KeyPress m state=0x41 send_event=1 window=meeting") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << teams_->output();
  // The provider was initialised before the toggle: its tracker reported the 1024-pixel screen.
  // The provider's log thread may write the line after the key has arrived.
  EXPECT_TRUE(eventually(
      [&] {
        const auto messages = hvx::testing::log_messages(integration_log);
        return std::find(messages.begin(), messages.end(), "[monitor_tracker] Report monitor scaling 0.95") !=
               messages.end();
      },
      std::chrono::seconds(30)))
      << hvx::testing::read_file(integration_log);
}

}  // namespace
