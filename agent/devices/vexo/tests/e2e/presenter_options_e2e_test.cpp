// The presenter remote's options in the real programs: the device emulator with a presenter
// remote, CadroUpdater and CadroAgent under one CADRO_ROOT, and this test as the user
// interface on the agent's socket.
#include <gtest/gtest.h>

#include <ctime>

#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent/devices/vexo/tests/e2e/vexo_e2e_support.h"
#include "agent_suite.hpp"
#include "common/ipc/protobuf_json.h"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/presentation.pb.h"

namespace hvx::vexo_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::PresenterOptions;
using hvx::protocol::devices::PresenterVibrationInfo;
using hvx::testing::api_client;
using hvx::testing::suite;
namespace emu = hvx::devices::emulation;
using json = nlohmann::json;

const std::string remote_id = "2B9A_D001_2311HP0007";

// The reports as the bus logs them, zero-padded to 20 bytes; the remote's presenter feature
// is at index 183 (0xB7).
std::string wire(const std::string& head) { return head + std::string(40 - head.size(), '0'); }

json payload_of(const Message& m) {
  if (!m.has_payload()) return nullptr;
  auto j = hvx::util::protobuf::to_json(m, false).value("payload", json());
  if (j.is_object()) j.erase("@type");
  return j;
}

template <class M>
M message_of(const json& fields) {
  M message;
  EXPECT_TRUE(hvx::util::protobuf::from_json_text(fields.dump(), message, true)) << fields;
  return message;
}

class presenter_options_e2e : public hvx::testing::cadro_root_test {
 protected:
  void TearDown() override {
    ui.reset();
    processes.reset();
    cadro_root_test::TearDown();
  }
  void bring_up() {
    remote_ = emu::presenter_remote();
    processes = std::make_unique<suite>(root(), emu::vexo_scenario({remote_}), "presenters_support_enabled = true\n");
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    ASSERT_TRUE(ui->subscribe("/devices/arrival"));
    ASSERT_TRUE(ui->wait_for([&](const Message& b) {
      Device d;
      return b.verb() == Message::BROADCAST && b.path() == "/devices/arrival" && b.payload().UnpackTo(&d) &&
             d.id() == remote_id;
    }));
    // The options exist once the keep-alive configuration went out at their start.
    ASSERT_TRUE(saw_report(wire("11ffb72d0200001e010073000000000000")));
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload);
    EXPECT_TRUE(reply) << path;
    return reply.value_or(Message());
  }
  Message set_options(const json& fields) {
    const auto message = message_of<PresenterOptions>(fields);
    return ask(Message::SET, "/devices/" + remote_id + "/presenter/options", &message);
  }
  json get_options() { return payload_of(ask(Message::GET, "/devices/" + remote_id + "/presenter/options")); }
  emulated_vexo_devices emulated() { return emulated_vexo_devices(processes->emulator()); }
  std::size_t sent(const std::string& report) { return emulated().sent(report); }
  bool saw_report(const std::string& report, std::size_t count = 1) { return emulated().saw_report(report, count); }
  json held() { return emulated().personality(remote_.id, {{"action", "state"}})["state"]["presenter"]; }

  emu::emulated_vexo remote_;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(presenter_options_e2e, SettingsAndVibrationGoOutAsTheirBytesAndAnotherProgramsWriteIsPutBack) {
  bring_up();
  // The socket's JSON form carries the empty profile name of the global settings.
  EXPECT_EQ(get_options(), json::parse(R"({"profileName": "", "vibrationIntensity": 4, "isVibrationOn": true,
      "isConnectionAlertOn": true, "isLowBatteryAlertOn": true, "isKeepAliveActivated": false,
      "isLaserActivated": false, "pointerSpeed": 100})"));

  ASSERT_EQ(set_options({{"vibrationIntensity", 3}, {"isConnectionAlertOn", false}}).result().code(), Result::SUCCESS);
  const auto intensity = wire("11ffb72d04000000000000005400000000");
  EXPECT_EQ(sent(intensity), 1u);
  EXPECT_EQ(sent(wire("11ffb72d08000000000000000005000000")), 1u);
  EXPECT_EQ(held()["vibration_intensity"], 0x54);
  EXPECT_EQ(held()["connection_alert_enabled"], false);
  const auto got = get_options();
  EXPECT_EQ(got["vibrationIntensity"], 3);
  EXPECT_EQ(got["isConnectionAlertOn"], false);

  const auto vibration = message_of<PresenterVibrationInfo>({{"durationMs", 1000}, {"intensity", 5}});
  ASSERT_EQ(ask(Message::SET, "/devices/" + remote_id + "/presenter/vibrate", &vibration).result().code(),
            Result::SUCCESS);
  EXPECT_EQ(sent(wire("11ffb71d03e880")), 1u);
  EXPECT_EQ(held()["vibrations"], json::parse(R"([{"duration": 1000, "intensity": 128}])"));

  // Another program's write: the whole record goes back once, every group named, the
  // keep-alive configuration of the start with it.
  const auto flushed = wire("11ffb72d1f00001e010073005405000000");
  ASSERT_TRUE(emulated().external(remote_.id, "1a00", 2));
  ASSERT_TRUE(saw_report(flushed));
  EXPECT_EQ(sent(flushed), 1u);
}

TEST_F(presenter_options_e2e, AReservedControlIsRefusedAndAPresentationHoldsKeepAliveOn) {
  bring_up();
  const auto refused = set_options({{"buttonConfigs", {{{"id", 216}, {"action", "ACTION_KEYSTROKE"}}}}});
  EXPECT_EQ(refused.result().code(), -1);
  EXPECT_EQ(refused.result().what(),
            "Reassigning button control IDs that are reserved for Glarion-related actions is not allowed");
  EXPECT_EQ(payload_of(ask(Message::GET, "/devices/" + remote_id + "/profiles")),
            json::parse(R"({"profilePresenterOptions": [{"profileName": ""}]})"));

  ASSERT_EQ(set_options({{"isKeepAliveActivated", true}}).result().code(), Result::SUCCESS);
  EXPECT_EQ(held()["keep_alive_activated"], false) << "no presentation yet";
  hvx::protocol::presentation::PresentationState state;
  state.set_in_presentation(true);
  state.set_start_time(static_cast<std::int64_t>(std::time(nullptr)));
  ASSERT_TRUE(ui->post(Message::BROADCAST, "/glarion/set_presentation_status", &state));
  ASSERT_TRUE(saw_report(wire("11ffb72d0101")));
  EXPECT_EQ(held()["keep_alive_activated"], true);
}

// A presenter whose link stays up but which takes no more data (its transfers held from the SET
// on), and the agent told to stop while the SET of its options waits: the write under way is
// given up, nothing more is written (neither the setting's other values nor the write again), and
// the request answers its failure. Before, the setting's write waited out the bus's 5 s, which
// held the stop as long.
TEST_F(presenter_options_e2e, AStopEndsASettingWhoseWriteThePresenterNeverAnswers) {
  bring_up();
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", remote_.id}})["ok"], true);
  const auto message = message_of<PresenterOptions>({{"vibrationIntensity", 3}});
  const auto path = "/devices/" + remote_id + "/presenter/options";
  ASSERT_TRUE(ui->post(Message::SET, path, &message));
  ASSERT_TRUE(processes->emulator().wait_held(remote_.id));
  const auto before = emulated().reports();
  ui.reset();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  EXPECT_EQ(emulated().reports(), before) << "the presenter was written to after the agent was told to stop";
  const auto messages = hvx::testing::log_messages(processes->agent_log());
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Request ([SET " + path + "]) failed with fffffff8: Failed to apply the settings to the device"),
            1);
}

}  // namespace
}  // namespace hvx::vexo_e2e
